// Toolkits in the real window's settings: installing from a local marketplace catalogue of this
// file's own resource tree, its "Installed" mark outliving an unload, a missing and an empty
// catalogue; previewing (unsigned, signed, failed), loading and unloading a toolkit folder, the
// bundled sample, and a loaded toolkit's prompts in the AI panel.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { closePanel, openPanel, panel } from "./ai_panel_actions.mjs";
import { Key, button } from "./page.mjs";
import { startUi } from "./ui_actions.mjs";

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");

const settingsDialog = "//div[contains(@class,'settings-dialog')]";
const market = "//section[contains(@class,'marketplace-section')]";
const local = "//section[contains(@class,'ai-toolkit-section')]";
const pathField = `${local}//input[@placeholder='/path/to/toolkit']`;
const previewCard = `${local}//div[contains(@class,'ai-toolkit-preview')]`;
const manager = "//div[contains(@class,'snippet-dialog')]";
const quoted = (text) => JSON.stringify(text);
const item = (section, name) => `${section}//li[.//strong[normalize-space()=${quoted(name)}]]`;
const message = (section, text) => `${section}//p[contains(@class,'toolkit-message') and normalize-space()=${quoted(text)}]`;

const MISSING_CATALOG = "Bundled marketplace catalog.json is missing from the install.";
const MARKET_HINT = "Bundled official toolkits install locally. Snippets and prompts follow Plan Card approval rules.";

// A manifest in the loader's written form: every field present, in its order, "signature" last.
function writtenManifest({ id, name, version, author, permissions, snippets = [], prompts = [] }) {
  return {
    id,
    name,
    version,
    author,
    permissions: { snippets: false, prompts: false, tools: false, network: false, mcpRecipes: false, ...permissions },
    contributes: {
      snippets: snippets.map(({ id, name, command, description = null, tags = [] }) => ({ id, name, command, description, tags })),
      prompts: prompts.map(({ id, label, mode, text }) => ({ id, label, mode, text })),
      tools: [],
    },
    signature: null,
  };
}

const netTools = {
  id: "net-tools",
  name: "Net tools",
  version: "1.0",
  author: "a",
  permissions: { snippets: true },
  contributes: {
    snippets: [
      { id: "ports", name: "Listening ports", command: "ss -tlnp", tags: ["net"] },
      { id: "routes", name: "Routing table", command: "ip route", tags: ["net"] },
    ],
  },
};

const signedKit = writtenManifest({
  id: "signed-kit",
  name: "Signed kit",
  version: "0.3",
  author: "ops",
  permissions: { snippets: true, prompts: true },
  snippets: [{ id: "uptime", name: "Uptime", command: "uptime" }],
  prompts: [{ id: "load", label: "Why is the load high?", mode: "ask", text: "Explain the load average of this host." }],
});

const catalogEntries = [
  { id: "net-tools", name: "Net tools", description: "d", author: "a", version: "1.0", source: "bundled:net-tools" },
  // Listed but not shipped: installing it fails.
  { id: "ghost", name: "Ghost kit", description: "Never shipped", author: "e2e", version: "2.1", source: "bundled:ghost", tags: ["net", "lab"] },
];

describe("toolkits in settings", () => {
  let program;
  let page;
  let ui;
  let tree;
  let catalogFile;
  let netToolsFolder;
  let signedFolder;
  let emptyFolder;

  const writeCatalog = (toolkits) => writeFileSync(catalogFile, JSON.stringify({ version: 1, updatedAt: "x", toolkits }));

  before(async () => {
    // The program's resource root is <tree>/resources: the catalogue and the bundled toolkits lie
    // beside it, as in an install.
    tree = mkdtempSync(path.join(tmpdir(), "harbrek-e2e-toolkits-"));
    mkdirSync(path.join(tree, "resources"));
    mkdirSync(path.join(tree, "marketplace"));
    catalogFile = path.join(tree, "marketplace", "catalog.json");
    writeCatalog(catalogEntries);
    netToolsFolder = path.join(tree, "toolkits", "net-tools");
    mkdirSync(netToolsFolder, { recursive: true });
    writeFileSync(path.join(netToolsFolder, "manifest.json"), JSON.stringify(netTools, null, 2));
    mkdirSync(path.join(tree, "toolkits", "sample-linux"));
    copyFileSync(path.join(repoRoot, "toolkits", "sample-linux", "manifest.json"), path.join(tree, "toolkits", "sample-linux", "manifest.json"));

    // A folder signed as an author signs: the written form with "signature":null, signed by
    // ssh-keygen in the toolkit namespace, the armored signature then put in.
    signedFolder = path.join(tree, "signed-kit");
    mkdirSync(signedFolder);
    const key = path.join(tree, "signer");
    const signedText = path.join(tree, "signed-message");
    execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-C", "signer@e2e", "-f", key]);
    writeFileSync(signedText, JSON.stringify(signedKit));
    execFileSync("ssh-keygen", ["-Y", "sign", "-n", "harbrek-toolkit", "-f", key, signedText], { stdio: "ignore" });
    const signature = readFileSync(`${signedText}.sig`, "utf8");
    writeFileSync(path.join(signedFolder, "manifest.json"), JSON.stringify({ ...signedKit, signature }));

    emptyFolder = path.join(tree, "no-manifest");
    mkdirSync(emptyFolder);

    ({ program, page, ui } = await startUi({ environment: { HARBREK_TEST_RESOURCE_ROOT: path.join(tree, "resources") } }));
  });

  after(async () => {
    await program?.stop();
    if (tree !== undefined) rmSync(tree, { recursive: true, force: true });
  });

  // Opens "Settings" on "Harbrek AI" (or shows that section again, which creates its Toolkits block
  // anew) and opens the "Toolkits" disclosure.
  const openToolkits = async () => {
    if (!(await ui.exists(settingsDialog))) await page.click(button("Open settings"));
    else await page.click(`${settingsDialog}//button[contains(@class,'settings-nav-item') and normalize-space()='General']`);
    await page.click(`${settingsDialog}//button[contains(@class,'settings-nav-item') and normalize-space()='Harbrek AI']`);
    await page.click(`${settingsDialog}//details[contains(@class,'settings-advanced')]/summary[normalize-space()='Toolkits']`);
    await page.find(local);
  };
  const closeSettings = async () => {
    await page.click(`${settingsDialog}//div[contains(@class,'settings-footer')]//button[normalize-space()='Cancel']`);
    await ui.gone("the settings dialog to close", settingsDialog);
  };
  // The lines each element at the path shows, as the user reads them.
  const lines = (xpath) =>
    page.run((path) => {
      const found = document.evaluate(path, document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
      const shown = [];
      for (let index = 0; index < found.snapshotLength; index++) {
        shown.push(found.snapshotItem(index).innerText.split("\n").map((line) => line.trim()).filter((line) => line !== ""));
      }
      return shown;
    }, xpath);
  // Waits for the catalogue's entries; answers the lines of each.
  const shownEntries = async () => {
    await page.find(`${market}//li`);
    return lines(`${market}//li`);
  };
  const marketButton = (name) => `${item(market, name)}//button`;
  const localButton = (name) => `${local}//button[normalize-space()=${quoted(name)}]`;
  const loadedRows = () => lines(`${local}//ul[contains(@class,'ai-toolkit-installed')]/li`);
  // The names the snippet manager lists under the tag, and whether the tag is offered at all.
  const managerSnippets = async (tag) => {
    await page.click(button("Manage snippets"));
    const filter = `${manager}//select[@aria-label='Filter by tag']`;
    await page.find(filter);
    const offered = await ui.exists(`${filter}/option[normalize-space()=${quoted(tag)}]`);
    if (offered) await ui.select(filter, tag);
    const names = offered ? await ui.texts(`${manager}//div[@role='listitem']//strong`) : [];
    await page.click(`${manager}/button[contains(@class,'app-dialog-close')]`);
    await ui.gone("the snippet manager to close", manager);
    return { offered, names };
  };

  it("\"Install\" shows the entry's spinner with every Install disabled, then \"Installed\"; the snippets reach the manager", async () => {
    await openToolkits();
    assert.deepEqual(await shownEntries(), [["Net tools v1.0", "d", "a", "Install"], ["Ghost kit v2.1", "Never shipped", "e2e · net, lab", "Install"]]);

    // Each change of the subsection's buttons, recorded as it happens.
    await page.run(() => {
      const section = document.querySelector(".marketplace-section");
      const states = [];
      const observer = new MutationObserver(() =>
        states.push(
          [...section.querySelectorAll("li")].map((entry) => {
            const control = entry.querySelector("button");
            return { disabled: control.disabled, spinning: control.querySelector(".spin") !== null, text: control.textContent.trim() };
          }),
        ),
      );
      observer.observe(section, { subtree: true, childList: true, attributes: true, characterData: true });
      window.__marketplaceStates = { states, observer };
    });
    await page.click(marketButton("Net tools"));
    await page.find(message(market, "Installed Net tools v1.0."));
    const states = await page.run(() => {
      window.__marketplaceStates.observer.disconnect();
      return window.__marketplaceStates.states;
    });
    const installing = [
      { disabled: true, spinning: true, text: "" },
      { disabled: true, spinning: false, text: "Install" },
    ];
    assert.ok(states.some((state) => JSON.stringify(state) === JSON.stringify(installing)), JSON.stringify(states));
    assert.ok(!states.some((state) => state[1].spinning), "only the entry being installed spins");

    assert.deepEqual(await shownEntries(), [["Net tools v1.0", "d", "a", "Installed"], ["Ghost kit v2.1", "Never shipped", "e2e · net, lab", "Install"]]);
    assert.equal(await ui.disabled(marketButton("Net tools")), true);
    assert.equal(await ui.disabled(marketButton("Ghost kit")), false);

    await closeSettings();
    assert.deepEqual(await managerSnippets("toolkit:net-tools"), { offered: true, names: ["Listening ports", "Routing table"] });
  });

  it("an entry whose toolkit was unloaded still shows \"Installed\" when the section is opened again", async () => {
    await openToolkits();
    assert.deepEqual(await shownEntries(), [["Net tools v1.0", "d", "a", "Installed"], ["Ghost kit v2.1", "Never shipped", "e2e · net, lab", "Install"]]);
    await page.find(item(local, "Net tools"));
    await page.click(`${item(local, "Net tools")}//button[normalize-space()='Unload']`);
    await page.find(message(local, "Toolkit unloaded."));
    assert.equal(await ui.exists(`${local}//ul`), false);

    await openToolkits();
    assert.deepEqual(await shownEntries(), [["Net tools v1.0", "d", "a", "Installed"], ["Ghost kit v2.1", "Never shipped", "e2e · net, lab", "Install"]]);
    assert.equal(await ui.disabled(marketButton("Net tools")), true);
  });

  it("a failed install shows the backend's message and frees the buttons", async () => {
    await page.click(marketButton("Ghost kit"));
    await page.find(message(market, "Bundled toolkit 'ghost' was not found."));
    assert.deepEqual(await ui.texts(`${market}//li//button`), ["Installed", "Install"]);
    assert.equal(await ui.disabled(marketButton("Ghost kit")), false);
  });

  it("without a catalogue only its message shows; an empty one shows \"No catalog entries found.\"", async () => {
    rmSync(catalogFile);
    await openToolkits();
    await page.find(message(market, MISSING_CATALOG));
    assert.deepEqual(await lines(market), [["Marketplace", MARKET_HINT, MISSING_CATALOG]]);

    writeCatalog([]);
    await openToolkits();
    // The hint also shows before the lists arrive: a call of the same commands answered after the
    // subsection's own means those came back too.
    await page.run(async () => {
      const { bridge } = window.__harbrekTest;
      await Promise.all([bridge.marketplaceCatalogList(), bridge.marketplaceInstallsList()]);
    });
    assert.deepEqual(await lines(market), [["Marketplace", MARKET_HINT, "No catalog entries found."]]);
    writeCatalog(catalogEntries);
  });

  it("a path of spaces leaves \"Preview manifest\" and \"Load\" disabled, and Enter in the field starts nothing", async () => {
    await openToolkits();
    await ui.type(pathField, "   ");
    assert.deepEqual(
      [await ui.disabled(localButton("Preview manifest")), await ui.disabled(localButton("Load")), await ui.disabled(localButton("Load sample Linux toolkit"))],
      [true, true, false],
    );
    await ui.append(pathField, Key.Enter);
    await ui.type(pathField, netToolsFolder);
    assert.equal(await ui.disabled(localButton("Load")), false);
    await ui.append(pathField, Key.Enter);
    // Neither "Save changes" nor an action ran: the dialog is open with nothing below the buttons.
    // (The load further on would fail had Enter loaded the folder.)
    assert.equal(await ui.exists(settingsDialog), true);
    assert.equal(await ui.exists(`${local}//p[contains(@class,'toolkit-message')]`), false);
    assert.equal(await ui.exists(previewCard), false);
  });

  it("the preview card shows the manifest; a failed preview replaces it with the message; a signed one says so", async () => {
    await ui.type(pathField, `  ${netToolsFolder}  `);
    await page.click(localButton("Preview manifest"));
    await page.find(previewCard);
    assert.deepEqual((await lines(previewCard))[0], [
      "Net tools v1.0 · a",
      "Permissions: snippets=true, prompts=false, tools=false",
      "Unsigned toolkit (allowed in OSS builds).",
    ]);

    await ui.type(pathField, emptyFolder);
    await page.click(localButton("Preview manifest"));
    await page.find(message(local, "manifest.json was not found in the toolkit directory."));
    assert.equal(await ui.exists(previewCard), false);

    await ui.type(pathField, signedFolder);
    await page.click(localButton("Preview manifest"));
    await page.find(previewCard);
    assert.deepEqual((await lines(previewCard))[0], [
      "Signed kit v0.3 · ops",
      "Permissions: snippets=true, prompts=true, tools=false",
      "Signature present — verified on load when an organization signing key is set.",
    ]);
    assert.equal(await ui.exists(`${local}//p[contains(@class,'toolkit-message')]`), false);
  });

  it("\"Load\" lists the toolkit and drops the preview; \"Unload\" takes its snippets out of the manager", async () => {
    const typed = `  ${netToolsFolder}  `;
    await ui.type(pathField, typed);
    await page.click(localButton("Preview manifest"));
    await page.find(`${previewCard}//strong[normalize-space()='Net tools']`);
    await page.click(localButton("Load"));
    await page.find(message(local, "Loaded Net tools v1.0. Snippets use Plan Card rules."));
    assert.equal(await ui.exists(previewCard), false);
    assert.equal(await ui.value(pathField), typed);
    assert.deepEqual(await loadedRows(), [["Net tools v1.0", "2 snippets · 0 prompts · unsigned", "Unload"]]);

    await closeSettings();
    assert.deepEqual(await managerSnippets("toolkit:net-tools"), { offered: true, names: ["Listening ports", "Routing table"] });
    await openToolkits();
    await page.click(`${item(local, "Net tools")}//button[normalize-space()='Unload']`);
    await page.find(message(local, "Toolkit unloaded."));
    assert.deepEqual(await loadedRows(), []);
    await closeSettings();
    assert.deepEqual(await managerSnippets("toolkit:net-tools"), { offered: false, names: [] });
  });

  it("a loaded toolkit's prompts show in the AI panel once the panel is opened again", async () => {
    const toolkitSelect = `${panel}//select[@aria-label='Toolkit prompt']`;
    await openPanel(page);
    await page.find(`${panel}//textarea`);
    assert.equal(await ui.exists(toolkitSelect), false);

    await openToolkits();
    await ui.type(pathField, signedFolder);
    await page.click(localButton("Load"));
    await page.find(message(local, "Loaded Signed kit v0.3. Snippets use Plan Card rules."));
    assert.deepEqual(await loadedRows(), [["Signed kit v0.3", "1 snippets · 1 prompts · present_unverified", "Unload"]]);
    await closeSettings();
    // The open panel is not told.
    assert.equal(await ui.exists(toolkitSelect), false);

    await closePanel(page);
    await openPanel(page);
    await page.find(toolkitSelect);
    assert.deepEqual(await ui.texts(`${toolkitSelect}/option`), ["Toolkit prompt…", "Why is the load high?"]);
    await closePanel(page);
  });

  it("\"Load sample Linux toolkit\" loads the bundled sample once; a second time the backend refuses", async () => {
    await openToolkits();
    await page.click(localButton("Load sample Linux toolkit"));
    await page.find(message(local, "Loaded sample Linux essentials."));
    // Newest first, by the second: the two may tie.
    assert.deepEqual((await loadedRows()).sort(), [
      ["Linux essentials v1.0.0", "6 snippets · 3 prompts · unsigned", "Unload"],
      ["Signed kit v0.3", "1 snippets · 1 prompts · present_unverified", "Unload"],
    ]);
    await page.click(localButton("Load sample Linux toolkit"));
    await page.find(message(local, "This toolkit is already installed. Unload it first to reload."));
    assert.equal((await loadedRows()).length, 2);
  });
});
