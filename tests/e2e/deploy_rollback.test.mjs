// The deploy panel's rollback block, "Ask Harbrek AI" box and History in the real window, against a
// real sshd holding a bare repository: a preview with nothing to go back to, "Fix" after a failed
// run, a rollback that pushes the first deploy's commit back while a newer one is live, a reviewed
// rollback refused once another deploy changed it, the Markdown audit in the download folder (or an
// alert box when refused), questions sent with the deploy context, and "Remove".
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { panel as aiPanel, settled, useAssistant, useEcho } from "./ai_panel_actions.mjs";
import { button } from "./page.mjs";
import { startSshAgent, startSshd } from "./peers.mjs";
import { loopbackHost, startUi } from "./ui_actions.mjs";
import { freePort, waitUntil } from "./webdriver.mjs";

const HOST = "deploy-01";
const PROFILE = "api-prod";
const ASK_TEXT = "Explain this deploy. Summarize changed files, revision drift, and whether it looks safe to copy. Do not propose commands.";
const downloadTimeoutMs = 20_000;

const deployPanel = "//section[contains(concat(' ',@class,' '),' deploy-panel ')]";
const rollbackBlock = `${deployPanel}//section[contains(@class,'deploy-rollback-block')]`;
const errorAlert = `${deployPanel}//*[contains(@class,'deploy-error') and @role='alert']`;
const askBox = `${deployPanel}//details[contains(@class,'deploy-ai-assist-section')]`;
const historySection = `${deployPanel}//details[contains(@class,'deploy-history-section')]`;
const profileCard = `${deployPanel}//*[contains(concat(' ',@class,' '),' deploy-profile-card ')]`;

const sha256 = (text) => createHash("sha256").update(text).digest("hex");

function git(folder, ...args) {
  return execFileSync("git", ["-C", folder, "-c", "user.name=Deploy Test", "-c", "user.email=deploy@test.invalid", ...args], { encoding: "utf8" }).trim();
}

describe("deploy rollback, AI box and history", () => {
  let sshd;
  let agent;
  let program;
  let page;
  let ui;
  let project;
  let remote;
  let profileId;
  const revisions = [];
  const pages = ["<h1>first</h1>\n", "<h1>second</h1>\n"];

  // What the server's branch and work tree hold now (the test runs as another user than the
  // repository's owner, so git is told to trust it).
  const served = () => ({
    branch: execFileSync("git", ["-c", "safe.directory=*", "--git-dir", path.join(remote, ".git"), "rev-parse", "refs/heads/main"], { encoding: "utf8" }).trim(),
    page: existsSync(path.join(remote, "index.html")) ? sha256(readFileSync(path.join(remote, "index.html"))) : null,
  });

  const commitPage = (text) => {
    writeFileSync(path.join(project, "index.html"), text);
    git(project, "add", "-A");
    git(project, "commit", "-q", "-m", text.trim());
    revisions.push(git(project, "rev-parse", "HEAD"));
  };

  // Builds and starts a plan of the saved profile through the bridge; the run's id.
  const startDeploy = () =>
    page.run(async (id) => {
      const { bridge } = window.__harbrekTest;
      const plan = await bridge.deployPlanBuild(id, false);
      return (await bridge.deployRunStart(id, plan, "user")).id;
    }, profileId);

  // Waits until the run has ended; its record as the history lists it.
  const ended = (runId) =>
    page.waitFor(
      `run ${runId} to end`,
      async (id, runId) => {
        const run = (await window.__harbrekTest.bridge.deployRunList(id, 25)).find((entry) => entry.id === runId);
        return run !== undefined && run.outcome !== "pending" && run.outcome !== "running" && run;
      },
      profileId,
      runId,
    );

  const updateProfile = (changes) =>
    page.run(
      async (id, changes) => {
        const { bridge } = window.__harbrekTest;
        const saved = (await bridge.deployProfilesList()).find((entry) => entry.id === id);
        const keys = [
          "name", "hostId", "localPath", "remotePath", "environment", "branch", "syncStrategy", "releaseStrategy", "excludePatterns",
          "buildCommand", "buildLocal", "artifactPath", "remoteBuildCommand", "restartCommand", "bareRepoUrl", "hookInstallPath",
          "healthCheckUrl", "nginxEnabled", "nginxServerName", "nginxRoute",
        ];
        await bridge.deployProfilesUpdate(id, { ...Object.fromEntries(keys.map((key) => [key, saved[key]])), ...changes });
      },
      profileId,
      changes,
    );

  const shows = (description, xpath, text) =>
    page.waitFor(
      description,
      (at, wanted) => {
        const node = document.evaluate(at, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
        return node !== null && node.textContent.replace(/\s+/g, " ").trim() === wanted;
      },
      xpath,
      text,
    );

  // Opens a collapsed section; an open one stays open.
  const expand = async (details) => {
    const open = await page.run(
      (at) => document.evaluate(at, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.open,
      details,
    );
    if (!open) await page.click(`${details}/summary`);
    await page.waitFor(`${details} to open`, (at) => document.evaluate(at, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.open, details);
  };

  const historyRows = () => ui.texts(`${historySection}//li[contains(@class,'deploy-history-row')]`);

  before(async () => {
    sshd = await startSshd();
    agent = await startSshAgent(sshd.clientKey);
    ({ program, page, ui } = await startUi({ environment: { SSH_AUTH_SOCK: agent.socket } }));

    project = mkdtempSync(path.join(tmpdir(), "harbrek-e2e-deploy-project-"));
    git(project, "init", "-q", "-b", "main");
    commitPage(pages[0]);
    remote = path.join("/home", sshd.user, `e2e-rollback-${process.pid}-${Date.now()}`);
    mkdirSync(remote);
    execFileSync("git", ["init", "-q", "--bare", path.join(remote, ".git")]);
    execFileSync("chown", ["-R", `${sshd.user}:`, remote]);

    const [hostId] = await ui.saveHosts(loopbackHost({ label: HOST, port: sshd.port, username: sshd.user }));
    profileId = await page.run(
      async (input) => (await window.__harbrekTest.bridge.deployProfilesCreate(input)).id,
      {
        name: PROFILE,
        hostId,
        localPath: project,
        remotePath: remote,
        environment: "production",
        branch: "main",
        syncStrategy: "git_push",
        bareRepoUrl: `ssh://${sshd.user}@127.0.0.1:${sshd.port}${remote}/.git`,
        hookInstallPath: `${remote}/.git/hooks/post-receive`,
      },
    );
    await useEcho(page);
    // The remote steps run on the host's terminal session, and git trusts the key reviewed there.
    await ui.connectWithPassword(HOST, sshd.password);
    await page.click(button("Open Deploy panel"));
    await page.find(rollbackBlock);
  });

  after(async () => {
    await program?.stop();
    await Promise.all([sshd?.stop(), agent?.stop()]);
    if (project !== undefined) rmSync(project, { recursive: true, force: true });
    if (remote !== undefined) rmSync(remote, { recursive: true, force: true });
  });

  it("\"Preview\" without a successful deploy has nothing to roll back to", async () => {
    await page.click(`${rollbackBlock}${button("Preview")}`);
    await shows("the error alert", errorAlert, "No previous successful deploy to roll back to.");
    assert.deepEqual(await ui.texts(`${rollbackBlock}//p`), ["No previous successful deploy. Build to check."]);
    assert.equal(await ui.exists(`${rollbackBlock}${button("Approve rollback")}`), false);
  });

  it("a failed run of the profile enables \"Fix\"; succeeded deploys list in the history", async () => {
    assert.equal((await ended(await startDeploy())).outcome, "success");
    commitPage(pages[1]);
    assert.equal((await ended(await startDeploy())).outcome, "success");
    assert.deepEqual(served(), { branch: revisions[1], page: sha256(pages[1]) });

    await expand(askBox);
    assert.equal(await ui.disabled(`${askBox}${button("Fix")}`), true);
    // A health check on a closed port fails the third deploy after its push.
    await updateProfile({ healthCheckUrl: `http://127.0.0.1:${await freePort()}/` });
    await page.click(`${deployPanel}${button("Build plan")}`);
    await page.click(`${deployPanel}${button("Approve & Run")}`);
    await page.waitFor("the run to stop", () => document.querySelector(".deploy-live-run")?.textContent.includes("Stopped after"));
    assert.equal(await ui.disabled(`${askBox}${button("Fix")}`), false);
    await updateProfile({ healthCheckUrl: null });
    await page.click(`${deployPanel}${button("Build new plan")}`);

    await expand(historySection);
    await page.waitFor("three runs in the history", () => document.querySelectorAll(".deploy-history-row").length === 3);
    const rows = await historyRows();
    assert.match(rows[0], /^Failed /);
    for (const row of rows.slice(1)) assert.match(row, new RegExp(`^Succeeded .* live [0-9a-f]{8} \\d+ steps?$`));
  });

  it("the rollback goes back one deploy: \"Approve rollback\" puts the first deploy's commit back", async () => {
    await page.click(`${rollbackBlock}${button("Preview")}`);
    await shows("the target revision", `${rollbackBlock}//p[contains(normalize-space(),'Target revision:')]`, `Target revision: ${revisions[0].slice(0, 12)}`);
    assert.equal(await ui.exists(errorAlert), false);
    assert.equal((await ui.texts(`${rollbackBlock}//li[contains(@class,'deploy-plan-step-row')]`)).length, 1);
    assert.equal(await ui.exists(`${rollbackBlock}${button("Rebuild")}`), true);

    await page.click(`${rollbackBlock}${button("Approve rollback")}`);
    const run = await page.waitFor("the rollback run", () => {
      const held = window.__harbrekTest.stores.deployRun.getState().run;
      return held?.kind === "rollback" && held;
    });
    assert.equal((await ended(run.id)).outcome, "success");
    assert.deepEqual(served(), { branch: revisions[0], page: sha256(pages[0]) });
    await page.waitFor("the rollback in the history", () => document.querySelector(".deploy-history-row")?.textContent.includes("Rollback"));
    assert.match((await historyRows())[0], /^Succeeded Rollback /);
  });

  it("\"Approve rollback\" starts only the previewed plan: a deploy in between is refused until \"Rebuild\"", async () => {
    const target = `${rollbackBlock}//p[contains(normalize-space(),'Target revision:')]`;
    await page.click(`${rollbackBlock}${button("Preview")}`);
    await shows("the target revision", target, `Target revision: ${revisions[0].slice(0, 12)}`);
    // A newer deploy moves what the rollback would restore.
    commitPage("<h1>third</h1>\n");
    assert.equal((await ended(await startDeploy())).outcome, "success");
    const runCount = async () => (await page.run((id) => window.__harbrekTest.bridge.deployRunList(id, 25), profileId)).length;
    const before = await runCount();

    await page.click(`${rollbackBlock}${button("Approve rollback")}`);
    await shows("the refusal", errorAlert, "The deploy plan changed after it was reviewed. Review the new plan and start again.");
    assert.equal(await page.run(() => window.__harbrekTest.stores.deployRun.getState().run), null);
    assert.equal(await runCount(), before);
    assert.equal(await ui.exists(`${rollbackBlock}${button("Approve rollback")}`), true);

    await page.click(`${rollbackBlock}${button("Rebuild")}`);
    await shows("the new target revision", target, `Target revision: ${revisions[1].slice(0, 12)}`);
    await page.click(`${rollbackBlock}${button("Approve rollback")}`);
    const run = await page.waitFor("the rollback run", () => {
      const held = window.__harbrekTest.stores.deployRun.getState().run;
      return held?.kind === "rollback" && held;
    });
    assert.equal((await ended(run.id)).outcome, "success");
    assert.deepEqual(served(), { branch: revisions[1], page: sha256(pages[1]) });
  });

  it("\"Export Markdown\" saves the audit with the runs into the download folder; a refusal shows in an alert box", async () => {
    const [rollback] = await page.run((id) => window.__harbrekTest.bridge.deployRunList(id, 1), profileId);
    await page.updateSettings({ deployEnabled: false });
    await page.click(`${historySection}${button("Export Markdown")}`);
    await waitUntil(async () => (await program.session.command("GET", "/alert/text").catch(() => null)) !== null, downloadTimeoutMs);
    assert.equal(await program.session.command("GET", "/alert/text"), "Harbrek Deploy is disabled in Settings. Enable it under General → Deploy.");
    await program.session.command("POST", "/alert/accept", {});
    await page.updateSettings({ deployEnabled: true });

    await page.click(`${historySection}${button("Export Markdown")}`);
    const file = path.join(program.downloadDir, `deploy-audit-${profileId.slice(0, 8)}.md`);
    const complete = () => existsSync(file) && readFileSync(file, "utf8").includes(rollback.id);
    assert.ok(await waitUntil(complete, downloadTimeoutMs), `the audit did not arrive; the folder holds ${existsSync(program.downloadDir) ? readdirSync(program.downloadDir) : "nothing"}`);
  });

  it("\"Ask\" sends its question with the deploy context; with the assistant off the box says so", async () => {
    await expand(askBox);
    await page.click(`${askBox}${button("Ask")}`);
    const { messages } = await settled(page, 2);
    assert.equal(messages[0].content, ASK_TEXT);
    assert.equal(await page.run(() => window.__harbrekTest.stores.aiPanel.getState().panelOpen), true);
    await page.find(aiPanel);
    const layers = await page.run(async () => {
      const { bridge } = window.__harbrekTest;
      const [run] = (await bridge.aiRunsList({ limit: 10 })).filter((entry) => entry.mode === "ask");
      const ready = (await bridge.aiRunGet(run.id)).events.find((event) => event.eventType === "context_ready");
      const payload = typeof ready.payload === "string" ? JSON.parse(ready.payload) : ready.payload;
      return payload.layers;
    });
    assert.ok(layers.includes("L0:deploy"), `context layers: ${layers}`);

    await useAssistant(page, { enabled: false, defaultProvider: "echo" });
    await shows("the assistant's notice", `${askBox}//p`, "Enable Harbrek AI in Settings to ask about this deploy.");
    assert.equal(await ui.exists(`${askBox}${button("Ask")}`), false);
  });

  it("\"Remove\" asks first: declined keeps the profile, accepted removes it", async () => {
    await page.click(`${deployPanel}${button("Back to profiles")}`);
    const remove = `${profileCard}${button("Remove")}`;
    await page.click(remove);
    assert.equal(await program.session.command("GET", "/alert/text"), `Remove the deploy profile "${PROFILE}"? Sync history stays local.`);
    await program.session.command("POST", "/alert/dismiss", {});
    assert.equal(await ui.exists(profileCard), true);
    assert.equal((await page.run(() => window.__harbrekTest.bridge.deployProfilesList())).length, 1);

    await page.click(remove);
    await program.session.command("POST", "/alert/accept", {});
    await ui.gone("the profile card", profileCard);
    assert.deepEqual(await page.run(() => window.__harbrekTest.bridge.deployProfilesList()), []);
  });
});
