// Tabs and split panes in the real window: local terminals, the tab shortcuts, closing with
// confirmation, splitting to four panes, the stored tab list across reloads, and a strip of more
// tabs than fit whose every tab and control takes a click over its whole height.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Key, button, byText } from "./page.mjs";
import { loopbackHost, passwordDialog, startUi } from "./ui_actions.mjs";
import { freePort } from "./webdriver.mjs";

const TABS_KEY = "harbrek.tabs.v1";

describe("tabs and split panes", () => {
  let program;
  let page;
  let ui;

  before(async () => {
    ({ program, page, ui } = await startUi());
  });

  after(async () => {
    await program?.stop();
  });

  const tabs = () =>
    page.run(() =>
      [...document.querySelectorAll(".session-tab")].map((tab) => ({
        label: tab.querySelector(".tab-label").textContent,
        status: tab.querySelector(".tab-status").textContent,
        selected: tab.getAttribute("aria-selected") === "true",
      })),
    );
  const store = () =>
    page.run(() => {
      const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
      return { tabs: tabs.map(({ id, kind, layout, focusedPaneId }) => ({ id, kind, layout, focusedPaneId })), activeTabId };
    });
  const stored = async () => JSON.parse(await page.storage(TABS_KEY));
  // The shell's prompt follows the banner's two lines.
  const waitForPrompt = () =>
    page.waitFor("the shell's prompt", () => {
      const host = document.querySelector(".terminal-persist:not([hidden]) .terminal-host");
      const rows = (host && window.__harbrekTest.terminalOutput.screenText(host)) ?? "";
      return rows.split("\n").filter((line) => line.trim() !== "").length >= 3;
    });

  it("\"Open local terminal\" opens a live \"Local\" tab on a new local shell", async () => {
    await page.click(button("Open local terminal"));
    await page.waitFor("a connected tab", () => document.querySelector(".session-tab.is-connected") !== null);
    assert.deepEqual(await tabs(), [{ label: "Local", status: "connected", selected: true }]);
    assert.equal((await page.localTerminals()).length, 1);
    await ui.terminalShows("Harbrek Terminal — LOCAL");
    assert.equal(
      await page.run(() => document.querySelector(".terminal-banner").textContent),
      "Local shell — runs on this machine",
    );
  });

  it("Ctrl+T in a focused terminal reaches the shell; Ctrl+W on a live tab does nothing", async () => {
    await page.waitFor("the terminal to take the keyboard", () => document.activeElement?.classList.contains("xterm-helper-textarea"));
    await waitForPrompt();
    // Ctrl+T in the shell's line editor swaps the two characters before the cursor.
    await page.keys("echo xy", { modifiers: [Key.Control], key: "t" }, Key.Enter);
    const shown = await ui.terminalShows("\nyx\n");
    assert.match(shown, /echo yx/);
    assert.equal((await tabs()).length, 1);

    await page.blur();
    await page.keys({ modifiers: [Key.Control], key: "w" });
    assert.equal((await tabs()).length, 1);
  });

  it("Ctrl+T outside a terminal opens another \"Local\" tab, and both are stored", async () => {
    await page.blur();
    await page.keys({ modifiers: [Key.Control], key: "t" });
    await page.waitFor("a second tab", () => document.querySelectorAll(".session-tab.is-connected").length === 2);
    assert.deepEqual(
      (await tabs()).map(({ label, selected }) => [label, selected]),
      [
        ["Local", false],
        ["Local", true],
      ],
    );
    const { tabs: open, activeTabId } = await store();
    assert.deepEqual(await stored(), {
      tabs: open.map((tab) => ({ sessionId: tab.id, hostId: "", hostLabel: "Local", cols: 80, rows: 24, kind: "local", layout: tab.layout })),
      activeSessionId: activeTabId,
    });
  });

  it("closing a live tab asks first, then ends its shell", async () => {
    const before = await page.localTerminals();
    const first = await page.run(() => window.__harbrekTest.stores.tabs.getState().tabs[0].sessionId);
    await page.click(`(//*[contains(@class,'session-tab')])[1]${button("Close tab").slice(1)}`);
    const dialog = await page.shownTexts("the confirmation", ".confirm-dialog", "h2, p, button");
    assert.deepEqual(dialog, [
      "Close Local?",
      "This tab has an active session. Closing will terminate the connection and kill the local shell.",
      "Cancel",
      "Close",
    ]);
    await page.click(byText("button", "Close"));
    await page.waitFor("one tab left", () => document.querySelectorAll(".session-tab").length === 1);
    assert.deepEqual(await page.localTerminals(), before.filter((id) => id !== first));
  });

  it("splits to four panes at most, keeping the terminal's content, clamps a dragged divider and refocuses the first pane", async () => {
    await page.click(button("New local terminal"));
    await page.waitFor("a second tab", () => document.querySelectorAll(".session-tab.is-connected").length === 2);
    await page.waitFor("the terminal to take the keyboard", () => document.activeElement?.classList.contains("xterm-helper-textarea"));
    await waitForPrompt();
    await page.keys("echo kept-$((6*7))", Key.Enter);
    await ui.terminalShows("\nkept-42\n");
    const paneCount = () => page.run(() => document.querySelectorAll(".terminal-persist:not([hidden]) .pane-frame").length);
    const shown = "//div[contains(@class,'terminal-persist') and not(@hidden)]";
    for (let press = 1; press <= 4; press++) await page.click(shown + button("Split vertically"));
    assert.equal(await paneCount(), 4);
    await ui.terminalShows("\nkept-42\n");

    const empty = await page.run(() =>
      [...document.querySelector(".terminal-persist:not([hidden]) .pane-frame.is-focused .pane-empty").children].map(
        (element) => element.textContent,
      ),
    );
    assert.deepEqual(empty, ["Connect a host or open a local shell in this pane.", "Open local shell"]);

    const divider = await page.run(() => {
      const line = document.querySelector(".terminal-persist:not([hidden]) .split-divider");
      const box = line.getBoundingClientRect();
      const container = line.parentElement.getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2, top: container.top, bottom: container.bottom, classes: line.className };
    });
    assert.equal(divider.classes, "split-divider is-horizontal");
    const rootRatio = async () => (await stored()).tabs.at(-1).layout.ratio;
    await page.drag(divider.x, divider.y, divider.x, divider.bottom + 20);
    assert.equal(await rootRatio(), 0.85);
    const moved = await page.run(() => {
      const box = document.querySelector(".terminal-persist:not([hidden]) .split-divider").getBoundingClientRect();
      return box.top + box.height / 2;
    });
    await page.drag(divider.x, moved, divider.x, divider.top - 20);
    assert.equal(await rootRatio(), 0.15);

    await page.click(shown + button("Close pane"));
    assert.equal(await paneCount(), 3);
    // Focus the last pane, then close it: the first leaf takes the focus.
    await page.click(`(${shown}//div[contains(@class,'pane-chrome')])[3]`);
    await page.click(shown + button("Close pane"));
    const after = await store();
    const active = after.tabs.find((tab) => tab.id === after.activeTabId);
    const firstLeaf = (node) => (node.type === "leaf" ? node.id : firstLeaf(node.first));
    assert.equal(await paneCount(), 2);
    assert.equal(active.focusedPaneId, firstLeaf(active.layout));
    assert.equal(
      await page.run(() => document.querySelector(".terminal-persist:not([hidden]) .pane-frame.is-focused").dataset.paneId),
      active.focusedPaneId,
    );
  });

  it("a reload restores the stored tabs disconnected, without starting shells", async () => {
    const shells = await page.localTerminals();
    const before = await store();
    await page.reload();
    await page.waitFor("restored tabs", () => document.querySelectorAll(".session-tab").length === 2);
    assert.deepEqual(await tabs(), [
      { label: "Local", status: "disconnected", selected: false },
      { label: "Local", status: "disconnected", selected: true },
    ]);
    const after = await store();
    assert.deepEqual(after.tabs.map(({ id, layout }) => ({ id, layout })), before.tabs.map(({ id, layout }) => ({ id, layout })));
    assert.deepEqual(await page.localTerminals(), shells);
  });

  it("Ctrl+Tab with no active tab activates the first", async () => {
    // Only a restore can leave tabs without an active one, and the session list refresh at start
    // may activate the first tab before: clear the active tab directly.
    await page.run(() => window.__harbrekTest.stores.tabs.setState({ activeTabId: null, activeSessionId: null }));
    await page.waitFor("the welcome view beside restored tabs", () =>
      document.querySelectorAll(".session-tab").length === 2 && document.querySelector(".terminal-stage.is-welcome") !== null,
    );
    await page.blur();
    await page.keys({ modifiers: [Key.Control], key: Key.Tab });
    assert.deepEqual((await tabs()).map((tab) => tab.selected), [true, false]);
  });

  it("damaged entries are dropped or mended when read, never breaking the page", async () => {
    const entry = (sessionId, fields) => ({ sessionId, hostId: "host_1", hostLabel: sessionId, cols: 80, rows: 24, kind: "local", layout: null, ...fields });
    await page.setStorage(
      TABS_KEY,
      JSON.stringify({
        tabs: [
          entry("text-cols", { cols: "80" }),
          entry("telnet", { kind: "telnet" }),
          entry("no-children", { kind: "ssh", layout: { type: "split" } }),
          entry("five-panes", {
            layout: {
              type: "split", id: "s1", direction: "vertical", ratio: 0.5,
              first: { type: "split", id: "s2", direction: "vertical", ratio: 0.5, first: { type: "leaf", id: "a" }, second: { type: "leaf", id: "b" } },
              second: {
                type: "split", id: "s3", direction: "vertical", ratio: 0.5, first: { type: "leaf", id: "c" },
                second: { type: "split", id: "s4", direction: "vertical", ratio: 0.5, first: { type: "leaf", id: "d" }, second: { type: "leaf", id: "e" } },
              },
            },
          }),
          entry("telnet", { hostLabel: "repeated id" }),
        ],
        activeSessionId: "no-children",
      }),
    );
    await page.reload();
    await page.waitFor("restored tabs", () => document.querySelectorAll(".session-tab").length > 0);
    assert.equal(await page.run(() => document.querySelector(".error-screen")), null);
    const restored = await page.run(() =>
      window.__harbrekTest.stores.tabs.getState().tabs.map((tab) => ({ id: tab.id, kind: tab.kind, panes: Object.keys(tab.panes).length })),
    );
    assert.deepEqual(restored, [
      { id: "telnet", kind: "ssh", panes: 1 },
      { id: "no-children", kind: "ssh", panes: 1 },
      { id: "five-panes", kind: "local", panes: 1 },
    ]);
    assert.equal(await page.run(() => document.querySelectorAll(".terminal-persist:not([hidden]) .pane-frame").length), 1);
  });

  it("with restoreTabs off nothing is restored", async () => {
    await page.updateSettings({ restoreTabs: false });
    await page.reload();
    assert.deepEqual(await tabs(), []);
    assert.deepEqual(await page.texts(".tabbar-empty"), ["No active session"]);
    assert.equal((await stored()).tabs.length, 3);
  });

  it("six tabs at 1280 px: each tab, its \"Reconnect\" and its \"×\" act on a click in their lower third", async () => {
    const label = "Strip host";
    await page.updateSettings({ restoreTabs: true });
    // A password host: "Reconnect" asks for the password and connects nothing.
    const [hostId] = await ui.saveHosts(loopbackHost({ label, port: await freePort(), username: "harbrektest" }));
    const ids = ["t1", "t2", "t3", "t4", "t5", "t6"];
    const entry = (id) => ({ sessionId: id, hostId, hostLabel: label, cols: 80, rows: 24, kind: "ssh", layout: null });
    await page.setStorage(TABS_KEY, JSON.stringify({ tabs: ids.map(entry), activeSessionId: "t6" }));
    await page.reload();
    await page.waitFor("six restored tabs, each offering \"Reconnect\"", () => document.querySelectorAll(".session-tab .tab-reconnect").length === 6);
    const strip = await page.run(() => {
      const bar = document.querySelector(".tabbar");
      return { width: window.innerWidth, overflows: bar.scrollWidth > bar.clientWidth };
    });
    assert.deepEqual(strip, { width: 1280, overflows: true });

    const activeTab = () => page.run(() => window.__harbrekTest.stores.tabs.getState().activeTabId);
    const tabIds = () => page.run(() => window.__harbrekTest.stores.tabs.getState().tabs.map((tab) => tab.id));
    // Brings the strip's tab at `index` into view and clicks the part (the tab itself at its dot)
    // a sixth of the part's height above its bottom edge.
    const clickLowerThird = async (index, part) => {
      const point = await page.run(
        (at, selector) => {
          const tab = document.querySelectorAll(".session-tab")[at];
          tab.scrollIntoView({ block: "nearest", inline: "nearest" });
          const box = (selector === null ? tab : tab.querySelector(selector)).getBoundingClientRect();
          const column = tab.querySelector(selector ?? ".tab-dot").getBoundingClientRect();
          return { x: column.left + column.width / 2, y: box.bottom - box.height / 6 };
        },
        index,
        part,
      );
      await ui.pointAt(point.x, point.y, { press: true });
    };

    for (const [index, id] of ids.entries()) {
      await clickLowerThird(index, null);
      await page.waitFor(`tab ${id} to be active`, (wanted) => window.__harbrekTest.stores.tabs.getState().activeTabId === wanted, id);
      await clickLowerThird(index, ".tab-reconnect");
      await page.waitFor(`the password prompt from tab ${id}`, (title) => document.querySelector(".password-dialog .app-dialog-title")?.textContent === title, `Password for ${label}`);
      await page.keys(Key.Escape);
      await ui.gone("the password prompt to close", passwordDialog);
      assert.equal(await activeTab(), id);
    }
    // The first tab's "×", beside the second tab.
    await clickLowerThird(0, ".tab-close");
    await page.waitFor("the first tab to close", () => document.querySelectorAll(".session-tab").length === 5);
    assert.deepEqual(await tabIds(), ids.slice(1));
  });
});
