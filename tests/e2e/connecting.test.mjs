// Connecting from the real window against a real sshd, a silent server and a closed port: the
// progress dialog marks the step that failed and says once why, a double-click on a host edits it,
// a failed connect's error stays off another host's tab, and after a restart the restored SSH tabs
// connect in place ("Reconnect", the toolbar's "Connect") while a sidebar click takes the host's
// live tab.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { Key } from "./page.mjs";
import { startSecretService, startSshd } from "./peers.mjs";
import { hostKeyDialog, hostRow, loopbackHost, passwordDialog, progressDialog, startUi } from "./ui_actions.mjs";
import { freePort, sleep, waitUntil } from "./webdriver.mjs";

const KEY_HOST = "Local sshd (key)";
const PASSWORD_HOST = "Local sshd";
// A failed connect's reason as the progress dialog gives it: the session's own report (the command
// then rejects with a shorter wording of the same failure, which is the toolbar's).
const TIMEOUT_TEXT = "Connection to 127.0.0.1 timed out.";
const TIMEOUT_ANSWER = "The remote host did not respond in time.";
const REJECTED_KEY_TEXT = "Could not connect to 127.0.0.1: the server key was not accepted";
// The backend gives up on a silent server after its connect limit, lowered here from 8 s to 5 s
// (HARBREK_SSH_CONNECT_TIMEOUT) so that the check waits less; this wait leaves room for a loaded
// machine.
const CONNECT_LIMIT_SECONDS = "5";
const SILENT_WAIT_MS = 40_000;
// Longer than the double-click interval after which a single click would connect.
const AFTER_CLICK_MS = 1500;
const editor = "//form[contains(@class,'host-editor')]";
const tabNamed = (label) => `//*[@role='tab' and .//span[@class='tab-label' and normalize-space()=${JSON.stringify(label)}]]`;
const toolbarConnect = "//div[contains(@class,'terminal-toolbar')]//button[normalize-space()='Connect']";

// A TCP server on loopback that accepts connections and never writes a byte.
function startSilentServer() {
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on("error", () => {});
    socket.on("close", () => sockets.delete(socket));
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () =>
      resolve({
        port: server.address().port,
        stop: () =>
          new Promise((done) => {
            for (const socket of sockets) socket.destroy();
            server.close(() => done());
          }),
      }),
    );
  });
}

describe("connecting: failed steps, double-clicks, errors by host, restored tabs", () => {
  let program;
  let page;
  let ui;
  let keyring;
  let sshd;
  let silent;
  let keyDir;

  before(async () => {
    // Command names at debug level: the checks count ssh_connect.
    ({ program, page, ui } = await startUi({
      environment: { HARBREK_LOG: "harbrek_terminal=debug", NO_COLOR: "1", HARBREK_SSH_CONNECT_TIMEOUT: CONNECT_LIMIT_SECONDS },
    }));
    [keyring, sshd, silent] = await Promise.all([startSecretService(program), startSshd(), startSilentServer()]);
    keyDir = mkdtempSync(path.join(tmpdir(), "harbrek-e2e-stranger-"));
    const strangerKey = path.join(keyDir, "stranger_ed25519");
    execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", strangerKey]);
    const [key, stranger] = await page.run(
      async (client, other) => [
        await window.__harbrekTest.bridge.keysImport({ name: "e2e-client", privateKey: client }),
        await window.__harbrekTest.bridge.keysImport({ name: "stranger", privateKey: other }),
      ],
      readFileSync(sshd.clientKey, "utf8"),
      readFileSync(strangerKey, "utf8"),
    );
    const closedPort = await freePort();
    await ui.saveHosts(
      loopbackHost({ label: KEY_HOST, port: sshd.port, username: sshd.user, authMethod: "key", keyId: key.id }),
      loopbackHost({ label: PASSWORD_HOST, port: sshd.port, username: sshd.user }),
      loopbackHost({ label: "Silent server", port: silent.port, username: sshd.user, authMethod: "key", keyId: key.id }),
      loopbackHost({ label: "Refused key", port: sshd.port, username: sshd.user, authMethod: "key", keyId: stranger.id }),
      loopbackHost({ label: "Closed port", port: closedPort, username: sshd.user, authMethod: "key", keyId: key.id }),
    );
  });

  after(async () => {
    await program?.stop();
    await Promise.all([keyring?.stop(), sshd?.stop(), silent?.stop()]);
    if (keyDir !== undefined) rmSync(keyDir, { recursive: true, force: true });
  });

  const commandLines = () => program.log().split("\n").filter((line) => line.includes("command received"));
  const connectsSince = (from) => commandLines().slice(from).filter((line) => line.includes("command=ssh_connect")).length;

  // The progress dialog once it reads "Connection failed" and the connect has ended (the command's
  // own answer comes after the session's events), showing `error` when given: each step's label
  // and state, the dialog's error lines, and every alert on the page.
  const failedSteps = (error = null, timeoutMs = undefined) => {
    const read = (expected) => {
      const box = document.querySelector(".connect-progress-dialog");
      if (box?.querySelector(".app-dialog-title")?.textContent !== "Connection failed") return false;
      if (window.__harbrekTest.stores.connect.getState().connecting) return false;
      const errors = [...box.querySelectorAll(".form-error")].map((line) => line.textContent);
      if (expected !== null && !errors.includes(expected)) return false;
      return {
        steps: [...box.querySelectorAll(".connect-step")].map((step) => [step.textContent, step.className.replace("connect-step is-", "")]),
        errors,
        alerts: [...document.querySelectorAll("[role='alert']")].map((alert) => alert.textContent),
      };
    };
    if (timeoutMs === undefined) return page.waitFor("the failed connect", read, error);
    return (async () => {
      let shown = false;
      await waitUntil(async () => (shown = await page.run(read, error)), timeoutMs);
      if (!shown) throw new Error(`timed out waiting for the failed connect showing ${error}`);
      return shown;
    })();
  };
  const steps = (...states) => ["Connecting to server", "Verifying host key", "Authenticating", "Opening terminal"].map((label, index) => [label, states[index]]);
  const closeProgress = async () => {
    await page.click(`${progressDialog}//button[normalize-space()='Close']`);
    await ui.gone("the progress dialog to close", progressDialog);
  };

  const tabs = () =>
    page.run(() => {
      const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
      return tabs.map((tab) => ({ id: tab.id, title: tab.title, status: tab.status, active: tab.id === activeTabId }));
    });
  const tabShown = () =>
    page.run(() =>
      [...document.querySelectorAll(".session-tab")].map((tab) => [
        tab.querySelector(".tab-label").textContent,
        tab.querySelector(".tab-status").textContent,
        tab.querySelector(".tab-reconnect") !== null,
      ]),
    );
  // Waits until the tab of this id is the active one and connected.
  const connectedIn = (tabId) =>
    page.waitFor(`tab ${tabId} connected and active`, (id) => {
      const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
      return activeTabId === id && tabs.find((tab) => tab.id === id)?.status === "connected";
    }, tabId);
  const remotePrompt = () => ui.terminalShows(`${sshd.user}@`);
  const typePassword = async () => {
    await ui.type(`${passwordDialog}//input[@type='password']`, sshd.password);
    await page.click(`${passwordDialog}//button[normalize-space()='Connect']`);
  };
  const restart = async () => {
    await program.restart();
    page.session = ui.session = program.session;
    await page.ready();
    await page.waitFor("the restored tabs", () => document.querySelectorAll(".session-tab").length > 0);
  };

  it("\"Reject\" on a first server key marks \"Verifying host key\" failed and says why once", async () => {
    await page.click(hostRow(KEY_HOST));
    await page.waitFor("the host-key prompt", () => document.querySelector(".host-key-title")?.textContent === "Trust this host for the first time?");
    await page.click(`${hostKeyDialog}//button[normalize-space()='Reject']`);
    const failure = await failedSteps(REJECTED_KEY_TEXT);
    assert.deepEqual(failure.steps, steps("done", "error", "pending", "pending"));
    assert.deepEqual(failure.alerts, [REJECTED_KEY_TEXT]);
    await closeProgress();
  });

  it("a closed port marks \"Connecting to server\" failed", async () => {
    await page.click(hostRow("Closed port"));
    assert.deepEqual((await failedSteps()).steps, steps("error", "pending", "pending", "pending"));
    await closeProgress();
  });

  it("a double-click on a host row edits it and connects nothing; one click asks for the password", async () => {
    const from = commandLines().length;
    await ui.doubleClick(hostRow(PASSWORD_HOST));
    await page.waitFor("the host editor", () => document.querySelector(".app-dialog-title")?.textContent === "Edit host");
    const values = await page.run(() =>
      ["e.g. Homelab", "operator", "server.example.com"].map((placeholder) => document.querySelector(`.host-editor [placeholder='${placeholder}']`).value),
    );
    assert.deepEqual(values, [PASSWORD_HOST, sshd.user, "127.0.0.1"]);
    assert.equal(await ui.value(`${editor}//label[span='Port']//input`), String(sshd.port));
    await sleep(AFTER_CLICK_MS);
    assert.equal(await ui.exists(passwordDialog), false);
    assert.equal(await ui.exists(progressDialog), false);
    assert.equal(connectsSince(from), 0);
    await page.keys(Key.Escape);
    await ui.gone("the editor to close", editor);

    await page.click(hostRow(PASSWORD_HOST));
    await page.waitFor("the password prompt", () => document.querySelector(".password-dialog .app-dialog-title")?.textContent === "Password for Local sshd");
  });

  it("a wrong password after trusting the server key marks \"Authenticating\" failed", async () => {
    await ui.type(`${passwordDialog}//input[@type='password']`, "not-the-password");
    await page.click(`${passwordDialog}//button[normalize-space()='Connect']`);
    await page.waitFor("the host-key prompt", () => document.querySelector(".host-key-title")?.textContent === "Trust this host for the first time?");
    await page.click(`${hostKeyDialog}//button[normalize-space()='Trust & connect']`);
    const failure = await failedSteps("Authentication failed.");
    assert.deepEqual(failure.steps, steps("done", "done", "error", "pending"));
    assert.deepEqual(failure.errors, ["Authentication failed."]);
    await closeProgress();
  });

  it("a key the server refuses marks \"Authenticating\" failed", async () => {
    await page.click(hostRow("Refused key"));
    assert.deepEqual((await failedSteps()).steps, steps("done", "done", "error", "pending"));
    await closeProgress();
  });

  it("a silent server's time-out shows once in \"Connection failed\", not on the live tab of another host", async () => {
    await ui.connectWithPassword(PASSWORD_HOST, sshd.password);
    await remotePrompt();
    await page.click(hostRow("Silent server"));
    const failure = await failedSteps(TIMEOUT_TEXT, SILENT_WAIT_MS);
    assert.deepEqual(failure.steps, steps("error", "pending", "pending", "pending"));
    assert.deepEqual(failure.alerts, [TIMEOUT_TEXT]);
    await closeProgress();

    const [active] = (await tabs()).filter((tab) => tab.active);
    assert.deepEqual([active.title, active.status], [PASSWORD_HOST, "connected"]);
    assert.deepEqual(await ui.texts("//div[contains(@class,'terminal-toolbar')]//*[@role='alert']"), []);
    const toolbar = await page.run(() => document.querySelector(".terminal-toolbar").textContent);
    for (const text of [TIMEOUT_TEXT, TIMEOUT_ANSWER]) assert.equal(toolbar.includes(text), false, text);
    await ui.typeInTerminal("echo still-''here");
    await ui.terminalShows("\nstill-here");
  });

  it("after a restart, \"Reconnect\" connects each restored tab in place, asking a password host for its password", async () => {
    await page.click(hostRow(KEY_HOST));
    await page.waitFor("the key host's tab", () => {
      const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
      return tabs.find((tab) => tab.id === activeTabId)?.status === "connected" && tabs.length === 2;
    });
    await remotePrompt();
    const before = await tabs();
    assert.deepEqual(before.map((tab) => tab.title), [PASSWORD_HOST, KEY_HOST]);

    await restart();
    assert.deepEqual(await tabShown(), [
      [PASSWORD_HOST, "disconnected", true],
      [KEY_HOST, "disconnected", true],
    ]);
    const from = commandLines().length;
    await page.click(`${tabNamed(KEY_HOST)}//*[contains(@class,'tab-reconnect')]`);
    await connectedIn(before[1].id);
    assert.deepEqual((await tabs()).map((tab) => tab.id), before.map((tab) => tab.id));
    await remotePrompt();
    await ui.typeInTerminal("echo o''k");
    await ui.terminalShows("\nok\n");

    await page.click(`${tabNamed(PASSWORD_HOST)}//*[contains(@class,'tab-reconnect')]`);
    await page.waitFor("the password prompt", () => document.querySelector(".password-dialog .app-dialog-title")?.textContent === "Password for Local sshd");
    await typePassword();
    await connectedIn(before[0].id);
    assert.deepEqual((await tabs()).map((tab) => tab.id), before.map((tab) => tab.id));
    await remotePrompt();
    assert.equal(connectsSince(from), 2);
  });

  it("after a restart, a sidebar click opens a tab beside the restored one and later takes the live one; the toolbar's \"Connect\" connects in place", async () => {
    const before = await tabs();
    await restart();
    const from = commandLines().length;
    await page.click(hostRow(KEY_HOST));
    await page.waitFor("a third tab, connected", () => {
      const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
      return tabs.length === 3 && tabs.at(-1).id === activeTabId && tabs.at(-1).status === "connected";
    });
    const live = (await tabs()).at(-1);
    assert.equal(live.title, KEY_HOST);

    await page.click(`${tabNamed(KEY_HOST)}//span[@class='tab-label']`);
    assert.equal((await tabs()).find((tab) => tab.active).id, before[1].id);
    await page.click(hostRow(KEY_HOST));
    await page.waitFor("the live tab active", (id) => window.__harbrekTest.stores.tabs.getState().activeTabId === id, live.id);
    assert.equal((await tabs()).length, 3);
    assert.equal(connectsSince(from), 1);

    // The restored key tab, then the restored password tab, from the toolbar.
    await page.click(`(${tabNamed(KEY_HOST)})[1]//span[@class='tab-label']`);
    await page.click(toolbarConnect);
    await connectedIn(before[1].id);
    await page.click(`${tabNamed(PASSWORD_HOST)}//span[@class='tab-label']`);
    await page.click(toolbarConnect);
    await page.waitFor("the password prompt", () => document.querySelector(".password-dialog .app-dialog-title")?.textContent === "Password for Local sshd");
    await typePassword();
    await connectedIn(before[0].id);
    await remotePrompt();
    assert.deepEqual((await tabs()).map((tab) => [tab.id, tab.status]), [
      [before[0].id, "connected"],
      [before[1].id, "connected"],
      [live.id, "connected"],
    ]);
    assert.equal(connectsSince(from), 3);
  });
});
