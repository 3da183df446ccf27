// Saved command snippets.
import { invoke } from "./core";
import type { JsonRecord } from "./types";

export type Snippet = JsonRecord;
export type SnippetInput = JsonRecord;

export function snippetsList(): Promise<Snippet[]> {
  return invoke("snippets_list", {});
}

export function snippetsCreate(input: SnippetInput): Promise<Snippet> {
  return invoke("snippets_create", { input });
}

export function snippetsUpdate(id: string, input: SnippetInput): Promise<Snippet> {
  return invoke("snippets_update", { id, input });
}

export function snippetsDelete(id: string): Promise<unknown> {
  return invoke("snippets_delete", { id });
}
