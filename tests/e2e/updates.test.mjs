// The welcome dialog of the first start, and the self-update flow in the real window against a
// loopback release server: the automatic check's notice and banner, the download's percentage with
// and without a Content-Length, the install target replaced, a package signed by another key
// refused, and the "autoUpdate" switch deciding whether the page checks at start.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { button } from "./page.mjs";
import { startUpdateServer } from "./peers.mjs";
import { startUi } from "./ui_actions.mjs";
import { waitUntil } from "./webdriver.mjs";

const ONBOARDING_KEY = "harbrek.onboarding.v1";
const welcome = "//div[@role='dialog' and contains(@class,'welcome-dialog')]";
const banner = "//div[@role='status' and contains(@class,'update-banner')]";
const settingsDialog = "//div[contains(@class,'settings-dialog')]";
const updatePanel = `${settingsDialog}//div[contains(@class,'update-panel')]`;

const environmentFor = (server) => ({
  HARBREK_TEST_UPDATE_ENDPOINT: server.endpoint,
  HARBREK_TEST_UPDATE_KEY: server.publicKeyBase64,
  HARBREK_TEST_UPDATE_CA: server.caFile,
});

// Starts a release server and the program pointed at it: { server, program, page, ui }.
async function startWithServer(serverOptions, uiOptions = {}) {
  const server = await startUpdateServer(serverOptions);
  try {
    return { server, ...(await startUi({ ...uiOptions, environment: environmentFor(server) })) };
  } catch (error) {
    await server.stop();
    throw error;
  }
}

// Records, in the page, every text the banner shows from now on (its message and its button).
function recordBanner(page) {
  return page.run(() => {
    const seen = [];
    const record = () => {
      const node = document.querySelector(".update-banner");
      const text =
        node === null
          ? "(none)"
          : `${node.querySelector(".update-banner-text").textContent} | ${node.querySelector("button").textContent}`;
      if (seen.at(-1) !== text) seen.push(text);
    };
    new MutationObserver(record).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    record();
    window.__bannerSeen = seen;
  });
}
const bannerSeen = (page) => page.run(() => window.__bannerSeen);

async function openUpdates(page) {
  await page.click(button("Open settings"));
  await page.click(`${settingsDialog}//button[contains(@class,'settings-nav-item') and normalize-space()='Updates']`);
}

describe("an update found at start, with its package's length", () => {
  let server;
  let program;
  let page;
  let ui;

  before(async () => {
    ({ server, program, page, ui } = await startWithServer({ version: "1.2.1", sized: true }));
  });

  after(async () => {
    await program?.stop();
    await server?.stop();
  });

  it("shows the notice and the banner, downloads with a percentage, and installs the package", async () => {
    const notice = await page.shownTexts("the update notice", ".toast-item", ".toast-title, .toast-description");
    assert.deepEqual(notice, ["Update 1.2.1 available", "Install from Settings or the banner below."]);
    await page.find(banner);
    await recordBanner(page);
    await page.click(`${banner}//button[normalize-space()='Download & install']`);
    await page.find(`${banner}//button[normalize-space()='Restart now']`);
    const seen = await bannerSeen(page);
    assert.equal(seen[0], "Update 1.2.1 available | Download & install");
    assert.equal(seen.at(-1), "Update ready — restart to finish. | Restart now");
    assert.ok(
      seen.some((text) => /^Update 1\.2\.1 available \(\d{1,3}%\) \| Downloading…$/.test(text)),
      `no percentage while downloading: ${JSON.stringify(seen)}`,
    );
    assert.ok(readFileSync(program.installTarget).equals(server.packageBytes), "the install target is not the package");
    assert.equal(await ui.exists(`${banner}//button[normalize-space()='Restart now' and not(@disabled)]`), true);
  });
});

describe("an update whose package comes without a length", () => {
  let server;
  let program;
  let page;

  before(async () => {
    ({ server, program, page } = await startWithServer({ version: "1.2.1", sized: false }));
  });

  after(async () => {
    await program?.stop();
    await server?.stop();
  });

  it("downloads without a percentage until it is ready", async () => {
    await page.find(banner);
    await recordBanner(page);
    await page.click(`${banner}//button[normalize-space()='Download & install']`);
    await page.find(`${banner}//button[normalize-space()='Restart now']`);
    const seen = await bannerSeen(page);
    assert.ok(seen.includes("Update 1.2.1 available | Downloading…"), JSON.stringify(seen));
    assert.ok(!seen.some((text) => text.includes("%")), JSON.stringify(seen));
    assert.ok(readFileSync(program.installTarget).equals(server.packageBytes), "the install target is not the package");
  });
});

describe("an update signed by another key", () => {
  let server;
  let program;
  let page;
  let ui;

  before(async () => {
    ({ server, program, page, ui } = await startWithServer({ version: "1.2.1", signedBy: "other" }));
  });

  after(async () => {
    await program?.stop();
    await server?.stop();
  });

  it("the banner goes and the program stays; the settings panel shows the updater's refusal", async () => {
    await page.click(`${banner}//button[normalize-space()='Download & install']`);
    await ui.gone("the banner", banner);
    assert.equal(readFileSync(program.installTarget, "utf8"), "old program\n");

    await openUpdates(page);
    await page.click(`${updatePanel}//button[normalize-space()='Check for updates']`);
    await page.click(`${updatePanel}//button[normalize-space()='Install 1.2.1']`);
    const refusal = `${updatePanel}//*[@role='alert']`;
    await page.find(refusal);
    assert.deepEqual(await ui.texts(refusal), ["The update could not be verified: the package was signed with another key."]);
    assert.equal(readFileSync(program.installTarget, "utf8"), "old program\n");
  });
});

describe("the welcome dialog and the automatic check's switch, on the latest version", () => {
  let server;
  let program;
  let page;
  let ui;

  before(async () => {
    ({ server, program, page, ui } = await startWithServer({ version: "1.2.0" }, { showWelcome: true }));
  });

  after(async () => {
    await program?.stop();
    await server?.stop();
  });

  const checks = () => server.requests().filter((request) => request.path === "/latest.json").length;
  const waitChecks = async (count) => {
    await waitUntil(() => checks() >= count, 30_000);
    assert.equal(checks(), count);
  };

  it("an empty local storage shows the welcome; \"Explore first\" marks it seen, for after a restart too", async () => {
    await page.find(`${welcome}//h2[normalize-space()='Welcome to Harbrek Terminal']`);
    assert.deepEqual(await ui.texts(`${welcome}//p | ${welcome}//li`), [
      "A local-first SSH workspace. Hosts, keys metadata, snippets, and settings stay on this device — nothing is uploaded to Harbrek servers.",
      "Add a host to get started, or open a local terminal anytime.",
      "Passwords are never stored. Key material stays in your OS keychain when possible.",
    ]);
    await page.click(`${welcome}//button[normalize-space()='Explore first']`);
    await ui.gone("the welcome dialog", welcome);
    assert.equal(await page.storage(ONBOARDING_KEY), '{"seen":true}');

    // The start's check found nothing newer: no banner, no notice. The switch goes off for the restart.
    await waitChecks(1);
    assert.equal(await ui.exists(banner), false);
    await page.updateSettings({ autoUpdate: false });
    await program.restart();
    page.session = ui.session = program.session;
    await page.ready();
    assert.equal(await ui.exists(welcome), false);
  });

  it("with \"autoUpdate\" off nothing is checked at start; turning it on checks, and the panel reports the latest version", async () => {
    // The switch's check is the first since the restart: had the start checked, it would be the second.
    await page.click(button("Open settings"));
    await page.click(`${settingsDialog}//label[.//strong[normalize-space()='Check for updates automatically']]//input`);
    await page.click(`${settingsDialog}//button[normalize-space()='Save changes']`);
    await ui.gone("the settings dialog", settingsDialog);
    await waitChecks(2);
    assert.equal(await ui.exists(banner), false);

    await openUpdates(page);
    await page.click(`${updatePanel}//button[normalize-space()='Check for updates']`);
    await page.find(`${updatePanel}//*[normalize-space()='You are on the latest version.']`);
    assert.equal(checks(), 3);
    await page.click(`${settingsDialog}//button[normalize-space()='Cancel']`);
  });

  it("\"Add your first host\" closes the welcome and opens the host editor", async () => {
    await page.run((key) => localStorage.removeItem(key), ONBOARDING_KEY);
    await page.reload();
    await page.click(`${welcome}//button[normalize-space()='Add your first host']`);
    await page.find("//div[contains(@class,'host-editor-dialog')]//h2[normalize-space()='Add host']");
    await ui.gone("the welcome dialog", welcome);
    assert.equal(await page.storage(ONBOARDING_KEY), '{"seen":true}');
  });
});
