// Rules of the snippets: numbered placeholders and their filling, the destructive-command check,
// the manager's search and tag filter, and the pins kept in local storage.
import type { Snippet, SnippetInput as SnippetRecordInput } from "../bridge";

export type { Snippet };

// What create and update send: every key present, null where empty.
export type SnippetInput = Required<SnippetRecordInput>;

export const SNIPPET_PINS_STORAGE_KEY = "harbrek.snippetPins.v1";

// "$" and one digit 1 to 9 that no other digit follows: "$10" is no placeholder.
const PLACEHOLDER = /\$([1-9])(?!\d)/g;

export function placeholders(command: string): string[] {
  return [...new Set([...command.matchAll(PLACEHOLDER)].map((match) => match[1]))].sort();
}

// Values go in as typed; a placeholder without a value becomes nothing.
export function fillPlaceholders(command: string, values: Readonly<Record<string, string>>): string {
  return command.replace(PLACEHOLDER, (_match, digit: string) => values[digit] ?? "");
}

// What "Run in session" writes: the command ending in one line break.
export function withLineEnd(command: string): string {
  return command.endsWith("\n") ? command : `${command}\n`;
}

const DESTRUCTIVE_PATTERNS = ["rm -rf", "rm -fr", "mkfs", "dd if=", "shutdown", "reboot", "drop table", "truncate table"];
const WORD = "A-Za-z0-9_";

// Each blank of a pattern stands for one or more white-space characters; a match must not touch a
// word character before it, nor after it unless the pattern ends in "=".
const DESTRUCTIVE = DESTRUCTIVE_PATTERNS.map((pattern) => {
  const body = pattern
    .split(" ")
    .map((part) => part.replace(/[.*+?^${}()|[\]\\-]/g, "\\$&"))
    .join("\\s+");
  const after = pattern.endsWith("=") ? "" : `(?![${WORD}])`;
  return new RegExp(`(?<![${WORD}])${body}${after}`, "i");
});

export function isDestructive(command: string): boolean {
  return DESTRUCTIVE.some((pattern) => pattern.test(command));
}

export function snippetTags(snippets: readonly Snippet[]): string[] {
  return [...new Set(snippets.flatMap((snippet) => snippet.tags))].sort((a, b) => a.localeCompare(b));
}

export function filterSnippets(snippets: readonly Snippet[], query: string, tag: string | null): Snippet[] {
  const needle = query.trim().toLowerCase();
  return snippets.filter((snippet) => {
    if (tag !== null && !snippet.tags.includes(tag)) return false;
    if (needle === "") return true;
    const haystack = [snippet.name, snippet.command, snippet.description ?? "", ...snippet.tags].join(" ").toLowerCase();
    return haystack.includes(needle);
  });
}

export function firstLine(command: string): string {
  return command.split("\n", 1)[0];
}

// Nothing stored, text that is not a JSON array, or non-text entries all read as no pins.
export function parsePins(raw: string | null): string[] {
  if (raw === null) return [];
  try {
    const value: unknown = JSON.parse(raw);
    return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];
  } catch {
    return [];
  }
}

export function togglePin(pins: readonly string[], id: string): string[] {
  return pins.includes(id) ? pins.filter((pin) => pin !== id) : [...pins, id];
}

export const MAX_SNIPPET_TAGS = 8;

// The manager's tag rule: a ninth tag, an empty one or one already chosen (ignoring case) is dropped.
export function withSnippetTag(tags: readonly string[], typed: string): string[] | null {
  const tag = typed.trim();
  if (tag === "" || tags.length >= MAX_SNIPPET_TAGS) return null;
  if (tags.some((chosen) => chosen.toLowerCase() === tag.toLowerCase())) return null;
  return [...tags, tag];
}
