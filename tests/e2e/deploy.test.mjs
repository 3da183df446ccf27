// The deploy panel in the real window against a real sshd: the Deploy tab from the toolbar and the
// palette, a host's first profile opened by itself, a folder that is not a repository, rsync refused
// until the server key was reviewed in a terminal tab, a plan approved and run over SFTP with the
// restart's output streamed and the files checked on the server, a plan changed behind the panel's
// back, a cancelled build, a run that ended while its tab was in the background, a commit from the
// panel, and the panel with deploy switched off.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { Key, button } from "./page.mjs";
import { startSecretService, startSshAgent, startSshd } from "./peers.mjs";
import { field, hostRow, loopbackHost, startUi } from "./ui_actions.mjs";

const TARGET = "deploy target";
// The local build: the site's files into dist/.
const BUILD = "rm -rf dist && mkdir dist && cp -r index.html app.js assets dist/";
const panel = "//section[contains(concat(' ',@class,' '),' deploy-panel ')]";
const palette = "//div[@role='dialog' and contains(@class,'command-palette')]";
const toolbarButton = (name) => `//div[contains(@class,'terminal-toolbar')]//button[normalize-space()=${JSON.stringify(name)}]`;
const sessionTab = (title) => `//*[@role='tab'][.//span[contains(@class,'tab-label') and normalize-space()=${JSON.stringify(title)}]]`;
const profileCard = (name) =>
  `${panel}//li[contains(@class,'deploy-profile-card')][.//strong[normalize-space()=${JSON.stringify(name)}]]` +
  "//button[contains(@class,'deploy-profile-open')]";
const panelButton = (name) => `${panel}${button(name)}`;
const errorAlert = `${panel}//p[@role='alert' and contains(@class,'deploy-error')]`;
const revCard = (label) => `${panel}//div[contains(@class,'deploy-rev-card')][span[normalize-space()=${JSON.stringify(label)}]]`;

const sha256 = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");

function git(folder, ...args) {
  return execFileSync("git", args, { cwd: folder, encoding: "utf8" }).trim();
}

describe("deploy panel", () => {
  let sshd;
  let agent;
  let keyring;
  let program;
  let page;
  let ui;
  let project;
  let plain;
  // The server folder of each profile, by name.
  const remotes = {};
  const ids = {};

  // A folder in the test user's home that the deploys write into.
  const remoteFolder = (name) => {
    const folder = path.join("/home", sshd.user, `e2e-deploy-${process.pid}-${name.replace(/\W+/g, "-")}`);
    rmSync(folder, { recursive: true, force: true });
    mkdirSync(folder);
    execFileSync("chown", [`${sshd.user}:`, folder]);
    remotes[name] = folder;
    return folder;
  };

  // Saves a profile that deploys into a folder of its own on the server; answers its id.
  const createProfile = (input) =>
    page.run((fields) => window.__harbrekTest.bridge.deployProfilesCreate(fields).then((profile) => profile.id), {
      environment: "staging",
      branch: "main",
      remotePath: remoteFolder(input.name),
      ...input,
    });

  before(async () => {
    sshd = await startSshd();
    agent = await startSshAgent(sshd.clientKey);
    ({ program, page, ui } = await startUi({ environment: { SSH_AUTH_SOCK: agent.socket } }));
    keyring = await startSecretService(program);
    const home = path.dirname(program.downloadDir);

    project = path.join(home, "project");
    mkdirSync(path.join(project, "assets"), { recursive: true });
    writeFileSync(path.join(project, "index.html"), "<h1>deployed from the window</h1>\n");
    writeFileSync(path.join(project, "app.js"), "console.log('app');\n".repeat(40));
    writeFileSync(path.join(project, "assets", "style.css"), "body { color: teal; }\n");
    // The local build's output folder, which the deploy copies.
    writeFileSync(path.join(project, ".gitignore"), "dist/\n");
    git(project, "init", "-q", "-b", "main");
    // The panel's commit runs git as the program does, with the repository's own identity.
    git(project, "config", "user.name", "Deploy Test");
    git(project, "config", "user.email", "deploy@test.invalid");
    git(project, "add", "-A");
    git(project, "commit", "-q", "-m", "first version");
    plain = path.join(home, "plain");
    mkdirSync(plain);
    writeFileSync(path.join(plain, "readme.txt"), "not a repository\n");

    const key = await ui.importClientKey(sshd, "deploy key");
    [ids.target, ids.offline] = await ui.saveHosts(
      loopbackHost({ label: TARGET, port: sshd.port, username: sshd.user, authMethod: "key", keyId: key.id }),
      loopbackHost({ label: "offline", port: sshd.port, username: sshd.user }),
    );
    ids.plain = await createProfile({ name: "plain", hostId: ids.offline, localPath: plain, syncStrategy: "sftp" });
    ids.rsync = await createProfile({ name: "rsync site", hostId: ids.target, localPath: project, syncStrategy: "rsync" });
  });

  after(async () => {
    await program?.stop();
    await Promise.all([sshd?.stop(), agent?.stop(), keyring?.stop()]);
    for (const folder of Object.values(remotes)) rmSync(folder, { recursive: true, force: true });
  });

  // Waits until the element's text, its pieces joined by single blanks, is `text` (or, with
  // `contains`, holds it); answers it.
  const textOf = (xpath, text, contains = false) =>
    page.waitFor(
      `${xpath} to ${contains ? "hold" : "read"} ${JSON.stringify(text)}`,
      (at, wanted, part) => {
        const node = document.evaluate(at, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
        const shown = node?.textContent.replace(/\s+/g, " ").trim();
        return shown !== undefined && (part ? shown.includes(wanted) : shown === wanted) && shown;
      },
      xpath,
      text,
      contains,
    );
  const panelShows = (text) => page.find(`${panel}//*[normalize-space()=${JSON.stringify(text)}]`);
  const heldRun = () => page.run(() => window.__harbrekTest.stores.deployRun.getState().run);
  // The held run once it ended, when it is not the one held before.
  let lastRunId = null;
  const runEnded = async () => {
    const run = await page.waitFor(
      "a new run to end",
      (previous) => {
        const held = window.__harbrekTest.stores.deployRun.getState().run;
        return held !== null && held.id !== previous && !["pending", "running"].includes(held.outcome) && held;
      },
      lastRunId,
    );
    lastRunId = run.id;
    return run;
  };
  const runPlan = async () => {
    await page.click(panelButton("Build plan"));
    await page.find(`${panel}//li[contains(@class,'deploy-plan-step-row')]`);
    await page.click(panelButton("Approve & Run"));
  };
  const openFromList = async (name, localPath) => {
    if (await ui.exists(panelButton("Back to profiles"))) await page.click(panelButton("Back to profiles"));
    await page.click(profileCard(name));
    await textOf(`${panel}//span[contains(@class,'deploy-project-route')]`, localPath, true);
    await page.find(revCard("drift"));
  };
  const openPalette = async (entry) => {
    await page.click(button("Open command palette"));
    await page.find(field("Search hosts, snippets, and actions…"));
    await page.keys(entry);
    await page.waitFor(
      `"${entry}" to be highlighted`,
      (text) => document.querySelector("[cmdk-item][data-selected='true']")?.textContent === text,
      entry,
    );
    await page.keys(Key.Enter);
    await ui.gone("the palette", palette);
  };
  const activeTab = () =>
    page.run(() => {
      const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
      const tab = tabs.find((entry) => entry.id === activeTabId);
      return tab && { id: tab.id, kind: tab.kind, title: tab.title, hostId: tab.hostId };
    });
  const deployTabs = () => page.run(() => window.__harbrekTest.stores.tabs.getState().tabs.filter((tab) => tab.kind === "deploy").length);

  it("without a tab the palette opens a Deploy tab for every host: a plain folder, rsync refused before the key was reviewed", async () => {
    await openPalette("Open Deploy panel");
    const tab = await activeTab();
    assert.deepEqual([tab.kind, tab.title, tab.hostId], ["deploy", "Deploy", null]);
    await panelShows("Copy a local project to a host. Nothing is sent until you approve the plan.");
    assert.equal(await ui.exists(`${panel}//button[normalize-space()='Link project' and @title='Link a local folder to a host']`), true);

    await openFromList("plain", plain);
    assert.deepEqual(await ui.texts(`${revCard("local HEAD")}/*`), ["local HEAD", "—", "not a repo", "—"]);
    assert.deepEqual(await ui.texts(`${revCard("live revision")}/*`), ["live revision", "—", "clean", "—"]);
    assert.equal(await ui.exists(`${panel}//section[contains(@class,'deploy-uncommitted')]`), false);
    await panelShows("No commits in the working tree yet.");
    await textOf(`${panel}//pre[contains(@class,'deploy-diff-text')]`, "No diff yet. Working tree matches HEAD or path is not a Git repo.");
    await textOf(`${panel}//details[contains(@class,'deploy-diff-pane')]/summary`, "Diff (redacted)", true);
    await textOf(`${panel}//details[contains(@class,'deploy-diff-pane')]/summary/span`, "no changes");

    await openFromList("rsync site", project);
    await runPlan();
    const refused = await runEnded();
    assert.equal(refused.outcome, "failed");
    const message = `The server key of 127.0.0.1:${sshd.port} is not trusted. Connect to the host in a terminal tab first to review it.`;
    assert.equal(refused.steps.find((step) => step.status === "failed")?.errorMessage, message);
    await textOf(`${panel}//pre[contains(@class,'deploy-live-run-error')]`, message);
    await page.click(panelButton("Build new plan"));
    await page.find(panelButton("Build plan"));
  });

  it("a connected SSH tab shows Deploy before Files; the host's first profile opens by itself, and the palette brings the tab back", async () => {
    ids.site = await createProfile({
      name: "site",
      hostId: ids.target,
      localPath: project,
      syncStrategy: "sftp",
      environment: "production",
      buildLocal: true,
      buildCommand: `echo building; sleep 2; ${BUILD}`,
      // Output goes out in batches once a later line comes: the second line sends the first.
      restartCommand: "echo restart-began; sleep 1; echo restart-waiting; sleep 3; echo restart-done",
    });
    await page.run(() => window.__harbrekTest.stores.activeDeployProfile.getState().set(null));

    await page.click(hostRow(TARGET));
    await page.click("//button[normalize-space()='Trust & connect']");
    await page.waitFor("the session", (label) => {
      const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
      const tab = tabs.find((entry) => entry.id === activeTabId);
      return tab?.kind === "ssh" && tab.title === label && tab.status === "connected";
    }, TARGET);
    const buttons = await ui.texts("//div[contains(@class,'terminal-toolbar')]//button");
    assert.ok(buttons.indexOf("Deploy") >= 0 && buttons.indexOf("Deploy") < buttons.indexOf("Files"), buttons.join(", "));
    assert.equal(await ui.exists(`${toolbarButton("Deploy")}[@title='Open Deploy panel']`), true);

    const [first, second] = await page.run(
      async (hostId) => {
        const profiles = await window.__harbrekTest.bridge.deployProfilesList();
        return profiles.filter((profile) => profile.hostId === hostId).map((profile) => profile.name);
      },
      ids.target,
    );
    const idOf = { "rsync site": ids.rsync, site: ids.site };
    const openedProfile = () => page.run(() => window.__harbrekTest.stores.activeDeployProfile.getState().profileId);
    await page.click(toolbarButton("Deploy"));
    const deployTab = await activeTab();
    assert.equal(deployTab.kind, "deploy");
    assert.equal(deployTab.hostId, ids.target);
    await page.find(revCard("drift"));
    assert.equal(await openedProfile(), idOf[first]);

    await page.click(panelButton("Back to profiles"));
    await panelShows(`Projects linked to ${TARGET}.`);
    await page.find(panelButton(`Link project to ${TARGET}`));
    assert.deepEqual(await ui.texts(`${panel}//li[contains(@class,'deploy-profile-card')]//strong`), [first, second]);
    await openFromList(second, project);
    assert.equal(await openedProfile(), idOf[second]);

    await page.click(sessionTab(TARGET));
    await ui.gone("the panel", panel);
    await openPalette("Open Deploy panel");
    assert.equal((await activeTab()).id, deployTab.id);
    assert.equal(await deployTabs(), 2);
    await page.find(revCard("drift"));
    assert.equal(await openedProfile(), idOf[second]);
  });

  it("an approved SFTP plan runs step by step with the restart's output streamed, and copies the project", async () => {
    await openFromList("site", project);
    await page.click(panelButton("Build plan"));
    await page.find(`${panel}//li[contains(@class,'deploy-plan-step-row')]`);
    await textOf(`${panel}//section[contains(@class,'deploy-plan-card-block')]//h3`, `Plan · deploy ${TARGET}`);
    const pill = `${panel}//section[contains(@class,'deploy-plan-card-block')]//span[contains(@class,'deploy-pill')][normalize-space()='batch approve']`;
    assert.equal(await ui.exists(`${pill}[@title='Production: full plan approval']`), true);
    const rows = await ui.texts(`${panel}//li[contains(@class,'deploy-plan-step-row')]//div[contains(@class,'deploy-plan-step-pills')]`);
    const steps = rows.length;
    assert.ok(steps >= 3, rows.join(" | "));
    const pills = /^(Local|Remote \(SSH\)) (read|execute|destructive) (File transfer|Local command|Remote command|Verification) awaiting$/;
    for (const row of rows) assert.match(row, pills);
    // Production promises no approval the run does not ask for.
    assert.equal(await page.run(() => document.body.textContent.includes("step-by-step")), false);

    await page.click(panelButton("Approve & Run"));
    await textOf(`${panel}//span[contains(@class,'deploy-live-run-status')]`, `Running step 1 of ${steps}`);
    const restart = `${panel}//li[contains(@class,'deploy-live-run-step')][.//span[normalize-space()='Remote command']]`;
    // The restart's first line shows while the step still runs.
    await page.waitFor(
      "the restart's output under Live output",
      (at) => {
        const step = document.evaluate(at, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
        const detail = step?.querySelector("details[open]");
        return (
          step?.dataset.status === "running" &&
          detail?.querySelector("summary")?.textContent === "Live output" &&
          detail.querySelector(".deploy-live-run-output").textContent.includes("restart-began")
        );
      },
      restart,
    );

    await textOf(`${panel}//span[contains(@class,'deploy-live-run-status')]`, `All ${steps} steps succeeded`);
    await panelShows(`${steps}/${steps} steps · success`);
    await textOf(`${restart}//pre[contains(@class,'deploy-live-run-output')]`, "restart-began restart-waiting restart-done");
    // The plan block comes back a moment later.
    await panelShows("No plan yet. Click Build plan to preview sync steps.");
    for (const file of ["index.html", "app.js", path.join("assets", "style.css")]) {
      assert.equal(sha256(path.join(remotes.site, file)), sha256(path.join(project, file)), file);
    }

    await page.click(`${panel}//details[contains(@class,'deploy-history-section')]/summary`);
    await textOf(`(${panel}//*[contains(@class,'deploy-history-row')])[1]`, "Succeeded", true);
    await textOf(`(${panel}//*[contains(@class,'deploy-history-row')])[1]`, `${steps} steps`, true);
  });

  it("a plan changed after it was reviewed is refused until it is rebuilt", async () => {
    await page.click(panelButton("Build plan"));
    await page.find(panelButton("Approve & Run"));
    await page.run(async (id) => {
      const { bridge } = window.__harbrekTest;
      const profile = (await bridge.deployProfilesList()).find((entry) => entry.id === id);
      const keys = ["name", "hostId", "localPath", "remotePath", "environment", "branch", "syncStrategy", "releaseStrategy"];
      keys.push("buildCommand", "buildLocal");
      const input = Object.fromEntries(keys.map((key) => [key, profile[key]]));
      await bridge.deployProfilesUpdate(id, { ...input, restartCommand: "echo restarted differently" });
    }, ids.site);
    await page.click(panelButton("Approve & Run"));
    await textOf(errorAlert, "The deploy plan changed after it was reviewed. Review the new plan and start again.");
    assert.equal(await heldRun(), null);
    await page.click(panelButton("Rebuild plan"));
    const restartRow = `${panel}//li[contains(@class,'deploy-plan-step-row')][.//span[normalize-space()='Remote command']]`;
    await textOf(`${restartRow}//code`, "echo restarted differently", true);
    await page.click(panelButton("Approve & Run"));
    const run = await runEnded();
    assert.equal(run.outcome, "success");
    assert.equal(await ui.exists(`${panel}//p[contains(@class,'deploy-error')]`), false);
  });

  it("rsync copies the project once the host was connected in a terminal tab", async () => {
    await openFromList("rsync site", project);
    await runPlan();
    const run = await runEnded();
    assert.equal(run.outcome, "success", JSON.stringify(run.steps.map((step) => step.errorMessage)));
    await textOf(`${panel}//span[contains(@class,'deploy-live-run-status')]`, `All ${run.steps.length} steps succeeded`);
    assert.equal(sha256(path.join(remotes["rsync site"], "index.html")), sha256(path.join(project, "index.html")));
  });

  it("a failing restart stops the run with its exit code and its output open", async () => {
    const restartCommand = "echo boom >&2; exit 3";
    await createProfile({ name: "failing", hostId: ids.target, localPath: project, syncStrategy: "sftp", restartCommand });
    await page.click(panelButton("Back to profiles"));
    await page.click(panelButton("Refresh"));
    await openFromList("failing", project);
    await runPlan();
    const run = await runEnded();
    assert.equal(run.outcome, "failed");
    const failed = run.steps.findIndex((step) => step.status === "failed");
    const done = run.steps.filter((step) => step.status === "success").length + 1;
    await textOf(`${panel}//span[contains(@class,'deploy-live-run-status')]`, `Stopped after ${done} of ${run.steps.length} steps`);
    const step = `(${panel}//li[contains(@class,'deploy-live-run-step')])[${failed + 1}]`;
    await textOf(`${step}//span[contains(@class,'deploy-pill') and contains(@class,'is-danger')][starts-with(., 'exit')]`, "exit 3");
    await textOf(`${step}//details[@open]/summary`, "Command + output");
    await textOf(`${step}//details[@open]//pre[contains(@class,'deploy-live-run-output')]`, "boom");
    // Below the open output, past the window's lower edge.
    await page.run(
      (at) => document.evaluate(at, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.scrollIntoView(),
      panelButton("Build new plan"),
    );
    await page.click(panelButton("Build new plan"));
    await page.find(panelButton("Build plan"));
  });

  it("Cancel during a build lets the build finish, then the run is cancelled and the history shows it", async () => {
    const buildCommand = `sleep 5; ${BUILD}`;
    await createProfile({ name: "slow", hostId: ids.target, localPath: project, syncStrategy: "sftp", buildLocal: true, buildCommand });
    await page.click(panelButton("Back to profiles"));
    await page.click(panelButton("Refresh"));
    await openFromList("slow", project);
    await runPlan();
    await textOf(`${panel}//span[contains(@class,'deploy-live-run-status')]`, "Running step 1 of", true);
    await page.click(panelButton("Cancel"));
    const run = await runEnded();
    assert.equal(run.outcome, "cancelled");
    await textOf(`${panel}//div[contains(@class,'deploy-live-run-title')]/span[1]`, "Cancelled");
    await page.click(`${panel}//details[contains(@class,'deploy-history-section')]/summary`);
    await textOf(`(${panel}//*[contains(@class,'deploy-history-row')])[1]`, "Cancelled", true);
  });

  it("a run that ends while its Deploy tab is in the background shows its end once the tab is back", async () => {
    // Long enough for step 1 to be seen running on a loaded machine (2 s was missed under a
    // parallel test run).
    const buildCommand = `sleep 5; ${BUILD}`;
    const profileId = await createProfile({ name: "background", hostId: ids.target, localPath: project, syncStrategy: "sftp", buildLocal: true, buildCommand });
    await page.click(panelButton("Back to profiles"));
    await page.click(panelButton("Refresh"));
    await openFromList("background", project);
    await runPlan();
    await textOf(`${panel}//span[contains(@class,'deploy-live-run-status')]`, "Running step 1 of", true);
    const { runId, deployTab } = await page.run(() => ({
      runId: window.__harbrekTest.stores.deployRun.getState().run.id,
      deployTab: window.__harbrekTest.stores.tabs.getState().activeTabId,
    }));
    // The panel is not mounted while another tab is shown, so the run's events go unheard.
    await page.click(sessionTab(TARGET));
    const outcome = await page.waitFor(
      "the run to end behind the panel",
      (id, profile) =>
        window.__harbrekTest.bridge.deployRunList(profile, 5).then((runs) => {
          const run = runs.find((entry) => entry.id === id);
          return run !== undefined && !["pending", "running"].includes(run.outcome) && run.outcome;
        }),
      runId,
      profileId,
    );
    assert.equal(outcome, "success");
    await page.run((id) => window.__harbrekTest.stores.tabs.getState().setActiveTab(id), deployTab);
    // Not stuck on "Running step 1": the succeeded run leaves the card and a new plan can be built.
    await panelShows("No plan yet. Click Build plan to preview sync steps.");
    assert.equal(await heldRun(), null);
    assert.equal(await ui.disabled(panelButton("Build plan")), false);
  });

  it("a dirty repository is committed from the panel", async () => {
    await openFromList("site", project);
    writeFileSync(path.join(project, "index.html"), "<h1>changed in the working tree</h1>\n");
    await page.click(panelButton("Refresh status"));
    await textOf(`${panel}//span[@title='Uncommitted changes']`, "dirty");
    await textOf(`${revCard("local HEAD")}/span[contains(@class,'deploy-pill')]`, "uncommitted");
    assert.equal(await ui.disabled(panelButton("Build plan")), true);
    await textOf(`${panel}//details[contains(@class,'deploy-diff-pane') and @open]/summary/span`, "1 files");

    const message = field("Commit message (e.g. Update homepage copy)");
    await ui.type(message, "Change the heading");
    await page.keys({ modifiers: [Key.Control], key: Key.Enter });
    const after = await page.waitFor("the commit", () => {
      const panel = document.querySelector(".deploy-panel");
      return panel.querySelector("[title='Working tree clean']") !== null ? "clean" : panel.querySelector(".deploy-error")?.textContent;
    });
    assert.equal(after, "clean");
    const head = git(project, "rev-parse", "HEAD");
    await textOf(`(${panel}//ul[contains(@class,'deploy-commit-list')]/li)[1]/span`, "Change the heading");
    await textOf(`(${panel}//ul[contains(@class,'deploy-commit-list')]/li)[1]/code`, head.slice(0, 7));
    assert.equal(git(project, "log", "-1", "--format=%s"), "Change the heading");
  });

  it("with deploy switched off the panel says so, plans are refused, and the toolbar opens nothing", async () => {
    await page.updateSettings({ deployEnabled: false });
    await page.run(() => window.__harbrekTest.stores.settings.getState().refresh());
    const banner = `${panel}//p[contains(@class,'deploy-disabled-banner') and @role='alert']`;
    await textOf(banner, "Harbrek Deploy is disabled in Settings → Deploy. SSH and Harbrek AI stay usable.");
    const refusal = await page.run(
      (id) => window.__harbrekTest.bridge.deployPlanBuild(id, false).then(() => null, (error) => error.message),
      ids.site,
    );
    assert.ok(refusal);
    await page.click(panelButton("Build plan"));
    await textOf(errorAlert, refusal);

    await page.click(sessionTab(TARGET));
    await page.click(toolbarButton("Deploy"));
    const notice = await page.waitFor("the notice", () => {
      const title = "Harbrek Deploy is disabled";
      const item = [...document.querySelectorAll(".toast-item")].find((node) => node.querySelector(".toast-title")?.textContent === title);
      return item !== undefined && (item.querySelector(".toast-description")?.textContent ?? "");
    });
    assert.equal(notice, "Open Settings → Deploy to enable it. SSH and AI are unaffected.");
    assert.equal((await activeTab()).kind, "ssh");
    await page.updateSettings({ deployEnabled: true });
  });
});
