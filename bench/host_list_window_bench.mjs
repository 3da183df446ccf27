// The sidebar's host list at 10,000 hosts in the real window: a catalogue of 10,000 hosts (20
// groups, two tags each, every third one with a last-connected time) created through harbrek-driver
// on a data folder the program then starts on. Measured in the page: the time from the page's
// navigation start until the first host rows are drawn (after a reload, with the catalogue read
// from the backend), and, while a filter text is typed key by key into "Search hosts" and then
// erased key by key, the longest gap between animation frames and the time each keystroke takes
// from its key press (on the X display, as a keyboard's) to the frame that shows its result; then the longest frame while the list is
// scrolled from top to bottom. Run by hand (README.md):
//
//   node bench/host_list_window_bench.mjs build/tests/e2e/harbrek-terminal-test build/src/driver/harbrek-driver [rounds, default 3]
//
// Creating the catalogue takes minutes; with HARBREK_BENCH_CATALOGUE=<folder> it is made once in
// that folder and copied from there by later runs.
import { execFileSync, spawn } from "node:child_process";
import { cpSync, existsSync, mkdtempSync, rmSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { startUi } from "../tests/e2e/ui_actions.mjs";
import { sleep } from "../tests/e2e/webdriver.mjs";

const binary = path.resolve(process.argv[2] ?? "build/tests/e2e/harbrek-terminal-test");
const driverBinary = path.resolve(process.argv[3] ?? "build/src/driver/harbrek-driver");
const rounds = Number(process.argv[4] ?? 3);
const HOSTS = 10_000;
const GROUPS = 20;
// Typed, then erased: the first keys keep every host (all labels hold "host"), the last few narrow
// the list down to one.
const QUERY = "host-04217";
// A person's typing pace.
const KEY_GAP_MS = 120;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// ---- The catalogue, through the driver's command path.

function startDriver(data) {
  const child = spawn(driverBinary, [], {
    env: { ...process.env, XDG_DATA_HOME: data, HOME: data },
    stdio: ["pipe", "pipe", "ignore"],
  });
  const waiting = new Map();
  let nextId = 0;
  createInterface({ input: child.stdout }).on("line", (line) => {
    if (!line.startsWith('{"id":')) return;
    const answer = JSON.parse(line);
    const settle = waiting.get(answer.id);
    waiting.delete(answer.id);
    if ("ok" in answer) settle.resolve(answer.ok);
    else settle.reject(new Error(`${settle.cmd}: ${JSON.stringify(answer.err)}`));
  });
  return {
    call(cmd, args) {
      const id = ++nextId;
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject, cmd });
        child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      });
    },
    // Every request, at most `depth` ahead of the answers.
    async pipelined(requests, depth = 500) {
      const answers = [];
      for (let i = 0; i < requests.length; i += depth) {
        answers.push(...(await Promise.all(requests.slice(i, i + depth).map(([cmd, args]) => this.call(cmd, args)))));
      }
      return answers;
    },
    stop() {
      child.stdin.end(`${JSON.stringify({ cmd: "__exit" })}\n`);
      return new Promise((resolve) => child.once("exit", resolve));
    },
  };
}

async function createCatalogue(data) {
  const driver = startDriver(data);
  try {
    const started = performance.now();
    const groups = [];
    for (let g = 0; g < GROUPS; g++) groups.push((await driver.call("groups_create", { input: { name: `group ${g}` } })).id);
    const creates = [];
    for (let i = 0; i < HOSTS; i++) {
      const input = {
        label: `host-${String(i).padStart(5, "0")}`,
        address: `10.0.${Math.floor(i / 256)}.${i % 256}`,
        port: 22,
        username: "ops",
        groupId: groups[i % GROUPS],
        tags: [i % 2 ? "prod" : "staging", `rack${i % 7}`],
        authMethod: "password",
      };
      creates.push(["hosts_create", { input }]);
    }
    const hosts = await driver.pipelined(creates);
    await driver.pipelined(hosts.filter((_, i) => i % 3 === 0).map((host) => ["hosts_touch", { id: host.id }]));
    console.error(`created ${HOSTS} hosts in ${GROUPS} groups through the driver in ${((performance.now() - started) / 1000).toFixed(1)} s`);
  } finally {
    await driver.stop();
  }
}

// ---- In the page.

// Reloads the page and answers the milliseconds from its navigation start until the first host
// rows are drawn.
async function timeListDrawn(page) {
  await page.session.command("POST", "/refresh", {});
  return page.waitFor("the host rows", () => {
    if (window.__benchDrawn === undefined) {
      window.__benchDrawn = null;
      const watch = () => {
        if (document.querySelector(".host-item") !== null) {
          // The frame that shows them.
          requestAnimationFrame(() => setTimeout(() => (window.__benchDrawn = performance.now()), 0));
        } else requestAnimationFrame(watch);
      };
      watch();
    }
    return window.__benchDrawn;
  });
}

// Starts recording animation frames and the keystroke latencies (key press to the frame after it).
function startRecording(page) {
  return page.run(() => {
    const record = { frames: [], keys: [], running: true };
    window.__benchRecord = record;
    const frame = (time) => {
      record.frames.push(time);
      if (record.running) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
    record.onKey = (event) => {
      // Taken as the page receives it: a key from the X display carries a time stamp of its own clock.
      const pressed = performance.now();
      requestAnimationFrame(() => setTimeout(() => record.keys.push(performance.now() - pressed), 0));
    };
    window.addEventListener("keydown", record.onKey, true);
  });
}

function stopRecording(page) {
  return page.run(async () => {
    const record = window.__benchRecord;
    await new Promise((resolve) => setTimeout(resolve, 300));
    record.running = false;
    window.removeEventListener("keydown", record.onKey, true);
    let longest = 0;
    for (let i = 1; i < record.frames.length; i++) longest = Math.max(longest, record.frames[i] - record.frames[i - 1]);
    return { longestFrame: longest, keys: record.keys };
  });
}

const searchField = "//input[@aria-label='Search hosts']";

// The keys are pressed on the X display with xdotool, as a person's keyboard would: WebDriver's
// element commands run their own checks in the page for every key, which alone made frames of
// 35–41 ms with an empty list.
async function measureFiltering(page, program) {
  const env = { ...process.env, DISPLAY: program.display };
  const xdotool = (...args) => execFileSync("xdotool", args, { env, encoding: "utf8" }).trim();
  const field = await page.find(searchField);
  await page.session.command("POST", `/element/${field}/click`, {});
  const window = xdotool("search", "--onlyvisible", "--name", "Harbrek Terminal").split("\n")[0];
  xdotool("windowfocus", "--sync", window);
  await startRecording(page);
  for (const character of QUERY) {
    xdotool("type", "--delay", "0", character);
    await sleep(KEY_GAP_MS);
  }
  const matches = await page.run(() => document.querySelector(".filter-count")?.textContent ?? null);
  for (let i = 0; i < QUERY.length; i++) {
    xdotool("key", "BackSpace");
    await sleep(KEY_GAP_MS);
  }
  const figures = await stopRecording(page);
  const left = await page.run(() => document.querySelector(".search-input").value);
  if (left !== "" || matches !== "1 match · Manual") throw new Error(`filtering went wrong: ${JSON.stringify({ left, matches })}`);
  return figures;
}

// Scrolls the sidebar from the top to the bottom in steps of 400 px, one per frame; answers the
// longest frame and the label of the last host drawn at the bottom.
function measureScrolling(page) {
  return page.run(async () => {
    const body = document.querySelector(".sidebar-body");
    body.scrollTop = 0;
    const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
    let previous = await frame();
    let longest = 0;
    while (body.scrollTop + body.clientHeight < body.scrollHeight - 1) {
      body.scrollTop += 400;
      const now = await frame();
      longest = Math.max(longest, now - previous);
      previous = now;
    }
    await frame();
    const labels = [...document.querySelectorAll(".host-item strong")].map((node) => node.textContent);
    const last = labels[labels.length - 1];
    body.scrollTop = 0;
    return { longestFrame: longest, last };
  });
}

// ---- The run.

const f = (ms) => `${ms.toFixed(0)} ms`;

async function main() {
  const root = mkdtempSync(path.join(tmpdir(), "harbrek-host-bench-"));
  const data = path.join(root, "data");
  let program;
  try {
    const cached = process.env.HARBREK_BENCH_CATALOGUE;
    if (cached === undefined) await createCatalogue(data);
    else {
      if (!existsSync(cached)) await createCatalogue(cached);
      cpSync(cached, data, { recursive: true });
    }
    const started = await startUi({ binary, environment: { XDG_DATA_HOME: data } });
    program = started.program;
    const { page } = started;
    const count = await page.waitFor("the catalogue", () => {
      const state = window.__harbrekTest.stores.hosts.getState();
      return state.status === "ready" && state.hosts.length;
    });
    if (count !== HOSTS) throw new Error(`the page holds ${count} hosts`);
    await page.session.command("POST", "/window/rect", { width: 1280, height: 800 });

    const drawn = [];
    const filtering = [];
    const scrolling = [];
    for (let round = 0; round < rounds; round++) {
      drawn.push(await timeListDrawn(page));
      await page.waitFor("the catalogue", () => window.__harbrekTest.stores.hosts.getState().status === "ready");
      await sleep(500);
      filtering.push(await measureFiltering(page, program));
      scrolling.push(await measureScrolling(page));
      const keys = filtering[round].keys;
      console.error(
        `  round ${round + 1}: drawn ${f(drawn[round])}; filtering: longest frame ${f(filtering[round].longestFrame)}, ` +
          `keystroke median ${f(median(keys))}, max ${f(Math.max(...keys))} (${keys.length} keys); ` +
          `scrolling: longest frame ${f(scrolling[round].longestFrame)}, last row ${scrolling[round].last}`,
      );
      console.error(`    each key press to its frame: ${keys.map((ms) => ms.toFixed(0)).join(" ")} ms`);
    }
    const allKeys = filtering.flatMap((entry) => entry.keys);
    console.log(`host list at ${HOSTS} hosts in ${GROUPS} groups, ${rounds} rounds, ${availableParallelism()} cores available`);
    console.log(`  page start to host rows drawn (median):        ${f(median(drawn))}`);
    console.log(`  filtering, longest frame (worst round):        ${f(Math.max(...filtering.map((entry) => entry.longestFrame)))}`);
    console.log(`  filtering, key press to its frame (median):    ${f(median(allKeys))}`);
    console.log(`  filtering, key press to its frame (max):       ${f(Math.max(...allKeys))}`);
    console.log(`  scrolling top to bottom, longest frame:        ${f(Math.max(...scrolling.map((entry) => entry.longestFrame)))}`);
  } finally {
    await program?.stop();
    rmSync(root, { recursive: true, force: true });
  }
}

await main();
