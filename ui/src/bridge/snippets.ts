// Saved command snippets.
import { invoke } from "./core";

// Times are Unix seconds.
export interface Snippet {
  id: string;
  name: string;
  command: string;
  description: string | null;
  tags: string[];
  sortOrder: number;
  createdAt: number;
  updatedAt: number;
}

// What create and update read: an absent or null description is none, absent tags are none.
export interface SnippetInput {
  name: string;
  command: string;
  description?: string | null;
  tags?: string[];
}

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
