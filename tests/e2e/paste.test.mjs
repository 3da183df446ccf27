// A paste into a local program that keeps its terminal raw and never reads it, in the real window
// against a real sshd on loopback: the paste is taken at once, the window's other panes stay
// responsive (an SSH pane echoes what is typed), and a paste beyond what the terminal can hold
// is refused with a line in the pane.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { button } from "./page.mjs";
import { startSecretService, startSshd } from "./peers.mjs";
import { hostKeyDialog, hostRow, loopbackHost, startUi } from "./ui_actions.mjs";

const PASTE_BYTES = 1_000_000;
const FLOOD_BYTES = 10 * 1024 * 1024;
// A command answers within this while the main thread is free; a blocked one never does.
const ANSWER_MS = 2000;

describe("a paste into a terminal that does not read", () => {
  let program;
  let page;
  let ui;
  let keyring;
  let sshd;

  before(async () => {
    ({ program, page, ui } = await startUi());
    [keyring, sshd] = await Promise.all([startSecretService(program), startSshd()]);
    const key = await ui.importClientKey(sshd, "e2e-paste");
    await ui.saveHosts(loopbackHost({ label: "echo-01", port: sshd.port, username: sshd.user, authMethod: "key", keyId: key.id }));
  });

  after(async () => {
    await program?.stop();
    await Promise.all([keyring?.stop(), sshd?.stop()]);
  });

  const activeSession = () =>
    page.run(() => {
      const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
      return tabs.find((tab) => tab.id === activeTabId)?.sessionId ?? null;
    });
  const show = (sessionId) =>
    page.run((id) => {
      const store = window.__harbrekTest.stores.tabs.getState();
      store.setActiveTab(store.tabs.find((tab) => tab.sessionId === id).id);
    }, sessionId);
  // Pastes into the shown terminal as the widget takes a paste from the clipboard.
  const paste = (bytes) =>
    page.run((count) => {
      const input = document.querySelector(".terminal-persist:not([hidden]) .pane-frame.is-focused .xterm-helper-textarea");
      const data = new DataTransfer();
      data.setData("text/plain", "p".repeat(count));
      input.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
    }, bytes);
  // How long the backend takes to answer a command from the page.
  const answerTime = () =>
    page.run(async () => {
      const started = performance.now();
      await window.__harbrekTest.bridge.healthCheck();
      return performance.now() - started;
    });

  it("takes 1 MB pasted into a raw local program at once and the SSH pane still echoes", async () => {
    await page.click(hostRow("echo-01"));
    await page.click(`${hostKeyDialog}//button[normalize-space()='Trust & connect']`);
    await ui.terminalShows(`${sshd.user}@`);
    const sshSession = await activeSession();

    await page.click(button("New local terminal"));
    const localSession = await page.waitFor(
      "the local pane",
      (ssh) => {
        const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
        const tab = tabs.find((entry) => entry.id === activeTabId);
        return tab?.kind === "local" && tab.status === "connected" && tab.sessionId !== ssh && tab.sessionId;
      },
      sshSession,
    );
    await ui.typeInTerminal("stty raw -echo; echo RAW-$((6*7)); exec sleep 1000");
    await ui.terminalShows("RAW-42");

    await ui.focusTerminal();
    await paste(PASTE_BYTES);
    assert.notEqual(
      await page.run((id) => window.__harbrekTest.terminalOutput.handedAtInput(id, "pppppppp"), localSession),
      null,
      "the terminal sent the paste",
    );
    const took = await answerTime();
    assert.ok(took < ANSWER_MS, `a command after the paste took ${took} ms`);

    await show(sshSession);
    await ui.typeInTerminal("echo after-paste-$((6*7))");
    await ui.terminalShows("\nafter-paste-42");

    await show(localSession);
    assert.equal((await ui.terminalText()).includes("Write failed"), false, "the paste was taken");
    await ui.focusTerminal();
    await paste(FLOOD_BYTES);
    await ui.terminalShows("Write failed: Terminal input is backed up; try again.");
    const after = await answerTime();
    assert.ok(after < ANSWER_MS, `a command after the refused paste took ${after} ms`);
  });
});
