// Where a restored SSH tab connects, and when it offers "Reconnect".
import { describe, expect, it } from "vitest";
import { tabsFromDescriptors } from "./stored_tabs";
import { type TabRecord, emptyPane, emptySshPane, newTab, offersReconnect } from "./tab_model";

const [restored] = tabsFromDescriptors([{ sessionId: "t1", hostId: "host_1", hostLabel: "Web", cols: 80, rows: 24, kind: "ssh", layout: null }]);
const holding = (status: TabRecord["status"]) =>
  newTab("ssh", "Web", emptyPane("p1", "ssh", { sessionId: "ssh-1", hostId: "host_1", hostLabel: "Web", status }));
const [localTab] = tabsFromDescriptors([{ sessionId: "t2", hostId: "", hostLabel: "Local", cols: 80, rows: 24, kind: "local", layout: null }]);

describe("restored SSH tabs", () => {
  it("connect into their focused pane; a tab holding a session or a local tab has no such pane", () => {
    expect(emptySshPane(restored)).toEqual({ tabId: "t1", paneId: restored.focusedPaneId });
    expect(emptySshPane(holding("disconnected"))).toBeNull();
    expect(emptySshPane(localTab)).toBeNull();
  });

  it.each<[string, TabRecord, boolean, boolean]>([
    ["restored, host saved", restored, true, true],
    ["restored, host gone", restored, false, false],
    ["dropped session, host gone", holding("disconnected"), false, true],
    ["failed session", holding("failed"), true, true],
    ["connected", holding("connected"), true, false],
    ["local", localTab, true, false],
  ])("Reconnect: %s", (_name, tab, hostSaved, shown) => {
    expect(offersReconnect(tab, hostSaved)).toBe(shown);
  });
});
