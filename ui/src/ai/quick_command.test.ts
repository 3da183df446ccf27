// When the quick command refuses to open, and with which notice.
import { describe, expect, it } from "vitest";
import { NO_SESSION_REASON } from "../snippets/run_target";
import { quickCommandRefusal } from "./quick_command";

const usable = { ok: true, sessionId: "s1", kind: "local", label: "Local" } as const;
const none = { ok: false, reason: NO_SESSION_REASON } as const;

describe("opening the quick command", () => {
  it.each([
    // The missing session is named first, whatever the assistant's switch.
    { target: none, ai: false, refusal: { title: "No active session", description: NO_SESSION_REASON } },
    { target: none, ai: true, refusal: { title: "No active session", description: NO_SESSION_REASON } },
    {
      target: usable,
      ai: false,
      refusal: { title: "Harbrek AI is disabled", description: "Enable Harbrek AI in Settings to use quick command." },
    },
    { target: usable, ai: true, refusal: null },
  ])("target $target.ok, AI $ai", ({ target, ai, refusal }) => {
    expect(quickCommandRefusal(target, ai)).toStrictEqual(refusal);
  });
});
