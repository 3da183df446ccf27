// The snippet store: the page's copy of the saved snippets and the commands that change them, and
// the pins kept in local storage.
import { createStore } from "zustand/vanilla";
import { snippetsCreate, snippetsDelete, snippetsList, snippetsUpdate } from "../bridge";
import { readStorage, writeStorage } from "../lib/storage";
import { SNIPPET_PINS_STORAGE_KEY, type Snippet, type SnippetInput, parsePins, togglePin } from "../snippets/snippet_logic";
import { type LoadStatus, messageOf } from "./settings_store";

export interface SnippetState {
  snippets: Snippet[];
  status: LoadStatus;
  error: string | null;
  refresh(): Promise<void>;
  create(input: SnippetInput): Promise<Snippet>;
  update(id: string, input: SnippetInput): Promise<Snippet>;
  remove(id: string): Promise<void>;
}

export const snippetStore = createStore<SnippetState>()((set) => ({
  snippets: [],
  status: "idle",
  error: null,

  async refresh() {
    set({ status: "loading", error: null });
    try {
      const snippets = await snippetsList();
      set({ snippets, status: "ready" });
    } catch (error) {
      set({ status: "error", error: messageOf(error) ?? "A snippet command failed." });
    }
  },

  async create(input) {
    const snippet = await snippetsCreate({ ...input });
    set((state) => ({ snippets: [...state.snippets, snippet] }));
    return snippet;
  },

  async update(id, input) {
    const snippet = await snippetsUpdate(id, { ...input });
    set((state) => ({ snippets: state.snippets.map((entry) => (entry.id === id ? snippet : entry)) }));
    return snippet;
  },

  async remove(id) {
    await snippetsDelete(id);
    set((state) => ({ snippets: state.snippets.filter((entry) => entry.id !== id) }));
  },
}));

export function readPins(): string[] {
  return parsePins(readStorage(SNIPPET_PINS_STORAGE_KEY));
}

export function replacePins(pins: readonly string[]): void {
  writeStorage(SNIPPET_PINS_STORAGE_KEY, JSON.stringify(pins));
}

// Reads the stored list, toggles the id and writes the list back; answers the new list.
export function toggleStoredPin(id: string): string[] {
  const pins = togglePin(readPins(), id);
  replacePins(pins);
  return pins;
}
