// The deploy wizard in the real window: "Link project…" from a host's menu with Deploy off and on,
// the host list and the small-VPS rule, the release cards with the Nginx route, git push, the
// input as saved, the refusals in the error line, "Save snippet", and "Browse" through the real
// GTK folder chooser driven by keys.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { Key, button } from "./page.mjs";
import { answerFolderChooser } from "./folder_chooser.mjs";
import { field, loopbackHost, roleText, startUi } from "./ui_actions.mjs";

const wizard = "//div[contains(@class,'deploy-wizard-dialog')]";
const submit = `${wizard}//button[@type='submit']`;
const select = (label) => `${wizard}//label[span[normalize-space()=${JSON.stringify(label)}]]/select`;
const buildToggle = `${wizard}//button[contains(@class,'deploy-wizard-section-toggle')]`;
const card = (name) => `${wizard}//button[contains(@class,'deploy-release-card') and strong[starts-with(normalize-space(),${JSON.stringify(name)})]]`;
const nginxBox = `${wizard}//label[contains(@class,'deploy-nginx-toggle')]/input`;
const radio = (name) => `${wizard}//label[contains(@class,'deploy-wizard-radio') and .//strong[normalize-space()=${JSON.stringify(name)}]]/input`;

describe("the deploy wizard", () => {
  let program;
  let page;
  let ui;
  let folder;
  let web;
  let tiny;

  before(async () => {
    folder = mkdtempSync(path.join(tmpdir(), "harbrek-deploy-wizard-"));
    ({ program, page, ui } = await startUi());
    [web, tiny] = await ui.saveHosts(
      loopbackHost({ label: "web", port: 2201, username: "deploy" }),
      { ...loopbackHost({ label: "tiny", port: 2202, username: "ops" }), address: "10.0.0.7", tags: ["small-vps"] },
    );
  });

  after(async () => {
    await program?.stop();
    if (folder !== undefined) rmSync(folder, { recursive: true, force: true });
  });

  const setDeployEnabled = (deployEnabled) =>
    page.run(
      (enabled) => window.__harbrekTest.stores.settings.getState().update({ ...window.__harbrekTest.stores.settings.getState().settings, deployEnabled: enabled }),
      deployEnabled,
    );
  const linkFromMenu = async (label) => {
    await page.click(button(`More actions for ${label}`));
    await page.click(roleText("menuitem", "Link project…"));
  };
  const openWizard = async (label) => {
    await linkFromMenu(label);
    // The dialog puts the focus in its first field once it is open.
    await page.waitFor("the wizard", () => document.activeElement?.getAttribute("placeholder") === "api-prod");
  };
  const close = async () => {
    await page.click(`${wizard}//button[normalize-space()='Cancel']`);
    await ui.gone("the wizard to close", wizard);
  };
  // The shown notice with this title: [its description, or null without one].
  const notice = (title) =>
    page.waitFor(
      `the notice "${title}"`,
      (text) => {
        const item = [...document.querySelectorAll(".toast-item")].find((node) => node.querySelector(".toast-title")?.textContent === text);
        return item !== undefined && [item.querySelector(".toast-description")?.textContent ?? null];
      },
      title,
    );
  // Empties a field as a person would (a WebDriver clear leaves the page's form state as it was).
  const erase = async (xpath) => {
    await page.click(xpath);
    await page.keys({ modifiers: [Key.Control], key: "a" }, Key.Backspace);
    assert.equal(await ui.value(xpath), "");
  };
  const errorLine = () => page.waitFor("the error line", () => document.querySelector(".deploy-wizard-dialog .form-error")?.textContent ?? false);
  const expanded = async () => (await page.run(() => document.querySelector(".deploy-wizard-section-toggle").getAttribute("aria-expanded"))) === "true";
  const buildMode = async () => ({
    local: await page.run((path) => document.evaluate(path, document, null, 9, null).singleNodeValue.checked, radio("Build locally")),
    command: await ui.value(field("npm run build")),
  });
  const profiles = () => page.run(() => window.__harbrekTest.bridge.deployProfilesList());
  const savedProfile = async (name) => {
    await page.click(submit);
    await ui.gone("the wizard to close", wizard);
    return (await profiles()).find((profile) => profile.name === name);
  };

  it("\"Link project…\" points to Settings while Deploy is off; on, it opens on that host and saving says so", async () => {
    await setDeployEnabled(false);
    await linkFromMenu("web");
    assert.deepEqual(await notice("Harbrek Deploy is disabled"), ["Open Settings → Deploy to enable it before linking projects."]);
    assert.equal(await ui.exists(wizard), false);

    await setDeployEnabled(true);
    await openWizard("tiny");
    assert.equal(await ui.value(select("Host")), tiny);
    await close();
    await openWizard("web");
    assert.deepEqual(await ui.texts(`${wizard}//*[contains(@class,'app-dialog-title')]`), ["Link project"]);
    assert.equal(await ui.value(select("Host")), web);
    assert.deepEqual(await ui.texts(`${select("Host")}/option`), ["Select a host", "web (deploy@127.0.0.1)", "tiny (ops@10.0.0.7)"]);
    assert.deepEqual(await ui.texts(`${select("Environment")}/option`), ["Development", "Staging", "Production"]);
    await ui.type(field("api-prod"), "api-prod");
    await ui.type(field("/home/you/projects/api"), "/home/me/api");
    await ui.type(field("/srv/api"), "/srv/api");
    await page.click(submit);
    assert.deepEqual(await notice("Deploy profile saved"), [null]);
    await ui.gone("the wizard to close", wizard);
    const [saved] = await profiles();
    assert.deepEqual([saved.name, saved.hostId, saved.localPath, saved.remotePath, saved.syncStrategy, saved.branch], [
      "api-prod",
      web,
      "/home/me/api",
      "/srv/api",
      "sftp",
      "main",
    ]);
  });

  it("a small-VPS host builds locally with \"npm run build\", also after a recipe; choosing it later opens the section", async () => {
    await openWizard("tiny");
    assert.equal(await expanded(), false);
    await page.click(buildToggle);
    assert.deepEqual(await buildMode(), { local: true, command: "npm run build" });
    // Every recipe copies with rsync and builds as it likes; the host's rule wins.
    const recipes = await page.run(() => window.__harbrekTest.bridge.deployRecipesList());
    const recipe = recipes.find((entry) => !entry.buildLocal) ?? recipes[0];
    await ui.select(select("Start from a recipe"), recipe.name);
    assert.deepEqual(await buildMode(), { local: true, command: "npm run build" });
    assert.equal(await ui.value(select("How to copy")), "rsync");
    assert.deepEqual(await ui.texts(`${wizard}//label[span[normalize-space()='Start from a recipe']]/span[contains(@class,'field-hint')]`), [recipe.summary]);
    await close();

    await openWizard("web");
    assert.equal(await expanded(), false);
    await ui.select(select("Host"), "tiny (ops@10.0.0.7)");
    assert.equal(await expanded(), true);
    assert.deepEqual(await buildMode(), { local: true, command: "npm run build" });
    await close();
  });

  it("Atomic with the Nginx route shows its target, route and address; git push saves a direct release without it", async () => {
    await openWizard("web");
    await ui.type(field("/srv/api"), "/srv/My App/");
    await page.click(card("Atomic"));
    assert.deepEqual(await ui.texts(`${wizard}//p[contains(@class,'deploy-release-atomic-note')]`), ["Atomic target: /srv/My App/current"]);
    await page.click(nginxBox);
    assert.equal(await ui.value(field("/my-site/")), "/My-App/");
    assert.deepEqual(await ui.texts(`${wizard}//p[contains(@class,'deploy-nginx-preview')]`), ["Public address: http://127.0.0.1/My-App/"]);
    // A route emptied by hand falls back to the derived one; the root folder derives "/site/".
    await ui.type(field("/srv/api"), "/");
    await erase(field("/my-site/"));
    assert.deepEqual(await ui.texts(`${wizard}//p[contains(@class,'deploy-nginx-preview')]`), ["Public address: http://127.0.0.1/site/"]);
    // Direct turns the route off; back on Atomic the box is unchecked.
    await page.click(card("Direct"));
    await page.click(card("Atomic"));
    assert.equal(await page.run((path) => document.evaluate(path, document, null, 9, null).singleNodeValue.checked, nginxBox), false);
    await page.click(nginxBox);
    assert.equal(await ui.value(field("/my-site/")), "/site/");

    await ui.select(select("How to copy"), "Git push — bare repo already on the server");
    assert.equal(await ui.exists(`${wizard}//*[contains(@class,'deploy-release-section')]`), false);
    await ui.type(field("api-prod"), "api-git");
    await ui.type(field("/home/you/projects/api"), "/home/me/api");
    await ui.type(field("/srv/api"), "/srv/app");
    await ui.type(field("/var/repo/my-app.git/hooks/post-receive"), "/var/repo/app.git/hooks/post-receive");
    await ui.type(`${wizard}//label[span[normalize-space()='Bare repo URL']]/input`, "/var/repo/app.git");
    await page.click(buildToggle);
    await ui.append(`${wizard}//textarea`, `node_modules/${Key.Enter}${Key.Enter}  .git/  `);
    assert.equal(await ui.value(`${wizard}//textarea`), "node_modules/\n\n  .git/  ");
    await erase(`${wizard}//label[span[normalize-space()='Branch']]/input`);
    const saved = await savedProfile("api-git");
    assert.deepEqual(
      [saved.syncStrategy, saved.releaseStrategy, saved.nginxEnabled, saved.excludePatterns, saved.branch, saved.bareRepoUrl],
      ["git_push", "direct", false, ["node_modules/", ".git/"], "main", "/var/repo/app.git"],
    );
  });

  it("a blank name and a backend refusal show in the error line and keep the wizard open", async () => {
    await openWizard("web");
    await ui.type(field("api-prod"), "   ");
    await ui.type(field("/home/you/projects/api"), "/home/me/api");
    await ui.type(field("/srv/api"), "/srv/api");
    await page.click(submit);
    assert.equal(await errorLine(), "Name, host, local path, and remote path are required.");

    await ui.type(field("api-prod"), "api-branch");
    await page.click(buildToggle);
    await ui.type(`${wizard}//label[span[normalize-space()='Branch']]/input`, "-x");
    await page.click(submit);
    await page.waitFor("the refusal", () => document.querySelector(".deploy-wizard-dialog .form-error")?.textContent === "Branch name cannot start with '-'.");
    assert.equal((await profiles()).some((profile) => profile.name === "api-branch"), false);
    await close();
  });

  it("\"Save snippet\" stores the build and restart commands as a deploy snippet, once", async () => {
    await openWizard("web");
    await ui.type(field("api-prod"), "api-prod");
    await page.click(buildToggle);
    assert.equal(await ui.exists(field("Snippet name")), false);
    await ui.type(field("npm run build"), "npm run build");
    await ui.type(field("sudo systemctl restart my-app"), "sudo systemctl restart api");
    const save = `${wizard}//div[contains(@class,'deploy-wizard-snippet')]//button`;
    assert.equal(await ui.disabled(save), true);
    await ui.type(field("Snippet name"), "api build");
    await page.click(save);
    await page.waitFor("the saved snippet", () => document.querySelector(".deploy-wizard-snippet button")?.textContent === "Saved");
    assert.equal(await ui.disabled(save), true);
    const snippets = await page.run(() => window.__harbrekTest.bridge.snippetsList());
    assert.deepEqual(
      snippets.map(({ name, command, description, tags }) => ({ name, command, description, tags })),
      [
        {
          name: "api build",
          command: "# local build\nnpm run build\n# remote restart\nsudo systemctl restart api",
          description: 'Generated from deploy profile "api-prod".',
          tags: ["deploy"],
        },
      ],
    );
    await close();
  });

  it("\"Browse\" fills the local folder from the GTK folder chooser", async () => {
    const project = path.join(folder, "my project");
    mkdirSync(project);
    await openWizard("web");
    await answerFolderChooser(program, () => page.click(`${wizard}//button[normalize-space()='Browse']`), project);
    await page.waitFor("the chosen folder", (path) => document.querySelector("input[aria-label='Local folder']")?.value === path, project);
    await close();
  });

  it("with every host gone the open wizard offers only \"Select a host\" and cannot be submitted", async () => {
    await openWizard("web");
    await page.run(async (ids) => {
      const { bridge, stores } = window.__harbrekTest;
      for (const id of ids) await bridge.hostsDelete(id);
      await stores.hosts.getState().refresh();
    }, [web, tiny]);
    await page.waitFor("the empty host list", () => window.__harbrekTest.stores.hosts.getState().hosts.length === 0);
    assert.deepEqual(await ui.texts(`${select("Host")}/option`), ["Select a host"]);
    assert.equal(await ui.disabled(submit), true);
    assert.equal(await ui.value(select("Host")), "");
    await close();
  });
});
