// Test double of the shell's injected bridge object: records every call and answers as told.
import { vi } from "vitest";
import type { DesktopBridge } from "../bridge/core";

export interface FakeBridge {
  bridge: DesktopBridge;
  calls: { command: string; args: Record<string, unknown> }[];
  listeners: Map<number, { event: string; handler: (payload: unknown) => void }>;
  emit(event: string, payload: unknown): void;
}

export function installFakeBridge(
  answer: (command: string, args: Record<string, unknown>) => Promise<unknown> = () => Promise.resolve(null),
): FakeBridge {
  const calls: FakeBridge["calls"] = [];
  const listeners: FakeBridge["listeners"] = new Map();
  let nextId = 1;
  const bridge: DesktopBridge = {
    invoke: (command, args) => {
      calls.push({ command, args });
      return answer(command, args);
    },
    plugin: () => Promise.reject("plugins are not faked"),
    listen: async (event, handler) => {
      const id = nextId++;
      listeners.set(id, { event, handler });
      return id;
    },
    unlisten: vi.fn((_event: string, id: number) => {
      listeners.delete(id);
    }),
  };
  vi.stubGlobal("window", { __HARBREK_BRIDGE__: bridge });
  return {
    bridge,
    calls,
    listeners,
    emit(event, payload) {
      for (const listener of [...listeners.values()]) {
        if (listener.event === event) listener.handler(payload);
      }
    },
  };
}
