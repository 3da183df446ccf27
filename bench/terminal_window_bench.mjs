// Terminal output in the real window against native terminals at the same size, in one run: the
// program's SSH pane and local pane, with the renderer the program chooses and with the other one,
// against xterm and tmux inside xterm (each running the same kind of shell: `ssh -tt` to the same
// sshd, or the local shell). Every load is timed the same way everywhere, from the command's start
// to its end as the terminal shows it: the command sets the window title before and after itself,
// and each terminal reports when it has parsed those titles (the page's output probe in our window;
// for xterm, the X server's time of each change of its window's title, watched from outside). Ctrl+C
// is timed from the moment ^C is written until the shell's next prompt sets the title. The web
// process's resident size is sampled every 100 ms during each load and for 3 s after it. Run by
// hand (README.md).
//
//   node bench/terminal_window_bench.mjs build/tests/e2e/harbrek-terminal-test [rounds, default 3]
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { descendantsOf, startSecretService, startSshd } from "../tests/e2e/peers.mjs";
import { hostKeyDialog, hostRow, loopbackHost, startUi } from "../tests/e2e/ui_actions.mjs";
import { sleep, stopChild, waitUntil } from "../tests/e2e/webdriver.mjs";

const binary = path.resolve(process.argv[2] ?? "build/tests/e2e/harbrek-terminal-test");
const rounds = Number(process.argv[3] ?? 3);
const INTERRUPT_AFTER_MS = 2000;
const AFTER_LOAD_MS = 3000;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Typed once into every shell: a plain prompt, and a prompt that sets the title `bench-prompt-N`
// when BENCH_PROMPT=N was set by the command line before it (only the Ctrl+C load sets it, so the
// other loads' end title is not followed at once by another title). The prompt after this line
// sets `bench-prompt-ready`.
const SETUP =
  `PS1='READY> '; PROMPT_COMMAND='[ -n "$BENCH_PROMPT" ] && printf "\\033]2;bench-prompt-%s\\007" "$BENCH_PROMPT"; BENCH_PROMPT='; ` +
  "BENCH_PROMPT=ready";
const READY_TITLE = "bench-prompt-ready";
const title = (name) => `printf '\\033]2;${name}\\007'`;

// The loads: each makes its command line for a fresh number N and names the titles that start and
// end it; a load with `interrupt` is stopped with Ctrl+C after 2 s and ends at the next prompt.
const loads = [
  {
    key: "seq",
    name: "`seq 1 2000000`",
    command: (n) => `${title(`bench-start-${n}`)}; seq 1 2000000; ${title(`bench-end-${n}`)}`,
  },
  {
    key: "line",
    name: "one 2,000,000-character line",
    command: (n) => `${title(`bench-start-${n}`)}; head -c 2000000 /dev/zero | tr '\\0' x; echo; ${title(`bench-end-${n}`)}`,
  },
  {
    key: "interrupt",
    name: "Ctrl+C during an endless `seq` → prompt",
    command: (n) => `BENCH_PROMPT=${n}; seq 1 1000000000`,
    interrupt: true,
  },
];
// BENCH_LOADS=seq,line (keys above) runs only those loads; BENCH_QUICK=1 only the program's panes
// with the renderer it chooses (no references, no four panes): for comparing two builds quickly.
if (process.env.BENCH_LOADS) {
  const keep = process.env.BENCH_LOADS.split(",");
  loads.splice(0, loads.length, ...loads.filter((load) => keep.includes(load.key)));
}
const quick = process.env.BENCH_QUICK === "1";
let nextNumber = 1;
const titlesOf = (load, n) => (load.interrupt ? { end: `bench-prompt-${n}` } : { start: `bench-start-${n}`, end: `bench-end-${n}` });

// ---- The program's web process: its resident size, sampled every 100 ms while a sampler runs.

function webProcessPid() {
  for (const pid of descendantsOf(process.pid)) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces")) return pid;
    } catch {
      // gone meanwhile
    }
  }
  throw new Error("no WebKitWebProcess under the benchmark");
}

function residentMegabytes(pid) {
  const status = readFileSync(`/proc/${pid}/status`, "utf8");
  return Number(/^VmRSS:\s+(\d+)/m.exec(status)[1]) / 1024;
}

// Samples from now on; stop() goes on for 3 s more and answers the peak in MB.
function sampleMemory(pid) {
  let peak = residentMegabytes(pid);
  const timer = setInterval(() => {
    peak = Math.max(peak, residentMegabytes(pid));
  }, 100);
  return {
    async stop() {
      await sleep(AFTER_LOAD_MS);
      clearInterval(timer);
      return Math.max(peak, residentMegabytes(pid));
    },
  };
}

// ---- Our window: panes, driven through the bridge, timed by the page's title watch.

// Waits in the page for what `start` (run in the page first) left in window.__benchPending, in
// slices below WebDriver's script limit, and answers it.
async function runLong(page, start, ...args) {
  await page.run(start, ...args);
  for (;;) {
    const outcome = await page.run(async () => {
      const pending = window.__benchPending;
      const settled = await Promise.race([pending.then((value) => ({ value })), new Promise((resolve) => setTimeout(() => resolve(null), 60_000))]);
      if (settled !== null) delete window.__benchPending;
      return settled;
    });
    if (outcome !== null) return outcome.value;
  }
}

// Times one load in the pane: milliseconds between the parsed start and end titles, or from the
// ^C written until the next prompt's title.
function timeInPane(page, pane, load) {
  const n = nextNumber++;
  const { start, end } = titlesOf(load, n);
  return runLong(
    page,
    (id, kind, command, startTitle, endTitle, interruptAfterMs) => {
      const { bridge, terminalOutput } = window.__harbrekTest;
      const write = (data) => (kind === "local" ? bridge.localPtyWrite(id, data) : bridge.sshWrite(id, data));
      const ended = terminalOutput.nextTitle(id, endTitle);
      window.__benchPending = (async () => {
        if (interruptAfterMs === null) {
          const started = terminalOutput.nextTitle(id, startTitle);
          await write(`${command}\r`);
          return (await ended) - (await started);
        }
        await write(`${command}\r`);
        await new Promise((resolve) => setTimeout(resolve, interruptAfterMs));
        const interrupted = performance.now();
        await write("\x03");
        return (await ended) - interrupted;
      })();
    },
    pane.sessionId,
    pane.kind,
    load.command(n),
    // WebDriver passes undefined as null.
    start ?? null,
    end,
    load.interrupt ? INTERRUPT_AFTER_MS : null,
  );
}

// Types the setup line into a pane and waits for its prompt; answers the pane's size.
async function preparePane(page, pane) {
  await runLong(
    page,
    (id, kind, setup, readyTitle) => {
      const { bridge, terminalOutput } = window.__harbrekTest;
      const ready = terminalOutput.nextTitle(id, readyTitle);
      window.__benchPending = (kind === "local" ? bridge.localPtyWrite(id, `${setup}\r`) : bridge.sshWrite(id, `${setup}\r`)).then(() => ready);
    },
    pane.sessionId,
    pane.kind,
    SETUP,
    READY_TITLE,
  );
  return page.run((id) => window.__harbrekTest.terminalOutput.size(id), pane.sessionId);
}

// The active tab's session ids, in pane order, once every pane has one.
function activeSessions(page, count) {
  return page.waitFor(
    `${count} live panes in the active tab`,
    (count) => {
      const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
      const tab = tabs.find((entry) => entry.id === activeTabId);
      const ids = Object.values(tab?.panes ?? {}).map((pane) => pane.sessionId);
      return ids.length === count && ids.every((id) => id) && { tabId: tab.id, ids };
    },
    count,
  );
}

async function openSshPane(page, ui, sshd) {
  await page.click(hostRow("bench-01"));
  await page.click(`${hostKeyDialog}//button[normalize-space()='Trust & connect']`);
  await ui.terminalShows(`${sshd.user}@`);
  const { tabId, ids } = await activeSessions(page, 1);
  return { kind: "ssh", tabId, sessionId: ids[0] };
}

async function openLocalPane(page) {
  await page.run(() => window.__harbrekTest.stores.tabs.getState().openLocalTab());
  const { tabId, ids } = await activeSessions(page, 1);
  return { kind: "local", tabId, sessionId: ids[0] };
}

const showTab = (page, tabId) => page.run((id) => window.__harbrekTest.stores.tabs.getState().setActiveTab(id), tabId);

// ---- The native references: xterm (optionally tmux inside it) at the pane's size on the same display,
// driven by typed keys (xdotool) and timed by its window title as xprop reports the changes.

const sshWords = (sshd) => [
  "ssh", "-tt", "-i", sshd.clientKey, "-p", String(sshd.port), "-o", "StrictHostKeyChecking=no",
  "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", `${sshd.user}@127.0.0.1`,
];

// The changes of the window's title: the X server's time of each (xev, in milliseconds) and the
// value (xprop, read when it handles the change, so two changes close together may both show the
// later value), paired in order. Both watchers are lined up on a name given to the window once
// they run; that change is the first (index 0).
async function watchTitles(env, windowId, xdotool) {
  const times = [];
  const values = [];
  const lines = (command, args, onLine) => {
    const child = spawn("stdbuf", ["-oL", command, ...args], { env, stdio: ["ignore", "pipe", "ignore"] });
    createInterface({ input: child.stdout }).on("line", onLine);
    return child;
  };
  const xev = lines("xev", ["-id", windowId, "-event", "property"], (line) => {
    const change = /\(WM_NAME\), time (\d+)/.exec(line);
    if (change !== null) times.push(Number(change[1]));
  });
  const xprop = lines("xprop", ["-spy", "-id", windowId, "WM_NAME"], (line) => values.push(/= "(.*)"$/.exec(line)?.[1] ?? ""));
  const stop = async () => {
    await stopChild(xev);
    await stopChild(xprop);
  };
  let timeOffset = 0;
  let valueOffset = 0;
  const count = () => Math.min(times.length - timeOffset, values.length - valueOffset);
  try {
    // The watchers attach after they start, and a title the shell sets as it starts (a login's
    // prompt) may come between: then again.
    for (let attempt = 1; ; attempt++) {
      if (attempt > 10) throw new Error("xev and xprop do not report the xterm's title, or it keeps changing");
      await sleep(300);
      const name = `bench-watched-${attempt}`;
      xdotool("set_window", "--name", name, windowId);
      const lined = () => times.length > 0 && values.at(-1) === name;
      if (!(await waitUntil(lined, 2_000))) continue;
      const before = times.length;
      await sleep(500);
      if (lined() && times.length === before) break;
    }
    timeOffset = times.length - 1;
    valueOffset = values.length - 1;
  } catch (error) {
    await stop();
    throw error;
  }
  return {
    count,
    // The X server's time of change `index`, in milliseconds.
    at: (index) => times[timeOffset + index],
    // The first change from `from` on to the value, or -1.
    find(from, value) {
      for (let index = from; index < count(); index++) if (values[valueOffset + index] === value) return index;
      return -1;
    },
    // The last change in [from, to) to the value, or -1.
    findLast(from, to, value) {
      for (let index = to - 1; index >= from; index--) if (values[valueOffset + index] === value) return index;
      return -1;
    },
    stop,
  };
}

let xtermCount = 0;

// An xterm of cols × rows running the shell of the kind given (through tmux when asked); answers
// { time(load), close() }.
async function openXterm(display, size, kind, { tmux }, sshd) {
  const dir = mkdtempSync(path.join(tmpdir(), "harbrek-bench-xterm-"));
  const home = path.join(dir, "home");
  mkdirSync(home);
  const env = { ...process.env, DISPLAY: display, HOME: home };
  const name = `harbrek-bench-${process.pid}-${++xtermCount}`;
  const shell = kind === "local" ? [process.env.SHELL ?? "/bin/bash"] : sshWords(sshd);
  const socket = `harbrek-bench-${process.pid}-${xtermCount}`;
  let inner = shell;
  if (tmux) {
    // The pane's title goes to xterm's; no status line, so that the pane has xterm's size.
    const config = path.join(dir, "tmux.conf");
    writeFileSync(config, "set -g set-titles on\nset -g set-titles-string '#T'\nset -g status off\n");
    inner = ["tmux", "-L", socket, "-f", config, "new-session", ...shell];
  }
  const xterm = spawn("xterm", ["-name", name, "-geometry", `${size.cols}x${size.rows}`, "-e", ...inner], { env, stdio: "ignore" });
  const xdotool = (...args) => execFileSync("xdotool", args, { env, encoding: "utf8" }).trim();
  let titles;
  let tmuxServer;
  try {
    const windowId = xdotool("search", "--sync", "--classname", `^${name}$`).split("\n")[0];
    titles = await watchTitles(env, windowId, xdotool);
    const nextEvent = async (from, value, timeoutMs) => {
      let found = -1;
      if (!(await waitUntil(() => (found = titles.find(from, value)) !== -1, timeoutMs))) {
        throw new Error(`xterm (${kind}${tmux ? ", tmux" : ""}) did not show the title ${value}`);
      }
      return found;
    };
    const typeLine = (text) => {
      xdotool("windowfocus", "--sync", windowId);
      xdotool("type", "--delay", "1", text);
      xdotool("key", "Return");
    };
    typeLine(SETUP);
    await nextEvent(1, READY_TITLE, 60_000);
    if (tmux) tmuxServer = Number(execFileSync("tmux", ["-L", socket, "display-message", "-p", "#{pid}"], { env, encoding: "utf8" }));
    return {
      async time(load) {
        const n = nextNumber++;
        const { start, end } = titlesOf(load, n);
        const mark = titles.count();
        typeLine(load.command(n));
        if (!load.interrupt) {
          const ended = await nextEvent(mark, end, 600_000);
          // The start's change is the last one before the end's; when both were read as the end's
          // value, the one before the end's.
          let started = titles.findLast(mark, ended, start);
          if (started === -1 && ended > mark) started = ended - 1;
          if (started === -1) throw new Error(`xterm showed no start title for ${load.key}`);
          return titles.at(ended) - titles.at(started);
        }
        await sleep(INTERRUPT_AFTER_MS);
        // xdotool names the window, then presses Ctrl+C: the name's change is the moment ^C is
        // typed, timed by the X server as the titles are.
        const interruptMark = titles.count();
        xdotool("set_window", "--name", `bench-interrupt-${n}`, windowId, "key", "ctrl+c");
        await waitUntil(() => titles.count() > interruptMark, 10_000);
        const ended = await nextEvent(interruptMark + 1, end, 60_000);
        return titles.at(ended) - titles.at(interruptMark);
      },
      async close() {
        await stopAll();
      },
    };
  } catch (error) {
    await stopAll();
    throw error;
  }

  async function stopAll() {
    await titles?.stop();
    await stopChild(xterm);
    if (tmuxServer !== undefined) {
      try {
        process.kill(tmuxServer, "SIGTERM");
      } catch {
        // ended with its last client
      }
    }
    rmSync(path.join(`/tmp/tmux-${process.getuid()}`, socket), { force: true });
    rmSync(dir, { recursive: true, force: true });
  }
}

// ---- One program with the renderer preference given.

async function startProgram(preference, sshd) {
  const { program, page, ui } = await startUi({ binary });
  let keyring;
  try {
    keyring = await startSecretService(program);
    const key = await ui.importClientKey(sshd, "bench");
    await ui.saveHosts(loopbackHost({ label: "bench-01", port: sshd.port, username: sshd.user, authMethod: "key", keyId: key.id }));
    if (preference !== "auto") await page.run((renderer) => window.__harbrekTest.terminalRenderer.prefer(renderer), preference);
    // Only lengths and titles are needed: the page keeps no copy of the output for the tests.
    await page.run(() => window.__harbrekTest.terminalOutput.keepBytes(false));
    const panes = [await openSshPane(page, ui, sshd), await openLocalPane(page)];
    for (const pane of panes) {
      await showTab(page, pane.tabId);
      pane.size = await preparePane(page, pane);
      pane.renderer = await page.run((id) => window.__harbrekTest.terminalRenderer.active(id), pane.sessionId);
    }
    const stop = async () => {
      await program.stop();
      await keyring.stop();
    };
    return { program, page, ui, panes, stop };
  } catch (error) {
    await program.stop();
    await keyring?.stop();
    throw error;
  }
}

// Every load, `rounds` times, in each pane (shown while it runs): times and memory peaks.
async function measurePanes(run) {
  const webProcess = webProcessPid();
  const result = { times: {}, peaks: {} };
  for (const load of loads) {
    for (const pane of run.panes) {
      await showTab(run.page, pane.tabId);
      const times = [];
      let peak = 0;
      for (let round = 0; round < rounds; round++) {
        const sampler = sampleMemory(webProcess);
        times.push(await timeInPane(run.page, pane, load));
        peak = Math.max(peak, await sampler.stop());
      }
      result.times[`${pane.kind}/${load.key}`] = median(times);
      result.peaks[`${pane.kind}/${load.key}`] = peak;
      console.error(`  ${pane.kind} pane, ${load.key}: ${times.map((ms) => ms.toFixed(0)).join(", ")} ms; peak ${peak.toFixed(0)} MB`);
    }
  }
  return result;
}

// xterm and tmux inside xterm, each with both shells: medians by "reference/kind/load".
async function measureReferences(display, size, sshd) {
  const times = {};
  for (const tmux of [false, true]) {
    for (const kind of ["ssh", "local"]) {
      const reference = tmux ? "tmux" : "xterm";
      const terminal = await openXterm(display, size, kind, { tmux }, sshd);
      try {
        for (const load of loads) {
          const samples = [];
          for (let round = 0; round < rounds; round++) samples.push(await terminal.time(load));
          times[`${reference}/${kind}/${load.key}`] = median(samples);
          console.error(`  ${reference}, ${kind} shell, ${load.key}: ${samples.map((ms) => ms.toFixed(0)).join(", ")} ms`);
        }
      } finally {
        await terminal.close();
      }
    }
  }
  return times;
}

// Four panes of one tab (the tab split into four, each with a local shell) all running
// `seq 1 2000000` at once: the time until the last has ended, and the memory peak.
async function measureFourPanes(run) {
  const { page } = run;
  await page.run(() => window.__harbrekTest.stores.tabs.getState().openLocalTab());
  const { tabId } = await activeSessions(page, 1);
  // A two-by-two grid: the first pane split beside itself, then each half split below itself.
  await page.run(async (tabId) => {
    const store = window.__harbrekTest.stores.tabs;
    const first = store.getState().tabs.find((tab) => tab.id === tabId).focusedPaneId;
    const split = async (paneId, direction) => {
      store.getState().setFocusedPane(tabId, paneId);
      const added = store.getState().splitFocusedPane(direction);
      await store.getState().bindLocalShellToPane(tabId, added);
      return added;
    };
    const right = await split(first, "vertical");
    await split(right, "horizontal");
    await split(first, "horizontal");
  }, tabId);
  const { ids } = await activeSessions(page, 4);
  const panes = ids.map((sessionId) => ({ kind: "local", sessionId }));
  const sizes = [];
  for (const pane of panes) sizes.push(await preparePane(page, pane));
  const webProcess = webProcessPid();
  const sampler = sampleMemory(webProcess);
  const numbers = panes.map(() => nextNumber++);
  const elapsed = await runLong(
    page,
    (ids, commands, ends) => {
      const { bridge, terminalOutput } = window.__harbrekTest;
      const ended = ends.map((end, index) => terminalOutput.nextTitle(ids[index], end));
      const start = performance.now();
      window.__benchPending = Promise.all(ids.map((id, index) => bridge.localPtyWrite(id, `${commands[index]}\r`)))
        .then(() => Promise.all(ended))
        .then((times) => Math.max(...times) - start);
    },
    ids,
    numbers.map((n) => loads[0].command(n)),
    numbers.map((n) => `bench-end-${n}`),
  );
  const peak = await sampler.stop();
  return { sizes, elapsed, peak };
}

// ---- The run.

const fmtSeconds = (ms) => (Number.isFinite(ms) ? `${(ms / 1000).toFixed(2)} s` : "—");
const fmtRatio = (value) => (Number.isFinite(value) ? value.toFixed(2) : "—");
const goals = {
  seq: { xterm: 1.0, tmux: 2.0 },
  line: { xterm: 1.5 },
  interrupt: { xterm: 1.5 },
};
const goalText = (load) => Object.entries(goals[load.key]).map(([reference, limit]) => `≤ ${limit.toFixed(1)}× ${reference}`).join(", ");

function printTable(runs, references, fourPanes) {
  const lines = [];
  const size = runs[0].panes[0].size;
  lines.push(
    `Pane ${size.cols}×${size.rows} (xterm and tmux at the same size); ${rounds} rounds, medians; ` +
      `${availableParallelism()} cores usable; load ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")} at the end`,
  );
  lines.push("");
  lines.push("| Load | xterm, ssh / local shell | tmux in xterm, ssh / local shell |");
  lines.push("|---|---|---|");
  for (const load of loads) {
    const ref = (reference) => ["ssh", "local"].map((kind) => fmtSeconds(references[`${reference}/${kind}/${load.key}`])).join(" / ");
    lines.push(`| ${load.name} | ${ref("xterm")} | ${ref("tmux")} |`);
  }
  for (const run of runs) {
    lines.push("");
    lines.push(`Renderer: ${run.label}`);
    lines.push("");
    lines.push("| Load | Pane | Time | ÷ xterm | ÷ tmux | Goal | local ÷ SSH (goal ≤ 1.2) | Memory peak |");
    lines.push("|---|---|---|---|---|---|---|---|");
    for (const load of loads) {
      for (const kind of ["ssh", "local"]) {
        const ours = run.result.times[`${kind}/${load.key}`];
        const xterm = references[`xterm/${kind}/${load.key}`];
        const tmux = references[`tmux/${kind}/${load.key}`];
        const localRatio = kind === "local" ? fmtRatio(ours / run.result.times[`ssh/${load.key}`]) : "";
        lines.push(
          `| ${load.name} | ${kind === "ssh" ? "SSH" : "local"} | ${fmtSeconds(ours)} | ${fmtRatio(ours / xterm)} | ${fmtRatio(ours / tmux)} | ` +
            `${goalText(load)} | ${localRatio} | ${run.result.peaks[`${kind}/${load.key}`].toFixed(0)} MB |`,
        );
      }
    }
  }
  if (fourPanes !== null) {
    lines.push("");
    lines.push(
      `Four panes (one tab split in four, local shells ${fourPanes.sizes.map((s) => `${s.cols}×${s.rows}`).join(", ")}, ${runs[0].label}), ` +
        `\`seq 1 2000000\` in each at once: ${fmtSeconds(fourPanes.elapsed)} until the last ended; web process peak ${fourPanes.peak.toFixed(0)} MB ` +
        "during and 3 s after (goal < 600 MB; one pane's goal < 400 MB)",
    );
  }
  console.log(lines.join("\n"));
}

for (const tool of ["xterm", "tmux", "xdotool", "xprop", "xev", "stdbuf"]) {
  try {
    execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" });
  } catch {
    throw new Error(`${tool} is missing (scripts/install-deps.sh installs it)`);
  }
}
const sshd = await startSshd();
try {
  const runs = [];
  let references = {};
  let fourPanes = null;
  // The renderer the program chooses, then the other one, each in a fresh program.
  let chosen;
  for (const preference of quick ? ["auto"] : ["auto", "other"]) {
    const renderer = preference === "auto" ? "auto" : chosen === "webgl" ? "dom" : "webgl";
    console.error(`program with the renderer preference ${renderer}`);
    const run = await startProgram(renderer, sshd);
    try {
      const drawnBy = [...new Set(run.panes.map((pane) => pane.renderer))].join(", ");
      if (preference === "auto") chosen = run.panes[0].renderer;
      else if (drawnBy !== renderer) throw new Error(`the panes are drawn by ${drawnBy}, not ${renderer}`);
      run.label = preference === "auto" ? `${drawnBy} (the program's choice)` : `${drawnBy} (pinned)`;
      run.result = await measurePanes(run);
      if (preference === "auto" && !quick) {
        console.error("xterm and tmux in xterm, on the same display");
        references = await measureReferences(run.program.display, run.panes[0].size, sshd);
        console.error("four panes");
        fourPanes = await measureFourPanes(run);
      }
      runs.push(run);
    } finally {
      await run.stop();
    }
  }
  if (!quick) printTable(runs, references, fourPanes);
} finally {
  await sshd.stop();
}
