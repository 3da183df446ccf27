// A password host's session that the remote side ended connects again in its own tab: "Reconnect"
// asks for the password (the pane never keeps it), a wrong one shows the refusal, the right one
// brings the remote prompt back in the same tab.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startSecretService, startSshd } from "./peers.mjs";
import { loopbackHost, passwordDialog, progressDialog, startUi } from "./ui_actions.mjs";

const HOST = "Local sshd";
const reconnect = "//*[@role='tab']//*[contains(@class,'tab-reconnect')]";

describe("reconnecting a password host", () => {
  let program;
  let page;
  let ui;
  let keyring;
  let sshd;

  before(async () => {
    ({ program, page, ui } = await startUi());
    [keyring, sshd] = await Promise.all([startSecretService(program), startSshd()]);
    await ui.saveHosts(loopbackHost({ label: HOST, port: sshd.port, username: sshd.user }));
  });

  after(async () => {
    await program?.stop();
    await Promise.all([keyring?.stop(), sshd?.stop()]);
  });

  // Each tab: its id, the label and status shown, and whether it offers "Reconnect".
  const tabs = () =>
    page.run(() => {
      const ids = window.__harbrekTest.stores.tabs.getState().tabs.map((tab) => tab.id);
      return [...document.querySelectorAll(".session-tab")].map((node, index) => [
        ids[index],
        node.querySelector(".tab-label").textContent,
        node.querySelector(".tab-status").textContent,
        node.querySelector(".tab-reconnect") !== null,
      ]);
    });
  const askPassword = async () => {
    await page.click(reconnect);
    await page.waitFor("the password prompt", (title) => document.querySelector(".password-dialog .app-dialog-title")?.textContent === title, `Password for ${HOST}`);
  };
  const submit = async (password) => {
    await ui.type(`${passwordDialog}//input[@type='password']`, password);
    await page.click(`${passwordDialog}//button[normalize-space()='Connect']`);
  };

  it("after \"exit\", \"Reconnect\" asks for the password and connects in the same tab", async () => {
    await ui.connectWithPassword(HOST, sshd.password);
    await ui.terminalShows(`${sshd.user}@`);
    const [[tabId]] = await tabs();
    const first = await page.run(() => window.__harbrekTest.stores.tabs.getState().activeSessionId);

    await ui.typeInTerminal("exit");
    await page.waitFor("the tab to offer Reconnect", () => document.querySelector(".session-tab .tab-reconnect") !== null);
    assert.deepEqual(await tabs(), [[tabId, HOST, "disconnected", true]]);

    // Cancel leaves the tab as it was.
    await askPassword();
    await page.click(`${passwordDialog}//button[normalize-space()='Cancel']`);
    await ui.gone("the password prompt to close", passwordDialog);
    assert.deepEqual(await tabs(), [[tabId, HOST, "disconnected", true]]);

    await askPassword();
    await submit("not-the-password");
    await page.waitFor("the refusal", () => {
      const box = document.querySelector(".connect-progress-dialog");
      return box?.querySelector(".app-dialog-title")?.textContent === "Connection failed" && [...box.querySelectorAll(".form-error")].some((line) => line.textContent === "Authentication failed.");
    });
    await page.click(`${progressDialog}//button[normalize-space()='Close']`);
    await ui.gone("the progress dialog to close", progressDialog);
    assert.deepEqual(await tabs(), [[tabId, HOST, "failed", true]]);

    await askPassword();
    await submit(sshd.password);
    await page.waitFor("the tab connected again", (id) => {
      const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
      return activeTabId === id && tabs.length === 1 && tabs[0].status === "connected";
    }, tabId);
    await ui.terminalShows(`${sshd.user}@`);
    const [second, kept] = await page.run(() => {
      const { activeSessionId, tabs } = window.__harbrekTest.stores.tabs.getState();
      return [activeSessionId, Object.values(tabs[0].panes).map((pane) => pane.cachedRequest)];
    });
    assert.notEqual(second, first);
    assert.equal(kept.length, 1);
    assert.equal("password" in kept[0], false);
    await ui.typeInTerminal("echo o''k");
    await ui.terminalShows("\nok\n");
  });
});
