// Terminal output in the real window against a native terminal: how long until the prompt returns
// after `seq 1 2000000` and after one 2,000,000-character line, and from Ctrl+C to the prompt during
// an endless `seq`; then the web process's memory. The peer is Debian's xterm running the OpenSSH
// client on the same Xvfb (and tmux inside xterm as a second reference), against the same sshd.
// Run by hand (README.md).
import { execFileSync, spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { descendantsOf, startSecretService, startSshd } from "../tests/e2e/peers.mjs";
import { hostRow, loopbackHost, startUi } from "../tests/e2e/ui_actions.mjs";

const binary = path.resolve(process.argv[2] ?? "build/tests/e2e/harbrek-terminal-test");
const rounds = Number(process.argv[3] ?? 3);
const PROMPT = "READY> ";
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The loads: each a command line, and whether it is stopped with Ctrl+C after a while. A load that
// ends by itself prints a marker last (the shell redraws its prompt with the typed line, so the
// prompt alone would be found too early); its echo as typed does not contain it.
const DONE = "; echo BENCH-DONE-$((6*7))";
const DONE_MARKER = "BENCH-DONE-42";
const loads = [
  { name: "seq 1 2000000", command: `seq 1 2000000${DONE}` },
  { name: "one 2,000,000-character line", command: `head -c 2000000 /dev/zero | tr '\\0' x; echo${DONE}` },
  { name: "Ctrl+C during an endless seq", command: "seq 1 1000000000", interruptAfterMs: 2000 },
];

// Our window: the command written to the session, timed in the page until the prompt follows it.
async function timeInWindow(page, sessionId, load) {
  return page.run(
    async (id, command, interruptAfterMs, prompt, done) => {
      const { bridge, terminalOutput } = window.__harbrekTest;
      const doneSeen = terminalOutput.nextMarker(id, done);
      const start = performance.now();
      await bridge.sshWrite(id, `${command}\r`);
      if (interruptAfterMs === null) return (await doneSeen) - start;
      await new Promise((resolve) => setTimeout(resolve, interruptAfterMs));
      const promptSeen = terminalOutput.nextMarker(id, prompt);
      const interrupted = performance.now();
      await bridge.sshWrite(id, "\x03");
      return (await promptSeen) - interrupted;
    },
    sessionId,
    load.command,
    // WebDriver passes undefined as null.
    load.interruptAfterMs ?? null,
    PROMPT,
    DONE_MARKER,
  );
}

// The native terminal: xterm (optionally with tmux inside) running `ssh -tt` with the command. The
// time runs until xterm has shown everything and ended (it reads the terminal to its end first),
// less the time `ssh ... true` takes to connect. With an interrupt, ^C goes to the remote terminal
// through ssh's input and the time runs from then.
async function timeInXterm(display, sshd, load, { tmux }) {
  const dir = mkdtempSync(path.join(tmpdir(), "harbrek-bench-xterm-"));
  try {
    const ssh = [
      "ssh", "-tt", "-i", sshd.clientKey, "-p", String(sshd.port), "-o", "StrictHostKeyChecking=no",
      "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", `${sshd.user}@127.0.0.1`,
    ].map((word) => `'${word}'`).join(" ");
    const marker = path.join(dir, "interrupted");
    const command = `'${load.command.replaceAll("'", "'\\''")}'`;
    // With an interrupt, ssh reads a pipe that carries ^C after a while; the feeder must not hold
    // the terminal, so that xterm ends with ssh.
    const body =
      load.interruptAfterMs === undefined
        ? `exec ${ssh} ${command}`
        : [
            `mkfifo '${dir}/input'`,
            `(sleep ${load.interruptAfterMs / 1000}; date +%s.%N > '${marker}'; printf '\\003'; sleep 30) > '${dir}/input' 2>/dev/null < /dev/null &`,
            `exec ${ssh} ${command} < '${dir}/input'`,
          ].join("\n");
    const script = path.join(dir, "run.sh");
    writeFileSync(script, `#!/bin/sh\n${body}\n`, { mode: 0o755 });
    const inner = tmux ? ["tmux", "-L", `bench-${process.pid}`, "-f", "/dev/null", "new-session", script] : [script];
    const started = Date.now() / 1000;
    const xterm = spawn("xterm", ["-display", display, "-geometry", "160x48", "-e", ...inner], { stdio: "ignore" });
    await new Promise((resolve) => xterm.on("exit", resolve));
    const ended = Date.now() / 1000;
    if (load.interruptAfterMs !== undefined) return (ended - Number(readFileSync(marker, "utf8"))) * 1000;
    return (ended - started) * 1000;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function connectSeconds(sshd) {
  const start = process.hrtime.bigint();
  execFileSync("ssh", [
    "-i", sshd.clientKey, "-p", String(sshd.port), "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
    "-o", "LogLevel=ERROR", `${sshd.user}@127.0.0.1`, "true",
  ]);
  return Number(process.hrtime.bigint() - start) / 1e9;
}

// The resident memory of the program's web process, in MB.
function webProcessMegabytes() {
  for (const pid of descendantsOf(process.pid)) {
    let name;
    try {
      name = readFileSync(`/proc/${pid}/comm`, "utf8").trim();
    } catch {
      continue;
    }
    if (!name.startsWith("WebKitWebProces")) continue;
    const status = readFileSync(`/proc/${pid}/status`, "utf8");
    return Number(/^VmRSS:\s+(\d+)/m.exec(status)[1]) / 1024;
  }
  return null;
}

// One program with one SSH pane drawn by the renderer given: the loads' times in the window, the
// web process's memory and the widget's own share; with `peers`, also xterm's and tmux's times on
// the same display.
async function measure(renderer, sshd, { peers }) {
  const { program, page, ui } = await startUi({ binary });
  let keyring;
  try {
    keyring = await startSecretService(program);
    const key = await page.run(
      (privateKey) => window.__harbrekTest.bridge.keysImport({ name: "bench", privateKey }),
      readFileSync(sshd.clientKey, "utf8"),
    );
    await ui.saveHosts(loopbackHost({ label: "bench-01", port: sshd.port, username: sshd.user, authMethod: "key", keyId: key.id }));
    await page.run((renderer) => window.__harbrekTest.terminalRenderer.prefer(renderer), renderer);
    await page.click(hostRow("bench-01"));
    await page.click("//div[contains(@class,'host-key-dialog')]//button[normalize-space()='Trust & connect']");
    await ui.terminalShows(`${sshd.user}@`);
    const sessionId = await page.run(() => {
      const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
      return tabs.find((tab) => tab.id === activeTabId).sessionId;
    });
    await page.run((id, prompt) => window.__harbrekTest.bridge.sshWrite(id, `PS1='${prompt}'\r`), sessionId, PROMPT);
    await ui.terminalShows(PROMPT);
    const drawnBy = await page.run((id) => window.__harbrekTest.terminalRenderer.active(id), sessionId);
    if (drawnBy !== renderer) throw new Error(`the pane is drawn by the ${drawnBy} renderer, not ${renderer}`);
    // Only lengths and markers are needed: the page keeps no copy of the output for the tests.
    await page.run(() => window.__harbrekTest.terminalOutput.keepBytes(false));

    const connect = connectSeconds(sshd) * 1000;
    const result = { renderer, connect, times: new Map(), memory: {} };
    result.memory.open = webProcessMegabytes();
    for (const load of loads) {
      const times = { ours: [], xterm: [], tmux: [] };
      for (let round = 0; round < rounds; round++) {
        times.ours.push(await timeInWindow(page, sessionId, load));
        if (load.name === "seq 1 2000000" && result.memory.afterSeq === undefined) {
          result.memory.afterSeq = webProcessMegabytes();
          // The page's garbage (delivered batches, decoded parts) is collected and its pages given
          // back within a second of the output's end.
          await new Promise((resolve) => setTimeout(resolve, 1_000));
          result.memory.settled = webProcessMegabytes();
        }
        if (!peers) continue;
        const correction = load.interruptAfterMs === undefined ? connect : 0;
        times.xterm.push((await timeInXterm(program.display, sshd, load, { tmux: false })) - correction);
        times.tmux.push((await timeInXterm(program.display, sshd, load, { tmux: true })) - correction);
      }
      result.times.set(load.name, times);
    }
    // The widget's own share: the same seq output written straight into the pane's xterm in parts
    // of the size the session delivers (about 12 KB), without the backend, the shell or the bridge.
    const widgetAlone = [];
    for (let round = 0; round < rounds; round++) {
      widgetAlone.push(
        await page.run((id) => {
          let text = "";
          for (let number = 1; number <= 2000000; number++) text += `${number}\r\n`;
          return window.__harbrekTest.terminalOutput.feedWidget(id, text, 12 * 1024);
        }, sessionId),
      );
    }
    result.widgetAlone = median(widgetAlone);
    return result;
  } finally {
    await program.stop();
    await keyring?.stop();
  }
}

const renderers = (process.env.HARBREK_BENCH_RENDERERS ?? "webgl dom").split(/\s+/).filter(Boolean);
const withPeers = process.env.HARBREK_BENCH_WINDOW_ONLY !== "1";
const sshd = await startSshd();
try {
  const results = [];
  for (const [index, renderer] of renderers.entries()) results.push(await measure(renderer, sshd, { peers: withPeers && index === 0 }));
  const peerTimes = results[0].times;
  console.log(`OpenSSH connect time subtracted from xterm's: ${results[0].connect.toFixed(0)} ms`);
  for (const load of loads) {
    const xterm = withPeers ? median(peerTimes.get(load.name).xterm) : Number.NaN;
    const tmux = withPeers ? median(peerTimes.get(load.name).tmux) : Number.NaN;
    const goal = load.interruptAfterMs === undefined ? "goal <= 1.5" : "goal <= 2.0";
    console.log(`${load.name}: xterm ${xterm.toFixed(0)} ms, tmux in xterm ${tmux.toFixed(0)} ms`);
    for (const result of results) {
      const ours = median(result.times.get(load.name).ours);
      console.log(
        `  window, ${result.renderer} renderer: ${ours.toFixed(0)} ms; ratio to xterm ${(ours / xterm).toFixed(2)} (${goal}), ` +
          `to tmux ${(ours / tmux).toFixed(2)}`,
      );
    }
  }
  for (const result of results) {
    const { open, afterSeq, settled } = result.memory;
    console.log(
      `${result.renderer} renderer: seq 1 2000000 written straight into the pane's xterm ${result.widgetAlone.toFixed(0)} ms; ` +
        `web process ${open?.toFixed(0)} MB with the pane open, ${afterSeq?.toFixed(0)} MB right after seq 1 2000000, ` +
        `${settled?.toFixed(0)} MB a second later (goal < 400 MB)`,
    );
  }
} finally {
  await sshd.stop();
}
