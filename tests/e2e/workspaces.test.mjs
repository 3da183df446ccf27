// Named workspaces in the real window: saving the open tabs under a name, the backend's refusals
// (a duplicate name, more than 32 tabs), loading without connecting anything, the Files tab's
// title suffix kept once, and removing.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { sshPassword, sshUser, startSshd } from "./peers.mjs";
import { Key, Page, byText } from "./page.mjs";
import { Ui, field, loopbackHost, startUi } from "./ui_actions.mjs";
import { waitUntil } from "./webdriver.mjs";

const message = "//div[contains(@class,'ai-workspaces-editor')]/p[contains(@class,'form-hint')]";
const listItem = (name) => `//button[contains(@class,'ai-workspaces-list-item') and .//strong[normalize-space()=${JSON.stringify(name)}]]`;

describe("named workspaces", () => {
  let program;
  let page;
  let ui;
  let sshd;

  before(async () => {
    sshd = await startSshd();
    ({ program, page, ui } = await startUi());
  });

  after(async () => {
    await program?.stop();
    await sshd?.stop();
  });

  const openGeneral = async () => {
    await page.blur();
    await page.keys({ modifiers: [Key.Control], key: "," });
    await page.waitFor("the workspaces subsection", () => document.querySelector(".ai-workspaces-section") !== null);
  };
  const closeSettings = async () => {
    await page.click(byText("button", "Cancel"));
    await page.waitFor("the dialog to close", () => document.querySelector(".settings-dialog") === null);
  };
  const messageShows = (text) =>
    page.waitFor(
      `the message ${JSON.stringify(text)}`,
      (path, text) => document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.textContent === text,
      message,
      text,
    );
  const stored = () => page.run(() => window.__harbrekTest.bridge.workspacesList());

  it("saves a local and an SSH tab as \"Prod\", and refuses a duplicate name", async () => {
    const [hostId] = await ui.saveHosts(loopbackHost({ label: "web", port: sshd.port, username: sshUser }));
    assert.ok(hostId);
    await ui.connectWithPassword("web", sshPassword);
    await page.run(() => window.__harbrekTest.stores.tabs.getState().openLocalTab());
    await page.waitFor("two tabs", () => window.__harbrekTest.stores.tabs.getState().tabs.length === 2);
    await page.run(() => {
      const { aiPanel, shell } = window.__harbrekTest.stores;
      aiPanel.getState().setPanelOpen(true);
      shell.getState().setAiPanelWidth(444);
    });

    await openGeneral();
    await ui.type(field("Production"), "Prod");
    await page.click(byText("button", "Save current"));
    await messageShows('Saved workspace "Prod".');
    assert.deepEqual(await ui.texts(listItem("Prod")), ["Prod 2 tabs"]);

    await page.click(byText("button", "New workspace"));
    assert.deepEqual([await ui.value(field("Production")), await ui.value(field("Optional note"))], ["", ""]);
    await ui.type(field("Production"), "prod");
    await page.click(byText("button", "Save current"));
    await messageShows("A record with those details already exists.");
    assert.deepEqual((await stored()).map((entry) => entry.name), ["Prod"]);
    await closeSettings();
  });

  it("loads \"Prod\" after every tab is closed: the SSH tab disconnected, nothing connected, the panel as saved", async () => {
    await page.run(async () => {
      const { tabs, aiPanel, shell } = window.__harbrekTest.stores;
      for (const tab of tabs.getState().tabs) {
        for (const pane of Object.values(tab.panes)) if (pane.sessionId !== null) await tabs.getState().disconnect(pane.sessionId);
      }
      for (const tab of tabs.getState().tabs) tabs.getState().closeTab(tab.id);
      aiPanel.getState().setPanelOpen(false);
      shell.getState().setAiPanelWidth(380);
    });
    await page.waitFor("no tabs", () => window.__harbrekTest.stores.tabs.getState().tabs.length === 0);
    assert.ok(await waitUntil(() => sshd.connectionPids().length === 0, 5000), "the SSH connection ended");

    await openGeneral();
    await page.click(listItem("Prod"));
    await page.click(byText("button", "Load"));
    await messageShows('Loaded "Prod" — tabs and AI thread restored (no auto-connect or auto-run).');
    const restored = await page.run(() => {
      const { tabs, aiPanel, shell } = window.__harbrekTest.stores;
      return {
        tabs: tabs.getState().tabs.map((tab) => [tab.kind, tab.title, tab.status, tab.sessionId]),
        panel: [aiPanel.getState().panelOpen, shell.getState().aiPanelWidth],
      };
    });
    assert.deepEqual(restored, {
      tabs: [
        ["ssh", "web", "disconnected", null],
        ["local", "Local", "disconnected", null],
      ],
      panel: [true, 444],
    });
    assert.deepEqual(sshd.connectionPids(), []);
    await closeSettings();
  });

  it("brings a Files tab saved as \"web (SFTP)\" back with the suffix once, and \"Remove\" empties the fields", async () => {
    await page.run(() =>
      window.__harbrekTest.bridge.workspacesCreate({
        name: "Files",
        description: "sftp only",
        snapshot: {
          version: 1,
          tabs: [{ sessionId: "files-1", hostId: "h", hostLabel: "web (SFTP)", cols: 80, rows: 24, kind: "sftp", layout: null }],
          activeTabId: "files-1",
          activeHostId: null,
          aiPanelOpen: false,
          aiPanelWidth: null,
          aiConversationIds: [],
          activeConversationId: null,
          pinnedSnippetIds: [],
          memoryEntryIds: [],
          mcpEnabledServerIds: [],
          sidebarCollapsed: null,
          monitoringWidgets: [],
          deployProfileIds: [],
          activeDeployProfileId: null,
        },
      }),
    );
    await openGeneral();
    await page.click(listItem("Files"));
    assert.equal(await ui.value(field("Optional note")), "sftp only");
    await page.click(byText("button", "Load"));
    await messageShows('Loaded "Files" — tabs and AI thread restored (no auto-connect or auto-run).');
    assert.deepEqual(
      await page.run(() => window.__harbrekTest.stores.tabs.getState().tabs.map((tab) => tab.title)),
      ["web (SFTP)"],
    );
    await page.click(byText("button", "Remove"));
    await messageShows("Workspace removed.");
    assert.deepEqual([await ui.value(field("Production")), await ui.value(field("Optional note"))], ["", ""]);
    assert.deepEqual((await stored()).map((entry) => entry.name), ["Prod"]);
    await closeSettings();
  });

  it("refuses 33 tabs restored at start and stores nothing", async () => {
    const tabs = Array.from({ length: 33 }, (_, index) => ({
      sessionId: `tab-${index}`,
      hostId: "",
      hostLabel: "Local",
      cols: 80,
      rows: 24,
      kind: "local",
      layout: null,
    }));
    await page.setStorage("harbrek.tabs.v1", JSON.stringify({ tabs, activeSessionId: null }));
    await program.restart();
    page = new Page(program.session);
    ui = new Ui(page);
    await page.ready();
    await page.waitFor("33 restored tabs", () => window.__harbrekTest.stores.tabs.getState().tabs.length === 33);
    await openGeneral();
    await ui.type(field("Production"), "Big");
    await page.click(byText("button", "Save current"));
    await messageShows("Workspace may include at most 32 tab descriptors.");
    assert.deepEqual((await stored()).map((entry) => entry.name), ["Prod"]);
  });
});
