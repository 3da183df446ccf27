// Runs harbrek-terminal-test on a private Xvfb server and drives its main window through
// WebKitWebDriver, with a small WebDriver client. Every process started here is stopped by pid.
//
// The program is started here, not by the driver: WebKitWebDriver would pick the program's
// inspector port itself and let it go before the program binds it, so two tests starting at the
// same moment can end up on one program. Here the test picks the port, checks that its own
// program listens on it, and points the driver at it (--target).
import { spawn } from "node:child_process";
import { once } from "node:events";
import {
  chmodSync,
  closeSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

// The first WebKit start on a loaded machine (a whole ctest -j run) takes several seconds.
const startTimeoutMs = 60_000;
const stopTimeoutMs = 5_000;
const pollMs = 50;
// Another process may take a port between our pick and the bind: pick again this many times.
const portAttempts = 5;
// The default of 30 s is too short for the benchmark's larger rounds.
const scriptTimeoutMs = 120_000;

// harbrek-terminal-test, as ctest names it.
function testBinaryFromEnvironment() {
  const binary = process.env.HARBREK_TEST_BINARY;
  if (binary === undefined || !path.isAbsolute(binary)) {
    throw new Error("HARBREK_TEST_BINARY must hold the absolute path of harbrek-terminal-test (ctest sets it)");
  }
  return binary;
}

export async function waitUntil(predicate, timeoutMs) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (await predicate()) return true;
    await sleep(pollMs);
  }
  return predicate();
}

export { sleep };

// The folder run_test.mjs keeps this run's logs in, or undefined when the file runs on its own (then
// each log stays in its process's temporary folder and goes with it).
const runLogDir = process.env.HARBREK_TEST_RUN_DIR;
const keptLogs = new Map();

// A fresh file in the run's log folder for the named process: "<name>.log", then "<name>-2.log" for
// the second one started in this run, and so on; undefined when the run keeps no logs.
export function keptLogFile(name) {
  if (runLogDir === undefined) return undefined;
  const count = (keptLogs.get(name) ?? 0) + 1;
  keptLogs.set(name, count);
  return path.join(runLogDir, count === 1 ? `${name}.log` : `${name}-${count}.log`);
}

// The parent-death signal stops the child even when this process is killed without cleaning up.
function spawnOwned(command, args, options) {
  const child = spawn("setpriv", ["--pdeathsig", "TERM", "--", command, ...args], options);
  child.on("error", () => {});
  return child;
}

export const hasExited = (child) => child.exitCode !== null || child.signalCode !== null;

// SIGTERM, then SIGKILL when the process is still there after the grace period.
export async function stopChild(child) {
  if (child === undefined || hasExited(child)) return;
  const exited = once(child, "exit");
  child.kill("SIGTERM");
  if (await Promise.race([exited.then(() => true), sleep(stopTimeoutMs).then(() => false)])) return;
  child.kill("SIGKILL");
  await Promise.race([exited, sleep(stopTimeoutMs)]);
}

// A TCP port on 127.0.0.1 that nothing listens on at the moment of asking.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The inodes of the sockets listening on a TCP port of this machine.
function listeningSockets(port) {
  const inodes = new Set();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let text;
    try {
      text = readFileSync(table, "utf8");
    } catch {
      continue;
    }
    for (const line of text.split("\n").slice(1)) {
      const fields = line.trim().split(/\s+/);
      const listening = fields[3] === "0A";
      if (listening && parseInt(fields[1].split(":").pop(), 16) === port) inodes.add(fields[9]);
    }
  }
  return inodes;
}

// Who listens on the port: "us" (the process pid), "other", or "none".
function portOwner(port, pid) {
  const sockets = listeningSockets(port);
  if (sockets.size === 0) return "none";
  let descriptors = [];
  try {
    descriptors = readdirSync(`/proc/${pid}/fd`);
  } catch {
    return "other";
  }
  for (const descriptor of descriptors) {
    try {
      const target = readlinkSync(`/proc/${pid}/fd/${descriptor}`);
      if (sockets.has(target.slice("socket:[".length, -1))) return "us";
    } catch {
      // closed meanwhile
    }
  }
  return "other";
}

// Starts a process that will listen on a port we pick, until it is the one listening there.
async function startListening(name, start) {
  for (let attempt = 0; attempt < portAttempts; attempt++) {
    const port = await freePort();
    const child = start(port);
    let owner = "none";
    await waitUntil(() => hasExited(child) || (owner = portOwner(port, child.pid)) !== "none", startTimeoutMs);
    if (owner === "us") return { process: child, port };
    await stopChild(child);
    if (owner === "none" && !hasExited(child)) throw new Error(`${name} did not listen on port ${port} in time`);
  }
  throw new Error(`${name} did not start: its port was taken ${portAttempts} times, or it exited`);
}

// Starts a server that writes one line to fd 3 once it is ready, and waits for that line.
async function startReporting(command, args, logFd, failure) {
  const child = spawnOwned(command, args, { stdio: ["ignore", logFd, logFd, "pipe"] });
  let reported = "";
  child.stdio[3].on("data", (chunk) => (reported += chunk));
  const ready = await waitUntil(() => reported.endsWith("\n") || hasExited(child), startTimeoutMs);
  child.stdio[3].destroy();
  if (!ready || hasExited(child)) {
    await stopChild(child);
    throw new Error(failure);
  }
  return { process: child, line: reported.trim() };
}

// Xvfb chooses a free display number itself and reports it once it accepts connections.
async function startXvfb(logFd) {
  const xvfb = await startReporting(
    "Xvfb",
    ["-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
    logFd,
    "Xvfb did not start (is the xvfb package installed?)",
  );
  return { process: xvfb.process, display: `:${xvfb.line}` };
}

// A session bus of our own: the program neither reaches the desktop's bus nor autolaunches one
// that outlives the test. It activates no services, so it starts no processes either.
const busConfiguration = (socketDir) => `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=${socketDir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;

async function startSessionBus(root, logFd) {
  const configFile = path.join(root, "session-bus.conf");
  writeFileSync(configFile, busConfiguration(root));
  const bus = await startReporting(
    "dbus-daemon",
    [`--config-file=${configFile}`, "--nofork", "--print-address=3"],
    logFd,
    "dbus-daemon did not start (is the dbus package installed?)",
  );
  return { process: bus.process, address: bus.line };
}

export class WebDriverError extends Error {}

async function request(base, method, route, body) {
  const response = await fetch(base + route, {
    method,
    headers: { "content-type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await response.text();
  let answer;
  try {
    answer = JSON.parse(text);
  } catch {
    throw new WebDriverError(`${method} ${route}: HTTP ${response.status} ${text.slice(0, 300)}`);
  }
  if (!response.ok) {
    throw new WebDriverError(`${method} ${route}: ${JSON.stringify(answer.value ?? answer).slice(0, 500)}`);
  }
  return answer.value;
}

// One WebDriver session on the program's main window.
export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async create(base) {
    const value = await request(base, "POST", "/session", { capabilities: { alwaysMatch: {} } });
    const session = new Session(base, value.sessionId);
    await session.command("POST", "/timeouts", { script: scriptTimeoutMs });
    return session;
  }

  command(method, route, body) {
    return request(this.base, method, `/session/${this.id}${route}`, body);
  }

  // Runs fn(...args) in the page and returns its (awaited) result; an exception thrown in the page
  // becomes an exception here. fn must be self-contained: it is sent as source text.
  async run(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      const args = Array.prototype.slice.call(arguments, 0, -1);
      Promise.resolve().then(() => (${fn.toString()})(...args)).then(
        (value) => done({ ok: value === undefined ? null : value }),
        (error) => done({ thrown: String(error && error.stack ? error.message + "\\n" + error.stack : error) }));`;
    const outcome = await this.command("POST", "/execute/async", { script, args });
    if (outcome !== null && typeof outcome === "object" && "thrown" in outcome) {
      throw new Error(`in the page: ${outcome.thrown}`);
    }
    return outcome.ok;
  }

  url() {
    return this.command("GET", "/url");
  }

  windowHandles() {
    return this.command("GET", "/window/handles");
  }

  setWindowRect(rect) {
    return this.command("POST", "/window/rect", rect);
  }

  async click(cssSelector) {
    const element = await this.command("POST", "/element", { using: "css selector", value: cssSelector });
    return this.command("POST", `/element/${Object.values(element)[0]}/click`, {});
  }

  delete() {
    return request(this.base, "DELETE", `/session/${this.id}`);
  }
}

function waitForLoad(session) {
  return session.run(
    () =>
      new Promise((resolve) => {
        if (document.readyState === "complete") resolve();
        else window.addEventListener("load", () => resolve(), { once: true });
      }),
  );
}

// The page shows its welcome dialog until local storage says it was seen: tests that do not check
// it store that and reload, so none meets the dialog by accident.
const onboardingKey = "harbrek.onboarding.v1";
const onboardingSeen = JSON.stringify({ seen: true });

async function markWelcomeSeen(session) {
  const alreadySeen = await session.run(
    (key, value) => {
      if (localStorage.getItem(key) === value) return true;
      localStorage.setItem(key, value);
      return false;
    },
    onboardingKey,
    onboardingSeen,
  );
  if (alreadySeen) return;
  await session.command("POST", "/refresh", {});
  await waitForLoad(session);
}

// A fake xdg-open first on PATH: one line per call, "xdg-open" and its arguments separated by tabs.
function installRecordingOpener(binDir, logFile) {
  const quoted = `'${logFile.replaceAll("'", "'\\''")}'`;
  writeFileSync(
    path.join(binDir, "xdg-open"),
    `#!/bin/sh\n{ printf 'xdg-open'; for argument in "$@"; do printf '\\t%s' "$argument"; done; printf '\\n'; } >> ${quoted}\n`,
  );
  chmodSync(path.join(binDir, "xdg-open"), 0o755);
}

// The running program in a temporary folder of its own:
//   session: the WebDriver session on its main window; display: its X display
//   downloadDir: the folder named as the user's download folder (user-dirs.dirs)
//   openedLinks(): what the program asked xdg-open to open, one array of arguments per call
//   log(): what the program and its helpers have written to their output so far
//   installTarget: a file holding "old program\n" at start, in a folder of its own: the one an
//     update replaces, unless `environment` gives the program another as HARBREK_TEST_INSTALL_TARGET
//   stop(): ends the session and stops the program, the driver, the bus and Xvfb
// `environment` adds variables to the program's environment (for example HARBREK_LOG).
// The page is handed over with its welcome dialog marked as seen (and reloaded for that), after
// every start and restart, unless `showWelcome` is set.
export async function launchProgram({ binary = testBinaryFromEnvironment(), environment = {}, showWelcome = false } = {}) {
  const root = mkdtempSync(path.join(tmpdir(), "harbrek-e2e-"));
  const home = path.join(root, "home");
  const configHome = path.join(home, "config");
  const binDir = path.join(root, "bin");
  const installDir = path.join(root, "install");
  for (const dir of [home, configHome, binDir, installDir]) mkdirSync(dir, { recursive: true });
  const installTarget = path.join(installDir, "harbrek-terminal");
  writeFileSync(installTarget, "old program\n");
  chmodSync(installTarget, 0o755);
  writeFileSync(path.join(configHome, "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/Incoming"\n');
  const openedLog = path.join(root, "xdg-open.log");
  installRecordingOpener(binDir, openedLog);
  const logFile = keptLogFile("program") ?? path.join(root, "output.log");
  const logFd = openSync(logFile, "a");

  const started = [];
  const program = {
    display: undefined,
    session: undefined,
    downloadDir: path.join(home, "Incoming"),
    installTarget,
    openedLinks() {
      let text = "";
      try {
        text = readFileSync(openedLog, "utf8");
      } catch {
        return [];
      }
      return text.split("\n").filter((line) => line !== "").map((line) => line.split("\t").slice(1));
    },
    log() {
      return readFileSync(logFile, "utf8");
    },
    async stop() {
      await program.session?.delete().catch(() => {});
      program.session = undefined;
      // Last started, first stopped: the program before its display and its bus.
      for (const child of started.reverse()) {
        if (child.stopAll) await child.stopAll();
        else await stopChild(child);
      }
      closeSync(logFd);
      rmSync(root, { recursive: true, force: true });
    },
  };

  try {
    const xvfb = await startXvfb(logFd);
    started.push(xvfb.process);
    const bus = await startSessionBus(root, logFd);
    started.push(bus.process);
    const env = {
      ...process.env,
      DISPLAY: xvfb.display,
      HOME: home,
      XDG_CONFIG_HOME: configHome,
      XDG_DATA_HOME: path.join(home, "data"),
      XDG_CACHE_HOME: path.join(home, "cache"),
      DBUS_SESSION_BUS_ADDRESS: bus.address,
      PATH: `${binDir}:${process.env.PATH}`,
      // No accessibility bus in the test environment.
      NO_AT_BRIDGE: "1",
    };
    delete env.WAYLAND_DISPLAY;

    // The program and its driver; restart() stops both and starts them again on the same data.
    let running = [];
    const startProgram = async () => {
      const app = await startListening("harbrek-terminal-test", (port) =>
        spawnOwned(binary, [], {
          env: {
            ...env,
            // On a loaded machine the kernel has left a test sshd's process for a new connection
            // runnable but never run for seconds (one waited 4 s for its first run; connects then
            // took the whole 8 s limit with the server's answer not yet sent): connects wait up
            // to 30 s here unless a test sets its own limit.
            HARBREK_SSH_CONNECT_TIMEOUT: "30",
            HARBREK_TEST_INSTALL_TARGET: installTarget,
            ...environment,
            HARBREK_AUTOMATION: "1",
            WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${port}`,
          },
          stdio: ["ignore", logFd, logFd],
        }),
      );
      running.push(app.process);
      const driver = await startListening("WebKitWebDriver", (port) =>
        spawnOwned("WebKitWebDriver", [`--port=${port}`, `--target=127.0.0.1:${app.port}`], {
          env,
          stdio: ["ignore", logFd, logFd],
        }),
      );
      running.push(driver.process);
      program.session = await Session.create(`http://127.0.0.1:${driver.port}`);
      await waitForLoad(program.session);
      if (!showWelcome) await markWelcomeSeen(program.session);
    };
    program.restart = async () => {
      await program.session?.delete().catch(() => {});
      program.session = undefined;
      for (const child of running.reverse()) await stopChild(child);
      running = [];
      await startProgram();
    };
    // The program is stopped before the display and the bus it runs on.
    started.push({ stopAll: async () => { for (const child of running.reverse()) await stopChild(child); } });

    program.display = xvfb.display;
    await startProgram();
    return program;
  } catch (error) {
    const output = readFileSync(logFile, "utf8");
    await program.stop();
    error.message += `\n--- output of the program and its helpers ---\n${output.slice(-4000)}`;
    throw error;
  }
}
