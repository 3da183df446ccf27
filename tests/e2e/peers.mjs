// Real peers for the end-to-end tests: an OpenSSH server on 127.0.0.1 with its own host key and the
// test user (an authorized ed25519 key and a password), an ssh-agent holding that key, a private
// Secret Service (gnome-keyring) on the running program's session bus, an FTP server, a scripted AI
// provider and an update server.
// Every process started here is stopped by pid.
import { execFile, execFileSync, spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import {
  appendFileSync,
  chmodSync,
  closeSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  openSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  writeFileSync,
} from "node:fs";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { freePort, hasExited, keptLogFile, sleep, stopChild, waitUntil } from "./webdriver.mjs";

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

// What ssh-add answers: its exit status and its error output.
function sshAdd(keyPath, socket) {
  return new Promise((resolve) => {
    execFile("ssh-add", [keyPath], { env: { ...process.env, SSH_AUTH_SOCK: socket }, encoding: "utf8" }, (error, _stdout, stderr) =>
      resolve({ ok: error === null, stderr }),
    );
  });
}

// An ssh-agent of the test's own holding one private key, for the programs that log in through the
// system ssh client (rsync, git): pass its socket to the program as SSH_AUTH_SOCK. Answers
// { socket, stop() }.
export async function startSshAgent(clientKeyPath) {
  const dir = mkdtempSync(path.join(tmpdir(), "harbrek-e2e-agent-"));
  const socket = path.join(dir, "agent.sock");
  // -D: stays in the foreground, so the agent is our child and is stopped by its pid.
  const agent = spawnLogged("ssh-agent", "ssh-agent", ["-D", "-a", socket]);
  const stop = async () => {
    await stopChild(agent);
    rmSync(dir, { recursive: true, force: true });
  };
  const deadline = Date.now() + startTimeoutMs;
  if (!(await waitUntil(() => hasExited(agent) || existsSync(socket), startTimeoutMs)) || hasExited(agent)) {
    await stop();
    throw new Error("ssh-agent did not create its socket");
  }
  // The agent binds its socket before it listens: a connection in between is refused, so a refusal
  // is tried again until the deadline.
  for (;;) {
    const added = await sshAdd(clientKeyPath, socket);
    if (added.ok) break;
    if (!added.stderr.includes("Error connecting to agent") || Date.now() > deadline) {
      await stop();
      throw new Error(`ssh-add refused the key: ${added.stderr}`);
    }
    await sleep(20);
  }
  return { socket, stop };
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

const supportDir = fileURLToPath(new URL("../support/", import.meta.url));

// A certificate authority (ca.pem) and a server certificate for 127.0.0.1 and localhost
// (server.pem, server.key) in the folder, made as the C++ tests' TestCertificates::create does.
function makeCertificates(dir) {
  const newKey = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"];
  const caFile = path.join(dir, "ca.pem");
  const caKey = path.join(dir, "ca.key");
  const certificateFile = path.join(dir, "server.pem");
  const keyFile = path.join(dir, "server.key");
  const openssl = (args) => execFileSync("openssl", args, { stdio: ["ignore", "ignore", "pipe"] });
  openssl(["req", "-x509", "-keyout", caKey, "-out", caFile, "-subj", "/CN=Harbrek Test CA",
    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign", ...newKey]);
  openssl(["req", "-x509", "-CA", caFile, "-CAkey", caKey, "-keyout", keyFile, "-out", certificateFile,
    "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
    "-addext", "basicConstraints=critical,CA:FALSE", ...newKey]);
  return { caFile, certificateFile, keyFile };
}

// Starts one of the Python servers of tests/support (they print "PORT <n>" once listening and
// "REQUEST <json>" per request) and waits for its port. Its stdout is collected for the test and,
// with its stderr, appended to the run's kept log of that name.
async function startRecordingServer(name, args) {
  const logFile = keptLogFile(name);
  const server = spawn("/usr/bin/python3", ["-u", ...args], { cwd: supportDir, stdio: ["ignore", "pipe", "pipe"] });
  server.on("error", () => {});
  let output = "";
  const keep = (chunk) => {
    if (logFile !== undefined) appendFileSync(logFile, chunk);
  };
  server.stdout.on("data", (chunk) => {
    output += chunk.toString("utf8");
    keep(chunk);
  });
  server.stderr.on("data", keep);
  let port;
  const listening = () => (port = /^PORT (\d+)$/m.exec(output)?.[1]) !== undefined;
  if (!(await waitUntil(() => hasExited(server) || listening(), startTimeoutMs)) || hasExited(server)) {
    await stopChild(server);
    throw new Error(`${name} did not start:\n${output.slice(-2000)}`);
  }
  return {
    port: Number(port),
    output: () => output,
    // The requests recorded so far: {method, path, headers: [[name, value]…], body, time}.
    requests: () =>
      output
        .split("\n")
        .filter((line) => line.startsWith("REQUEST "))
        .map((line) => JSON.parse(line.slice("REQUEST ".length))),
    stop: () => stopChild(server),
  };
}

// A scripted AI provider on 127.0.0.1: tests/support/scripted_http_peer.py playing `script` (an
// array of responses in that file's format; a response with a "path" answers only that path).
// Answers { port, baseUrl, caFile (https only), requests(), output(), stop() }.
export async function startAiPeer(script, { https = false } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), "harbrek-e2e-ai-peer-"));
  try {
    const scriptFile = path.join(dir, "script.json");
    writeFileSync(scriptFile, JSON.stringify(script));
    const certificates = https ? makeCertificates(dir) : undefined;
    const tls = certificates === undefined ? [] : [certificates.certificateFile, certificates.keyFile];
    const server = await startRecordingServer("ai-peer", [path.join(supportDir, "scripted_http_peer.py"), scriptFile, ...tls]);
    return {
      port: server.port,
      baseUrl: `${https ? "https" : "http"}://127.0.0.1:${server.port}`,
      caFile: certificates?.caFile,
      requests: server.requests,
      output: server.output,
      async stop() {
        await server.stop();
        rmSync(dir, { recursive: true, force: true });
      },
    };
  } catch (error) {
    rmSync(dir, { recursive: true, force: true });
    throw error;
  }
}

// Release and "other" minisign key pairs, made once per test file.
let minisignKeys;
function minisignKeyPairs() {
  if (minisignKeys !== undefined) return minisignKeys;
  const dir = mkdtempSync(path.join(tmpdir(), "harbrek-e2e-minisign-"));
  process.once("exit", () => rmSync(dir, { recursive: true, force: true }));
  minisignKeys = {};
  for (const name of ["release", "other"]) {
    const publicKey = path.join(dir, `${name}.pub`);
    const secretKey = path.join(dir, `${name}.key`);
    execFileSync("minisign", ["-G", "-W", "-p", publicKey, "-s", secretKey], { stdio: "ignore" });
    minisignKeys[name] = { publicKey, secretKey };
  }
  return minisignKeys;
}

// An update server over https on 127.0.0.1 (tests/support/http_server.py): "latest.json" offers
// `version` for linux-x86_64 with a package of random bytes signed by the "release" key, or by
// another key when signedBy is "other"; the package is sent without a length (/unsized/) when
// `sized` is false. Answers { endpoint (the manifest's URL), publicKeyBase64 (of the release key's
// public key file), caFile, packageBytes, requests(), stop() }.
export async function startUpdateServer({ version = "1.2.1", sized = true, signedBy = "release" } = {}) {
  const keys = minisignKeyPairs();
  if (keys[signedBy] === undefined) throw new Error(`signedBy is "release" or "other", not ${JSON.stringify(signedBy)}`);
  const dir = mkdtempSync(path.join(tmpdir(), "harbrek-e2e-updates-"));
  try {
    const www = path.join(dir, "www");
    mkdirSync(www);
    const certificates = makeCertificates(dir);
    // Big enough to arrive in many pieces, so a download shows progress.
    const packageBytes = Buffer.concat([Buffer.from(`new program ${version}\n`), randomBytes(300 * 1024)]);
    const packageFile = path.join(www, "package.bin");
    writeFileSync(packageFile, packageBytes);
    const signatureFile = path.join(dir, "package.bin.minisig");
    execFileSync(
      "minisign",
      ["-S", "-s", keys[signedBy].secretKey, "-m", packageFile, "-x", signatureFile, "-t", "harbrek test package"],
      { stdio: "ignore" },
    );
    const server = await startRecordingServer("update-server", [
      path.join(supportDir, "http_server.py"),
      www,
      certificates.certificateFile,
      certificates.keyFile,
    ]);
    const base = `https://127.0.0.1:${server.port}`;
    const manifest = {
      version,
      platforms: {
        "linux-x86_64": {
          signature: readFileSync(signatureFile).toString("base64"),
          url: `${base}${sized ? "/" : "/unsized/"}package.bin`,
        },
      },
    };
    writeFileSync(path.join(www, "latest.json"), JSON.stringify(manifest));
    return {
      endpoint: `${base}/latest.json`,
      publicKeyBase64: readFileSync(keys.release.publicKey).toString("base64"),
      caFile: certificates.caFile,
      packageBytes,
      requests: server.requests,
      async stop() {
        await server.stop();
        rmSync(dir, { recursive: true, force: true });
      },
    };
  } catch (error) {
    rmSync(dir, { recursive: true, force: true });
    throw error;
  }
}
