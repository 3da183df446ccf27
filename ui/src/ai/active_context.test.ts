// The host a question goes with is the shell's active host: the active tab's own before the one
// highlighted in the sidebar.
import { beforeEach, expect, it } from "vitest";
import type { Host, SessionInfo } from "../bridge";
import { hostStore } from "../stores/host_store";
import { shellStore } from "../stores/shell_store";
import { tabStore } from "../stores/tab_store";
import type { TabRecord } from "../tabs/tab_model";
import { activeContext } from "./active_context";

const host = (id: string) => ({ id, label: id }) as Host;
const tab = (id: string, kind: "ssh" | "local", sessionId: string | null, hostId: string | null) =>
  ({ id, kind, title: id, sessionId, hostId }) as TabRecord;

beforeEach(() => {
  hostStore.setState({ hosts: [host("web"), host("db"), host("cache")] });
  shellStore.setState({ activeHostId: "db" });
});

it.each<[string, TabRecord | null, Record<string, Partial<SessionInfo>>, string | null]>([
  ["an SSH tab's host wins over the sidebar's", tab("t1", "ssh", "s1", "web"), { s1: { hostId: "web" } }, "web"],
  ["a tab without a host takes its session's host", tab("t1", "ssh", "s1", null), { s1: { hostId: "cache" } }, "cache"],
  ["a local tab falls back to the sidebar's host", tab("t1", "local", "pty-1", null), {}, "db"],
  ["no tab: the sidebar's host", null, {}, "db"],
])("%s", (_name, active, sessions, expected) => {
  tabStore.setState({
    tabs: active === null ? [] : [active],
    activeTabId: active?.id ?? null,
    activeSessionId: active?.sessionId ?? null,
    sessions: sessions as Record<string, SessionInfo>,
  });
  expect(activeContext().host?.id ?? null).toBe(expected);
});
