// Runs one window-test file under node's test runner and keeps what that run wrote in a folder of
// its own, <HARBREK_TEST_LOG_DIR>/<UTC start time>-<pid>/, which no later run reuses: the runner's
// report as ctest sees it (test.log) and the logs of the program and its peers (webdriver.mjs and
// peers.mjs write them there, named by HARBREK_TEST_RUN_DIR). The folder is named first (ctest
// shows a test's output only when it failed, a time-out included) and again last when the run failed.
//
//   node run_test.mjs <file>.test.mjs
import { spawn } from "node:child_process";
import { once } from "node:events";
import { createWriteStream, mkdirSync } from "node:fs";
import path from "node:path";

const testFile = process.argv[2];
const logRoot = process.env.HARBREK_TEST_LOG_DIR;
if (testFile === undefined || logRoot === undefined || !path.isAbsolute(logRoot)) {
  throw new Error("usage: HARBREK_TEST_LOG_DIR=<absolute folder> node run_test.mjs <file>.test.mjs (ctest sets both)");
}
const stamp = new Date().toISOString().replaceAll(":", "-");
const runDir = path.join(logRoot, `${stamp}-${process.pid}`);
mkdirSync(runDir, { recursive: true });

process.stdout.write(`# the logs of this run are kept in ${runDir}\n`);
const report = createWriteStream(path.join(runDir, "test.log"));
// The parent-death signal ends the runner when ctest kills this process at its timeout.
const runner = spawn("setpriv", ["--pdeathsig", "TERM", "--", process.execPath, "--test", testFile], {
  env: { ...process.env, HARBREK_TEST_RUN_DIR: runDir },
  stdio: ["ignore", "pipe", "pipe"],
});
runner.stdout.on("data", (chunk) => {
  process.stdout.write(chunk);
  report.write(chunk);
});
runner.stderr.on("data", (chunk) => {
  process.stderr.write(chunk);
  report.write(chunk);
});
const [code, signal] = await once(runner, "close");
const passed = code === 0;
if (!passed) {
  const line = `# failed (${signal ?? `exit code ${code}`}); the logs of this run are kept in ${runDir}\n`;
  report.write(line);
  process.stdout.write(line);
}
await new Promise((resolve) => report.end(resolve));
process.exitCode = passed ? 0 : 1;
