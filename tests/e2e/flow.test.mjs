// Terminal output paced by the page, in the real window against a real sshd on loopback and local
// shells: every byte arrives once and in order, a terminal that stops acknowledging holds its
// session back within stated bounds (and lets it go on again), Ctrl+C stops a flood at once, and
// a flood holds back nothing else (another connection's host-key prompt, a forward of the same
// session). Nothing is timed: the checks count and hash the bytes each terminal was handed.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, chmodSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { Key, button } from "./page.mjs";
import { curl, startSecretService, startSshd } from "./peers.mjs";
import { hostKeyDialog, hostRow, loopbackHost, startUi } from "./ui_actions.mjs";
import { freePort, waitUntil } from "./webdriver.mjs";

const KiB = 1024;
const MiB = 1024 * KiB;
// Above what a terminal needs for a few MB of output under Xvfb's software rendering.
const LONG_WAIT_MS = 120_000;
// The program's resident memory (the shell and backend process, not the web process) while a
// session is held back with its backlog at the limits.
const RESIDENT_BOUND_BYTES = 400 * MiB;
const PROMPT = "READY> ";

describe("terminal output pacing", () => {
  let program;
  let page;
  let ui;
  let keyring;
  let sshd;
  let otherSshd;
  let folder;

  before(async () => {
    ({ program, page, ui } = await startUi());
    [keyring, sshd, otherSshd] = await Promise.all([startSecretService(program), startSshd(), startSshd()]);
    folder = mkdtempSync(path.join(tmpdir(), "harbrek-e2e-flow-"));
    chmodSync(folder, 0o777);
    const key = await ui.importClientKey(sshd, "e2e-flow");
    await ui.saveHosts(
      loopbackHost({ label: "flood-01", port: sshd.port, username: sshd.user, authMethod: "key", keyId: key.id }),
      // Rejected at its host-key prompt: it never gets as far as logging in.
      loopbackHost({ label: "other-01", port: otherSshd.port, username: otherSshd.user, authMethod: "key", keyId: key.id }),
    );
  });

  after(async () => {
    await program?.stop();
    await Promise.all([keyring?.stop(), sshd?.stop(), otherSshd?.stop()]);
    if (folder !== undefined) rmSync(folder, { recursive: true, force: true });
  });

  const activeSession = () =>
    page.run(() => {
      const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
      return tabs.find((tab) => tab.id === activeTabId)?.sessionId ?? null;
    });
  const handed = (sessionId) => page.run((id) => window.__harbrekTest.terminalOutput.length(id), sessionId);
  const flowOf = (sessionId) =>
    page.run((stream) => window.__HARBREK_BRIDGE__.invoke("test_output_flow", { stream }), sessionId);
  const hold = (on) => page.run((value) => window.__harbrekTest.terminalOutput.hold(value), on);
  // The first index at or after `from` where the handed text contains `text`, waiting for it.
  const waitForText = async (description, sessionId, text, from, timeoutMs = LONG_WAIT_MS) => {
    let found = -1;
    let start = from;
    const done = await waitUntil(async () => {
      [found, start] = await page.run(
        (id, wanted, begin) => {
          const probe = window.__harbrekTest.terminalOutput;
          const text = probe.text(id, begin);
          const index = text.indexOf(wanted);
          // The next poll searches only what is new, less what could start a straddling match.
          return index < 0 ? [-1, Math.max(begin, begin + text.length - wanted.length + 1)] : [begin + index, begin];
        },
        sessionId,
        text,
        start,
      );
      return found >= 0;
    }, timeoutMs);
    if (!done) {
      // What the pane and the shell had at the end, for the failure's cause.
      const length = await handed(sessionId);
      const tail = await page.run((id, at) => window.__harbrekTest.terminalOutput.text(id, at), sessionId, Math.max(from, length - 300));
      const flow = await flowOf(sessionId);
      throw new Error(`timed out waiting for ${description}: ${length - from} bytes handed since, ending ${JSON.stringify(tail)}; flow ${JSON.stringify(flow)}`);
    }
    return found;
  };
  const interrupt = async () => {
    await ui.focusTerminal();
    await page.keys({ modifiers: [Key.Control], key: "c" });
  };
  // A shell with a prompt the checks can find.
  const preparePrompt = async (sessionId) => {
    const from = await handed(sessionId);
    await ui.typeInTerminal(`PS1='${PROMPT}'; cd ${folder}`);
    await waitForText("the prompt", sessionId, PROMPT, from);
  };

  let sshSession;
  let localSession;

  it("opens an SSH pane and a local pane", async () => {
    await page.click(hostRow("flood-01"));
    await page.click(`${hostKeyDialog}//button[normalize-space()='Trust & connect']`);
    await ui.terminalShows(`${sshd.user}@`);
    sshSession = await activeSession();
    await preparePrompt(sshSession);

    await page.click(button("New local terminal"));
    localSession = await page.waitFor("the local pane", (ssh) => {
      const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
      const tab = tabs.find((entry) => entry.id === activeTabId);
      return tab?.kind === "local" && tab.status === "connected" && tab.sessionId !== ssh && tab.sessionId;
    }, sshSession);
    await preparePrompt(localSession);
  });

  // Selects the tab that shows the session.
  const show = (sessionId) =>
    page.run((id) => {
      const store = window.__harbrekTest.stores.tabs.getState();
      store.setActiveTab(store.tabs.find((tab) => tab.sessionId === id).id);
    }, sessionId);

  for (const pane of ["ssh", "local"]) {
    it(`hands every byte of an 8 MiB file to the ${pane} terminal once, in order`, async () => {
      const sessionId = pane === "ssh" ? sshSession : localSession;
      await show(sessionId);
      const name = `${pane}.txt`;
      let from = await handed(sessionId);
      await ui.typeInTerminal(`head -c 8388608 /dev/urandom | base64 -w 76 > ${name}; sha256sum ${name}`);
      const sumAt = await waitForText("the file's sum", sessionId, `  ${name}\r\n`, from);
      const sum = await page.run((id, at) => window.__harbrekTest.terminalOutput.text(id, at - 64).slice(0, 64), sessionId, sumAt);
      assert.match(sum, /^[0-9a-f]{64}$/);

      from = await handed(sessionId);
      await ui.typeInTerminal(`stty -onlcr; cat ${name}; stty onlcr; echo END`);
      const command = "echo END\r\n";
      let start = (await waitForText("the command's echo", sessionId, command, from)) + command.length;
      // bash ends bracketed paste before it runs the line.
      const pasteOff = "\x1b[?2004l\r";
      if ((await page.run((id, at, length) => window.__harbrekTest.terminalOutput.text(id, at).slice(0, length), sessionId, start, pasteOff.length)) === pasteOff)
        start += pasteOff.length;
      // The file's last line is 44 characters long, so "\nEND\r\n" is the echo's output only.
      const end = (await waitForText("END after the file", sessionId, "\nEND\r\n", start)) + 1;
      const digest = await page.run((id, first, last) => window.__harbrekTest.terminalOutput.digest(id, first, last), sessionId, start, end);
      assert.deepEqual(digest, { sha256: sum, bytes: 11184812 + Math.ceil(11184812 / 76) });
      await waitForText("the prompt", sessionId, PROMPT, end);
    });
  }

  it("holds a session whose terminal stops acknowledging within the window and the producer limit, then goes on", async () => {
    await show(sshSession);
    await hold(true);
    const from = await handed(sshSession);
    await ui.typeInTerminal("yes");
    try {
      const paused = await waitUntil(async () => (await flowOf(sshSession)).producerPaused, LONG_WAIT_MS);
      assert.ok(paused, "the session's producer is paused");
      const flow = await flowOf(sshSession);
      assert.equal(flow.windowBytes, 256 * KiB);
      assert.equal(flow.producerLimitBytes, 512 * KiB);
      // The page holds no more than the window unacknowledged; the shell no more than the limit and
      // one read of the session (64 KiB) beyond it.
      assert.ok(flow.unacknowledgedBytes <= flow.windowBytes, `unacknowledged ${flow.unacknowledgedBytes}`);
      const pageHeld = await page.run(() => window.__harbrekTest.terminalOutput.heldBytes());
      assert.ok(pageHeld <= flow.windowBytes, `held in the page ${pageHeld}`);
      assert.ok(flow.heldBytes <= flow.producerLimitBytes + 64 * KiB, `held in the shell ${flow.heldBytes}`);
      const resident = await page.run(() => window.__HARBREK_BRIDGE__.invoke("test_resident_bytes", {}));
      // null in a sanitizer build, whose shadow memory says nothing about the program's own use.
      if (resident !== null) assert.ok(resident < RESIDENT_BOUND_BYTES, `resident ${resident}`);
      // Held means held: nothing more reaches the terminal.
      const shown = await handed(sshSession);
      assert.ok(shown - from <= flow.windowBytes + 64 * KiB, `handed while held ${shown - from}`);

      await hold(false);
      const resumed = await waitUntil(async () => (await handed(sshSession)) > shown + 4 * flow.windowBytes, LONG_WAIT_MS);
      assert.ok(resumed, "the output goes on once acknowledged");
    } finally {
      // Whatever failed above, the later checks start from a quiet shell.
      await hold(false);
      // Counted from before the keystroke: the prompt may be handed before a count taken after it.
      const beforeInterrupt = await handed(sshSession);
      await page.run((id) => window.__harbrekTest.bridge.sshWrite(id, "\x03"), sshSession);
      await waitForText("the prompt", sshSession, PROMPT, beforeInterrupt);
    }
  });

  for (const pane of ["ssh", "local"]) {
    it(`Ctrl+C stops a flood in the ${pane} pane with at most the window, the limit and 256 KiB after it`, async () => {
      const sessionId = pane === "ssh" ? sshSession : localSession;
      await show(sessionId);
      const from = await handed(sessionId);
      await ui.typeInTerminal("seq 1 1000000000");
      assert.ok(await waitUntil(async () => (await handed(sessionId)) > from + 4 * MiB, LONG_WAIT_MS), "the flood runs");
      await interrupt();
      // Counted from the moment the terminal sent the keystroke.
      const mark = await page.waitFor(
        "the Ctrl+C keystroke",
        (id, after) => {
          const at = window.__harbrekTest.terminalOutput.handedAtInput(id, "\x03");
          return at !== null && at >= after && at;
        },
        sessionId,
        from,
      );
      const prompt = await waitForText("the prompt after Ctrl+C", sessionId, PROMPT, mark);
      const after = prompt - mark;
      // The page's window and the shell's limit; then what the pane's source holds. A local shell's
      // terminal holds little; an SSH session's libssh client keeps a receive window of its own
      // (1,280,000 bytes, not settable in libssh 0.10), which the server's send buffer matches.
      const source = pane === "ssh" ? 2 * 1_280_000 + 256 * KiB : 256 * KiB;
      assert.ok(after <= 256 * KiB + 512 * KiB + source, `bytes after Ctrl+C: ${after}`);
    });
  }

  it("a flooding session holds back neither another connection's host-key prompt nor its own forward", async () => {
    const target = createServer((_request, response) => response.end("through the tunnel\n"));
    await new Promise((resolve) => target.listen(0, "127.0.0.1", resolve));
    try {
      await show(sshSession);
      const from = await handed(sshSession);
      await ui.typeInTerminal("seq 1 1000000000");
      assert.ok(await waitUntil(async () => (await handed(sshSession)) > from + 2 * MiB, LONG_WAIT_MS), "the flood runs");

      const bindPort = await freePort();
      await page.run(
        async (sessionId, bind, targetPort) => {
          const { bridge, stores } = window.__harbrekTest;
          const hostId = stores.tabs.getState().tabs.find((tab) => tab.sessionId === sessionId).hostId;
          const forward = await bridge.portForwardsCreate({
            hostId,
            label: "flood web",
            kind: "local",
            bindHost: "127.0.0.1",
            bindPort: bind,
            targetHost: "127.0.0.1",
            targetPort,
            enabled: false,
          });
          await bridge.portForwardsStartSession(sessionId, forward.id);
        },
        sshSession,
        bindPort,
        target.address().port,
      );
      assert.equal(await curl(bindPort, 10), "through the tunnel\n");

      await page.click(hostRow("other-01"));
      await page.waitFor("the other server's host-key prompt", () => document.querySelector(".host-key-dialog") !== null);
      await page.click(`${hostKeyDialog}//button[normalize-space()='Reject']`);
      // The flood went on meanwhile.
      assert.ok((await handed(sshSession)) > from + 2 * MiB);
    } finally {
      const beforeInterrupt = await handed(sshSession);
      await page.run((id) => window.__harbrekTest.bridge.sshWrite(id, "\x03"), sshSession);
      await waitForText("the prompt", sshSession, PROMPT, beforeInterrupt);
      await new Promise((resolve) => target.close(resolve));
    }
  });
});
