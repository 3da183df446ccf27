// SSH terminals in the real window against a real sshd on loopback and a real Secret Service: the
// server-key prompt and its fingerprint, typing into the remote shell, a snippet run from a Deploy
// tab, the context menu of a selection, links, one resize report per burst, automatic reconnection
// and when it must not happen, the disconnect confirmation, a password host, a changed server key,
// and the terminal widget's script files fetched once.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Key, button, byText } from "./page.mjs";
import { startSecretService, startSshd } from "./peers.mjs";
import { hostKeyDialog, hostRow, loopbackHost, passwordDialog, progressDialog, roleText, startUi } from "./ui_actions.mjs";
import { sleep, waitUntil } from "./webdriver.mjs";

// Long enough for a reconnect that should not happen: the first attempt would start after 1 s.
const QUIET_MS = 2500;

describe("SSH terminals", () => {
  let program;
  let page;
  let ui;
  let keyring;
  let sshd;

  before(async () => {
    // Command names at debug level, with their times: the resize and reconnect checks count them.
    ({ program, page, ui } = await startUi({ environment: { HARBREK_LOG: "harbrek_terminal=debug", NO_COLOR: "1" } }));
    [keyring, sshd] = await Promise.all([startSecretService(program), startSshd()]);
    const key = await ui.importClientKey(sshd, "e2e-client");
    await ui.saveHosts(
      loopbackHost({ label: "web-01", port: sshd.port, username: sshd.user, authMethod: "key", keyId: key.id }),
      loopbackHost({ label: "web-02", port: sshd.port, username: sshd.user }),
    );
  });

  after(async () => {
    await program?.stop();
    await Promise.all([keyring?.stop(), sshd?.stop()]);
  });

  // The commands the backend received since `from` (an index into its log lines), with their times.
  const commandLines = () => program.log().split("\n").filter((line) => line.includes("command received"));
  const received = (name, from = 0) =>
    commandLines()
      .slice(from)
      .filter((line) => line.includes(`command=${name}`))
      .map((line) => Date.parse(line.slice(0, line.indexOf(" "))));

  const activeTab = () =>
    page.run(() => {
      const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
      const tab = tabs.find((entry) => entry.id === activeTabId);
      return tab === undefined ? null : { id: tab.id, sessionId: tab.sessionId, status: tab.status, title: tab.title, kind: tab.kind };
    });
  const killConnection = () => {
    const pids = sshd.connectionPids();
    assert.ok(pids.length > 0, "the test sshd serves a connection");
    for (const pid of pids) process.kill(pid, "SIGKILL");
  };
  // The remote shell prompt: "harbrektest@…$".
  const remotePrompt = () => ui.terminalShows(`${sshd.user}@`);
  const connected = (description, other = null) =>
    page.waitFor(description, (previous) => {
      const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
      const tab = tabs.find((entry) => entry.id === activeTabId);
      return tab?.status === "connected" && tab.sessionId !== previous && tab.sessionId;
    }, other);
  // Nothing reconnects: the pane keeps its session id and status for a while, and no ssh_connect.
  const staysDown = async (sessionId) => {
    const from = commandLines().length;
    await sleep(QUIET_MS);
    assert.deepEqual(await activeTab().then(({ sessionId, status }) => ({ sessionId, status })), { sessionId, status: "disconnected" });
    assert.deepEqual(received("ssh_connect", from), []);
  };

  it("a key host asks to trust the server key by its fingerprint, then opens the remote shell", async () => {
    assert.equal(await page.run(() => window.__harbrekTest.terminalChunkFetches()), 0, "no terminal chunk before the first pane");
    await page.click(hostRow("web-01"));
    const prompt = await page.waitFor("the host-key prompt", () => {
      const dialog = document.querySelector(".host-key-dialog");
      return dialog && {
        title: dialog.querySelector(".host-key-title").textContent,
        text: dialog.querySelector(".host-key-text").textContent,
        fingerprint: dialog.querySelector(".host-key-fingerprint").textContent,
        buttons: [...dialog.querySelectorAll("button")].map((entry) => [entry.textContent, entry.disabled]),
      };
    });
    assert.deepEqual(prompt, {
      title: "Trust this host for the first time?",
      text: `You are about to connect to 127.0.0.1:${sshd.port}. Verify the fingerprint out-of-band before trusting it.`,
      fingerprint: sshd.hostKeyFingerprint(),
      buttons: [
        ["Reject", false],
        ["Trust & connect", false],
      ],
    });
    assert.deepEqual(await ui.texts(`${progressDialog}//li[contains(@class,'is-current')]`), ["Waiting for host key trust…"]);

    await page.click(`${hostKeyDialog}//button[normalize-space()='Trust & connect']`);
    await ui.gone("the progress dialog to close", progressDialog);
    await remotePrompt();
    await page.waitFor("the terminal to take the keyboard", () => document.activeElement?.classList.contains("xterm-helper-textarea"));
    await ui.typeInTerminal("echo o''k");
    await ui.terminalShows("\nok\n");

    const tab = await activeTab();
    assert.deepEqual([tab.kind, tab.title, tab.status], ["ssh", "web-01", "connected"]);
    const used = await page.waitFor("the host's last use", async () => {
      const hosts = await window.__harbrekTest.bridge.hostsList();
      return hosts.find((host) => host.label === "web-01").lastUsedAt;
    });
    assert.ok(Math.abs(used - Date.now() / 1000) < 60, `lastUsedAt ${used}`);
  });

  it("a snippet run from a Deploy tab just opened goes to the SSH session and names its host", async () => {
    await page.run(() =>
      window.__harbrekTest.stores.snippets.getState().create({ name: "mark", command: "echo deploy-$((1+1))", description: null, tags: [] }),
    );
    const sshTab = await activeTab();
    // A Deploy tab opened now keeps the SSH session that was active before it.
    await page.run(() => window.__harbrekTest.stores.tabs.getState().openDeployTab(null));
    assert.equal((await activeTab()).kind, "deploy");
    await page.click(button("Manage snippets"));
    await page.click(button("Run mark"));
    assert.equal(
      await page.waitFor("the run dialog", () => document.querySelector(".snippet-run-dialog .app-dialog-description")?.textContent),
      "This will write into web-01.",
    );
    await page.click("//div[contains(@class,'snippet-run-dialog')]//button[normalize-space()='Run in session']");
    await ui.gone("the run dialog to close", "//div[contains(@class,'snippet-run-dialog')]");
    assert.equal(await page.run(() => window.__harbrekTest.stores.tabs.getState().lastError), null);
    assert.equal(await page.run(() => window.__harbrekTest.stores.connect.getState().connectError), null);

    await page.click(`//*[@role='tab' and .//span[@class='tab-label' and normalize-space()='Deploy']]${button("Close tab").slice(1)}`);
    assert.equal((await activeTab()).id, sshTab.id);
    await ui.terminalShows("\ndeploy-2");
  });

  it("a right click on a selection offers the four entries; the AI ones fill the AI panel", async () => {
    // Select the first row of the terminal by dragging across it.
    const row = await page.run(() => {
      const box = document.querySelector(".terminal-persist:not([hidden]) .xterm-screen").getBoundingClientRect();
      return { left: box.left, top: box.top, width: box.width };
    });
    await page.drag(row.left + 2, row.top + 6, row.left + row.width / 2, row.top + 6);
    await page.waitFor("a selection", () => {
      const host = document.querySelector(".terminal-persist:not([hidden]) .terminal-host");
      return (window.__harbrekTest.terminalOutput.selectedText(host) ?? "") !== "";
    });
    await ui.rightClick("//div[contains(@class,'terminal-host')]", { x: Math.round(row.left + 20), y: Math.round(row.top + 6) });
    assert.deepEqual(await ui.texts("//div[contains(@class,'terminal-context-menu')]//*[@role='menuitem']"), [
      "Copy selection",
      "Ask about selection",
      "Run command for selection",
      "Fix with Harbrek AI",
    ]);
    await page.click(roleText("menuitem", "Ask about selection"));
    await ui.gone("the menu to close", "//div[contains(@class,'terminal-context-menu')]");
    const ai = await page.run(() => {
      const { panelOpen, mode, draft, pinnedSelection } = window.__harbrekTest.stores.aiPanel.getState();
      return { panelOpen, mode, draft, pinnedSelection };
    });
    assert.equal(ai.panelOpen, true);
    assert.equal(ai.mode, "ask");
    assert.ok(ai.pinnedSelection.startsWith("Harbrek"), ai.pinnedSelection);
    assert.equal(ai.draft, `Help me with this terminal selection:\n\n\`\`\`\n${ai.pinnedSelection}\n\`\`\``);
    await page.run(() => window.__harbrekTest.stores.aiPanel.getState().setPanelOpen(false));

    // Without a selection a right click shows no menu.
    // A click clears the selection.
    await page.click("//div[contains(@class,'terminal-host')]");
    await page.waitFor("no selection", () => {
      const host = document.querySelector(".terminal-persist:not([hidden]) .terminal-host");
      return window.__harbrekTest.terminalOutput.selectedText(host) === "";
    });
    await ui.rightClick("//div[contains(@class,'terminal-host')]");
    await sleep(300);
    assert.equal(await ui.exists("//div[contains(@class,'terminal-context-menu')]"), false);
  });

  it("a web address in the output opens in the system browser when clicked", async () => {
    const link = "https://example.com/harbrek-e2e";
    const { sessionId } = await activeTab();
    await page.run((sessionId, link) => window.__harbrekTest.bridge.sshWrite(sessionId, `echo '${link}'\r`), sessionId, link);
    await ui.terminalShows(`\n${link}`);
    // The output line's address, where the widget draws it: its row on screen (from the buffer,
    // whichever renderer draws) in the screen's grid of cells.
    const place = await page.run((link) => {
      const host = document.querySelector(".terminal-persist:not([hidden]) .terminal-host");
      const rows = window.__harbrekTest.terminalOutput.screenText(host).split("\n");
      const row = rows.findLastIndex((line) => line.startsWith(link));
      const box = host.querySelector(".xterm-screen").getBoundingClientRect();
      const cellHeight = box.height / rows.length;
      // A few cells into the line: the address starts it.
      return { x: box.left + 40, y: box.top + (row + 0.5) * cellHeight };
    }, link);
    // The widget takes the address for a link once the mouse rests on it (its link lookup runs after
    // the move, later on a loaded machine); a click before that opens nothing.
    await ui.pointAt(place.x, place.y);
    await page.waitFor("the address to show as a link", () =>
      document.querySelector(".terminal-persist:not([hidden]) .xterm-cursor-pointer") !== null,
    );
    await ui.pointAt(place.x, place.y, { press: true });
    assert.ok(await waitUntil(() => program.openedLinks().some((args) => args.includes(link)), 10_000), "xdg-open got the address");
    assert.deepEqual(program.openedLinks(), [[link]]);
  });

  it("a burst of window resizes sends one ssh_resize, about 80 ms after the last fit", async () => {
    // The page's side of a window being dragged to a new size: the frame narrows a little every few
    // milliseconds, with a window resize event each time. A fit sets the size of the widget's
    // screen element, so the last change of its style is the last fit.
    const from = commandLines().length;
    const lastFit = await page.run(
      () =>
        new Promise((resolve) => {
          const shell = document.querySelector(".app-shell");
          const screen = document.querySelector(".terminal-persist:not([hidden]) .xterm-screen");
          let lastChange = 0;
          const observer = new MutationObserver(() => (lastChange = Date.now()));
          observer.observe(screen, { attributes: true, attributeFilter: ["style"] });
          const start = shell.getBoundingClientRect().width;
          let step = 0;
          const narrow = () => {
            step += 1;
            shell.style.width = `${start - step * 12}px`;
            window.dispatchEvent(new Event("resize"));
            if (step < 12) setTimeout(narrow, 5);
            else setTimeout(() => (observer.disconnect(), resolve(lastChange)), 800);
          };
          narrow();
        }),
    );
    // The report reaches the backend after its 80 ms and the trip through the bridge, which on a
    // loaded two-core machine has taken a few hundred milliseconds: wait for it, then count what
    // came until the latest time one may come (1500 ms after the last fit, below).
    await waitUntil(() => received("ssh_resize", from).length > 0, 10_000);
    await sleep(lastFit + 1500 - Date.now());
    const sent = received("ssh_resize", from);
    await page.run(() => {
      document.querySelector(".app-shell").style.width = "";
      window.dispatchEvent(new Event("resize"));
    });
    assert.equal(sent.length, 1, `ssh_resize sent ${sent.length} times`);
    // The backend's receive time also holds the trip through the bridge, which on a loaded
    // two-core machine has taken a few hundred milliseconds; the page's own 80 ms wait is pinned
    // with a fake clock in the fit scheduler's unit test. Here: not before the wait, not seconds late.
    const delay = sent[0] - lastFit;
    assert.ok(delay >= 75 && delay <= 1500, `ssh_resize ${delay} ms after the last fit`);
  });

  it("a killed connection of a key host shows disconnected and is connected again with a new session", async () => {
    const { sessionId } = await activeTab();
    await sleep(300);
    const from = commandLines().length;
    killConnection();
    await ui.terminalShows("[status] disconnected");
    const newSession = await connected("the reconnected session", sessionId);
    // The first attempt, a second after the drop, is the one that connects: one ssh_connect.
    // (Wall time is left out: on a loaded machine the connect itself can take seconds.)
    assert.equal(received("ssh_connect", from).length, 1);
    assert.notEqual(newSession, sessionId);
    await remotePrompt();
    // Typed keys carry no Shift here: the command avoids shifted characters.
    await ui.typeInTerminal("echo back-4''2");
    await ui.terminalShows("\nback-42");
  });

  it("leaving the shell with exit does not reconnect; \"Connect\" does", async () => {
    const { sessionId } = await activeTab();
    await ui.typeInTerminal("exit");
    await ui.terminalShows("[status] disconnected");
    await staysDown(sessionId);

    await page.click(byText("button", "Connect"));
    await connected("the session connected again", sessionId);
    await remotePrompt();
  });

  it("with automatic reconnection switched off, a killed connection stays down", async () => {
    await page.updateSettings({ reconnectEnabled: false });
    await page.run(() => window.__harbrekTest.stores.settings.getState().refresh());
    const { sessionId } = await activeTab();
    await sleep(300);
    killConnection();
    await ui.terminalShows("[status] disconnected");
    await staysDown(sessionId);

    await page.updateSettings({ reconnectEnabled: true });
    await page.run(() => window.__harbrekTest.stores.settings.getState().refresh());
    await page.click(byText("button", "Connect"));
    await connected("the session connected again", sessionId);
  });

  it("\"Disconnect\" asks first, then disconnects with a notice and no reconnect", async () => {
    const { sessionId } = await activeTab();
    await page.click(byText("button", "Disconnect"));
    const question = await page.shownTexts("the confirmation", ".confirm-dialog", "h2, p, button");
    assert.deepEqual(question, [
      "Disconnect session?",
      "Close the active session? Unsaved remote work may be interrupted.",
      "Cancel",
      "Disconnect",
    ]);
    const from = commandLines().length;
    await page.click("//div[contains(@class,'confirm-dialog')]//button[normalize-space()='Disconnect']");
    await page.waitFor("the notice", () => [...document.querySelectorAll(".toast-title")].some((title) => title.textContent === "Disconnected"));
    await sleep(QUIET_MS);
    assert.deepEqual(received("ssh_connect", from), []);
    assert.deepEqual(await page.run(async () => (await window.__harbrekTest.bridge.sessionsList()).map((session) => session.id)).then((ids) => ids.includes(sessionId)), false);
  });

  it("a password host asks for the password, shows a refusal, connects with the right one and keeps it out of storage", async () => {
    await page.click(hostRow("web-02"));
    const dialog = await page.waitFor("the password prompt", () => {
      const box = document.querySelector(".password-dialog");
      return box && {
        title: box.querySelector(".app-dialog-title").textContent,
        text: box.querySelector(".app-dialog-description").textContent,
        connect: box.querySelector("button[type='submit']").disabled,
      };
    });
    assert.deepEqual(dialog, {
      title: "Password for web-02",
      text: "The password is sent to the remote host for this session and never written to disk.",
      connect: true,
    });
    await ui.type(`${passwordDialog}//input[@type='password']`, "not-the-password");
    await page.click(`${passwordDialog}//button[normalize-space()='Connect']`);
    const failure = await page.waitFor("the refusal", () => {
      const box = document.querySelector(".connect-progress-dialog");
      return box?.querySelector(".app-dialog-title")?.textContent === "Connection failed" && box.querySelector(".form-error")?.textContent;
    });
    assert.equal(failure, "Authentication failed.");
    await page.click(`${progressDialog}//button[normalize-space()='Close']`);
    await ui.gone("the progress dialog to close", progressDialog);

    await page.click(hostRow("web-02"));
    await ui.type(`${passwordDialog}//input[@type='password']`, sshd.password);
    await page.click(`${passwordDialog}//button[normalize-space()='Connect']`);
    await connected("the password session");
    await remotePrompt();
    assert.equal((await activeTab()).title, "web-02");

    const stored = await page.run(() =>
      Object.keys(localStorage)
        .filter((key) => key.startsWith("harbrek."))
        .map((key) => [key, localStorage.getItem(key)]),
    );
    assert.ok(stored.length > 0);
    for (const [key, value] of stored) assert.ok(!value.includes(sshd.password), `${key} holds the password`);

    // A password session is not reconnected.
    const { sessionId } = await activeTab();
    await sleep(300);
    killConnection();
    await ui.terminalShows("[status] disconnected");
    await staysDown(sessionId);
  });

  it("a changed server key asks for the box to be ticked; Escape rejects and the connect fails", async () => {
    await sshd.restartWithNewHostKey();
    await page.click(hostRow("web-01"));
    await page.waitFor("the conflict prompt", () => document.querySelector(".host-key-title")?.textContent === "The remote host key has changed");
    assert.equal(
      await page.run(() => document.querySelector(".host-key-fingerprint").textContent),
      sshd.hostKeyFingerprint(),
    );
    const replace = `${hostKeyDialog}//button[normalize-space()='Replace trusted key & connect']`;
    assert.equal(await ui.disabled(replace), true);
    await page.click(`${hostKeyDialog}//input[@type='checkbox']`);
    assert.equal(await ui.disabled(replace), false);
    await page.click(`${hostKeyDialog}//input[@type='checkbox']`);
    assert.equal(await ui.disabled(replace), true);

    await page.keys(Key.Escape);
    await ui.gone("the prompt to close", hostKeyDialog);
    await page.waitFor("the failed connect", () => document.querySelector(".connect-progress-dialog .app-dialog-title")?.textContent === "Connection failed");
    // The old key stays trusted: the next connect is challenged again.
    await page.click(`${progressDialog}//button[normalize-space()='Close']`);
    await page.click(hostRow("web-01"));
    await page.waitFor("the conflict prompt again", () => document.querySelector(".host-key-title")?.textContent === "The remote host key has changed");
    await page.click(`${hostKeyDialog}//input[@type='checkbox']`);
    await page.click(replace);
    await connected("the session on the replaced key");
    await remotePrompt();
  });

  it("an automatic reconnect whose changed server key is rejected is not tried again", async () => {
    const { sessionId } = await activeTab();
    const beforeRestart = commandLines().length;
    // Stopping the server drops the connection; it comes back with yet another key.
    await sshd.restartWithNewHostKey();
    await page.waitFor("the reconnect's conflict prompt", () => document.querySelector(".host-key-title")?.textContent === "The remote host key has changed");
    // An attempt that came while the server was still starting again failed without a prompt (on
    // a loaded machine it has taken the whole connect limit) and was followed by the prompted
    // one: attempts are counted from the prompted one on.
    const attempts = received("ssh_connect", beforeRestart).length;
    const from = commandLines().length;
    await page.click(`${hostKeyDialog}//button[normalize-space()='Reject']`);
    await ui.gone("the prompt to close", hostKeyDialog);
    await page.waitFor("the failed reconnect", () => window.__harbrekTest.stores.tabs.getState().tabs.some((tab) => tab.status === "failed"));
    // Another attempt would follow 1 s × 2^(attempts so far) after the prompted one: 2 s after a first.
    await sleep(1000 * 2 ** attempts + 1000);
    assert.deepEqual(received("ssh_connect", from), []);
    assert.deepEqual(await activeTab().then(({ sessionId, status }) => ({ sessionId, status })), { sessionId, status: "failed" });
  });

  it("the terminal's script files were fetched once, for the first pane", async () => {
    // Every pane above made a terminal of its own: reconnects, the password host, the replaced key.
    assert.equal(await page.run(() => window.__harbrekTest.terminalChunkFetches()), 1);
    assert.deepEqual(
      await page.run(() => [...document.scripts].map((script) => new URL(script.src).pathname.replace(/-[\w-]+\.js$/, ".js"))),
      ["/assets/index.js"],
    );
  });
});
