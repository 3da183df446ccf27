// Real peers for the end-to-end tests: an OpenSSH server on 127.0.0.1 with its own host key and the
// test user (an authorized ed25519 key and a password), and a private Secret Service (gnome-keyring)
// on the running program's session bus. Every process started here is stopped by pid.
import { execFile, execFileSync, spawn } from "node:child_process";
import { chmodSync, closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { freePort, hasExited, keptLogFile, stopChild, waitUntil } from "./webdriver.mjs";

// The login every test server accepts; created once per machine, under a lock shared with the C++
// test fixtures (useradd fails while another process holds /etc/passwd).
export const sshUser = "harbrektest";
export const sshPassword = "harbrek-test-password";
const userLock = "/tmp/harbrek-test-user.lock";
const startTimeoutMs = 20_000;

// Spawns a peer with its output appended to the run's kept log of that name, or dropped when the
// run keeps no logs.
function spawnLogged(name, command, args, { env = process.env, stdin = "ignore" } = {}) {
  const logFile = keptLogFile(name);
  const logFd = logFile === undefined ? "ignore" : openSync(logFile, "a");
  try {
    const child = spawn(command, args, { env, stdio: [stdin, logFd, logFd] });
    child.on("error", () => {});
    return child;
  } finally {
    if (logFd !== "ignore") closeSync(logFd);
  }
}

function ensureUser() {
  const script =
    `id ${sshUser} >/dev/null 2>&1 || useradd -m -s /bin/bash ${sshUser}; ` +
    `echo '${sshUser}:${sshPassword}' | chpasswd; mkdir -p /run/sshd`;
  execFileSync("flock", [userLock, "sh", "-c", script], { stdio: "ignore" });
}

function acceptsConnections(port) {
  return new Promise((resolve) => {
    const socket = connect({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

// Parent pid of a process, or -1 when it is gone (or a zombie).
function parentOf(pid) {
  let stat;
  try {
    stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  } catch {
    return -1;
  }
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return fields[0] === "Z" ? -1 : Number(fields[1]);
}

// Every living descendant of a process.
// What curl fetches from the loopback port, or null when it could not fetch it in time.
export function curl(port, maxSeconds = 5) {
  return new Promise((resolve) => {
    execFile("curl", ["-sS", "--max-time", String(maxSeconds), `127.0.0.1:${port}`], { encoding: "utf8" }, (error, stdout) =>
      resolve(error === null ? stdout : null),
    );
  });
}

export function descendantsOf(root) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (/^\d+$/.test(name)) parents.set(Number(name), parentOf(Number(name)));
  }
  const found = [root];
  for (let index = 0; index < found.length; index++) {
    for (const [pid, parent] of parents) if (parent === found[index]) found.push(pid);
  }
  return found.slice(1);
}

function keyFingerprint(publicKeyFile) {
  // "256 SHA256:… comment (ED25519)"
  return execFileSync("ssh-keygen", ["-lf", publicKeyFile], { encoding: "utf8" }).split(" ")[1];
}

// The server: port, user, password, the client key file (clientKey) and fingerprint(), the host
// key's fingerprint as ssh-keygen prints it; connectionPids(); restartWithNewHostKey(); stop().
export async function startSshd() {
  ensureUser();
  const dir = mkdtempSync(path.join(tmpdir(), "harbrek-e2e-sshd-"));
  chmodSync(dir, 0o755);
  const authDir = path.join(dir, "auth");
  mkdirSync(authDir, { mode: 0o755 });
  chmodSync(authDir, 0o755);
  const hostKey = path.join(dir, "host_ed25519");
  const logFile = keptLogFile("sshd") ?? path.join(dir, "sshd.log");
  const clientKey = path.join(dir, "client_ed25519");
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-C", "harbrek-e2e-client", "-f", clientKey]);
  writeFileSync(path.join(authDir, `authorized_keys_${sshUser}`), readFileSync(`${clientKey}.pub`));
  const makeHostKey = () => {
    rmSync(hostKey, { force: true });
    rmSync(`${hostKey}.pub`, { force: true });
    execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", hostKey]);
  };
  makeHostKey();
  const port = await freePort();
  writeFileSync(
    path.join(dir, "sshd_config"),
    [
      `Port ${port}`,
      "ListenAddress 127.0.0.1",
      `HostKey ${hostKey}`,
      `PidFile ${path.join(dir, "sshd.pid")}`,
      `AuthorizedKeysFile ${authDir}/authorized_keys_%u`,
      "StrictModes no",
      "UsePAM no",
      "PasswordAuthentication yes",
      "PubkeyAuthentication yes",
      "KbdInteractiveAuthentication no",
      "Subsystem sftp internal-sftp",
      "LogLevel VERBOSE",
      "",
    ].join("\n"),
  );

  let server;
  const start = async () => {
    server = spawn("/usr/sbin/sshd", ["-f", path.join(dir, "sshd_config"), "-D", "-E", logFile], { stdio: "ignore" });
    server.on("error", () => {});
    const up = await waitUntil(async () => hasExited(server) || (await acceptsConnections(port)), startTimeoutMs);
    if (!up || hasExited(server)) throw new Error(`the test sshd did not start:\n${readFileSync(logFile, "utf8").slice(-2000)}`);
  };
  const stopServer = async () => {
    if (server === undefined) return;
    for (const pid of descendantsOf(server.pid)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // gone meanwhile
      }
    }
    await stopChild(server);
    server = undefined;
  };
  await start();

  return {
    port,
    user: sshUser,
    password: sshPassword,
    clientKey,
    hostKeyFingerprint: () => keyFingerprint(`${hostKey}.pub`),
    clientKeyFingerprint: () => keyFingerprint(`${clientKey}.pub`),
    // The processes serving connections: everything below the listening server.
    connectionPids: () => (server === undefined ? [] : descendantsOf(server.pid)),
    async restartWithNewHostKey() {
      await stopServer();
      makeHostKey();
      await start();
    },
    async stop() {
      await stopServer();
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The running program's session bus: webdriver.mjs starts it listening in the program's temporary
// folder (the parent of its home), so its socket is the one "dbus-…" socket there.
function busAddressOf(program) {
  const root = path.dirname(path.dirname(program.downloadDir));
  const socket = readdirSync(root).find((name) => name.startsWith("dbus-") && statSync(path.join(root, name)).isSocket());
  if (socket === undefined) throw new Error(`no session bus socket in ${root}`);
  return `unix:path=${path.join(root, socket)}`;
}

// gnome-keyring's Secret Service, its login keyring created and unlocked with a password of the
// test's own, on the program's bus. Answers { lookup(service, username), stop() }.
export async function startSecretService(program) {
  const dir = mkdtempSync(path.join(tmpdir(), "harbrek-e2e-keyring-"));
  const runtime = path.join(dir, "runtime");
  mkdirSync(runtime, { mode: 0o700 });
  chmodSync(runtime, 0o700);
  const env = {
    ...process.env,
    DBUS_SESSION_BUS_ADDRESS: busAddressOf(program),
    XDG_DATA_HOME: path.join(dir, "data"),
    XDG_RUNTIME_DIR: runtime,
  };
  const daemon = spawnLogged("gnome-keyring", "gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env,
    stdin: "pipe",
  });
  daemon.stdin.end("harbrek-e2e");
  const owned = () => {
    try {
      const reply = execFileSync(
        "dbus-send",
        ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
        { env, encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] },
      );
      return reply.includes("true");
    } catch {
      return false;
    }
  };
  if (!(await waitUntil(() => hasExited(daemon) || owned(), startTimeoutMs)) || hasExited(daemon)) {
    await stopChild(daemon);
    throw new Error("gnome-keyring-daemon did not take the Secret Service name");
  }
  return {
    lookup(service, username) {
      try {
        return execFileSync("secret-tool", ["lookup", "service", service, "username", username], {
          env,
          encoding: "utf8",
          stdio: ["ignore", "pipe", "ignore"],
        });
      } catch {
        return null;
      }
    },
    async stop() {
      await stopChild(daemon);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// Debian's pyftpdlib on 127.0.0.1 serving a fresh folder (root) to one login with write access.
// Answers { port, user, password, root, stop() }.
export async function startFtpServer() {
  const root = mkdtempSync(path.join(tmpdir(), "harbrek-e2e-ftp-"));
  const user = "harbrekftp";
  const password = "harbrek-ftp-password";
  const port = await freePort();
  const server = spawnLogged(
    "ftp",
    "/usr/bin/python3",
    ["-m", "pyftpdlib", "-i", "127.0.0.1", "-p", String(port), "-d", root, "-u", user, "-P", password, "-w"],
  );
  const up = await waitUntil(async () => hasExited(server) || (await acceptsConnections(port)), startTimeoutMs);
  if (!up || hasExited(server)) {
    rmSync(root, { recursive: true, force: true });
    throw new Error("pyftpdlib did not start");
  }
  return {
    port,
    user,
    password,
    root,
    async stop() {
      await stopChild(server);
      rmSync(root, { recursive: true, force: true });
    },
  };
}
