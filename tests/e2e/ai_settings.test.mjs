// The "Harbrek AI" settings page in the real window: switching the assistant on with the offline
// provider, the context budget's limits, the self-hosted connection test and its bearer token (kept
// in the Secret Service and nowhere in the data folder), an OpenAI key saved, tested and cleared,
// and a save that fails part way, all against a scripted provider on the loopback.
import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { Key, button } from "./page.mjs";
import { startAiPeer, startSecretService } from "./peers.mjs";
import { startUi } from "./ui_actions.mjs";

// Every model list the peer is asked for, whether as OpenAI or as a self-hosted server: two chat
// models, which OpenAI's filter keeps too.
const MODELS = { data: [{ id: "gpt-4o-mini" }, { id: "gpt-4o" }] };
const modelList = { path: "/v1/models", status: 200, headers: [["Content-Type", "application/json"]], pieces: [JSON.stringify(MODELS)] };
// Any other call (Gemini's key check is a chat) finds the provider unavailable.
const unavailable = { status: 503, headers: [["Content-Type", "application/json"]], pieces: ['{"error":{"message":"busy"}}'] };

const dialog = "//div[contains(@class,'settings-dialog')]";
const aiNav = `${dialog}//button[contains(@class,'settings-nav-item') and normalize-space()='Harbrek AI']`;
const labelled = (label, tag) => `${dialog}//label[span[normalize-space()=${JSON.stringify(label)}]]/${tag}`;
const toggle = (title) => `${dialog}//label[contains(@class,'settings-toggle-row')][.//strong[normalize-space()=${JSON.stringify(title)}]]/input`;
const providerSelect = labelled("Provider", "select");
const budgetField = labelled("Context character budget", "input");
const baseUrlField = labelled("Base URL", "input");
const tokenField = labelled("Bearer token (optional)", "input");
const keyCard = (provider) => `${dialog}//div[contains(@class,'ai-provider-key-card')][.//strong[normalize-space()=${JSON.stringify(provider)}]]`;

// Every file under the folder, with its path.
function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.join(entry.parentPath, entry.name));
}

describe("the Harbrek AI settings", () => {
  let program;
  let page;
  let ui;
  let peer;
  let keyring;

  before(async () => {
    peer = await startAiPeer([modelList, unavailable]);
    ({ program, page, ui } = await startUi({ environment: { HARBREK_TEST_AI_BASE: peer.baseUrl } }));
    keyring = await startSecretService(program);
  });

  after(async () => {
    await program?.stop();
    await keyring?.stop();
    await peer?.stop();
  });

  const aiSettings = () => page.run(() => window.__harbrekTest.bridge.aiSettingsGet());
  const shownMessage = () => page.run(() => document.querySelector(".settings-dialog .settings-inline-message")?.textContent ?? null);
  // The page's message once it differs from the one shown before the action.
  const messageAfter = (before) =>
    page.waitFor(
      "the page's message",
      (previous) => {
        const text = document.querySelector(".settings-dialog .settings-inline-message")?.textContent ?? null;
        return text !== previous && text;
      },
      before,
    );
  const shownProvider = () =>
    page.run(
      (path) => document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.selectedOptions[0].textContent,
      providerSelect,
    );
  const attribute = (xpath, name) =>
    page.run(
      (path, attributeName) =>
        document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.getAttribute(attributeName),
      xpath,
      name,
    );
  const showsText = (xpath, text) =>
    page.waitFor(
      `${JSON.stringify(text)} at ${xpath}`,
      (path, expected) => document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.textContent === expected,
      xpath,
      text,
    );
  const openAiPage = async ({ advanced = false } = {}) => {
    await page.click(button("Open settings"));
    await page.click(aiNav);
    await page.find(toggle("Enable Harbrek AI"));
    if (advanced) await page.click(`${dialog}//summary[normalize-space()='Advanced AI settings']`);
  };
  const saveAndClose = async () => {
    await page.click(`${dialog}//button[normalize-space()='Save changes']`);
    await ui.gone("the settings dialog to close", dialog);
  };
  // Replaces the number field's text as typed: select all, then the keys (an empty text erases).
  const retype = async (xpath, text) => {
    await page.click(xpath);
    await page.keys({ modifiers: [Key.Control], key: "a" }, text === "" ? Key.Backspace : text);
  };

  it("switches the assistant on with \"Echo (offline)\" and keeps the budget between its limits", async () => {
    await openAiPage();
    await page.click(toggle("Enable Harbrek AI"));
    await ui.select(providerSelect, "Echo (offline)");
    await saveAndClose();
    assert.deepEqual(await aiSettings().then(({ enabled, defaultProvider }) => ({ enabled, defaultProvider })), {
      enabled: true,
      defaultProvider: "echo",
    });

    await openAiPage({ advanced: true });
    await retype(budgetField, "1000");
    assert.equal(await ui.value(budgetField), "1000");
    await saveAndClose();
    assert.equal((await aiSettings()).config.contextCharBudget, 4000);

    await openAiPage({ advanced: true });
    assert.equal(await ui.value(budgetField), "4000");
    await retype(budgetField, "");
    assert.equal(await ui.value(budgetField), "16000");
    await saveAndClose();
    assert.equal((await aiSettings()).config.contextCharBudget, 16000);
  });

  it("tests the self-hosted server and keeps its bearer token in the Secret Service only", async () => {
    const token = "harbrek-e2e-bearer-7Qx2";
    await openAiPage({ advanced: true });
    await ui.type(baseUrlField, `${peer.baseUrl}/v1`);
    await page.click(`${dialog}//button[normalize-space()='Test connection']`);
    assert.equal(await messageAfter(null), "Self-hosted connection OK — 2 model(s).");
    assert.equal(await shownProvider(), "OpenAI-compatible");
    assert.equal(await attribute(tokenField, "placeholder"), "Optional auth token");

    await ui.type(tokenField, token);
    await saveAndClose();
    assert.equal(keyring.lookup("Harbrek", "ai:openai_compatible"), token);
    // Save tested the server with the token just stored.
    const lastListing = peer.requests().findLast((request) => request.path === "/v1/models");
    assert.ok(lastListing.headers.some(([name, value]) => name.toLowerCase() === "authorization" && value === `Bearer ${token}`));
    const saved = await aiSettings();
    assert.deepEqual([saved.defaultProvider, saved.config.openaiCompatibleBaseUrl], ["openai_compatible", `${peer.baseUrl}/v1`]);

    await openAiPage({ advanced: true });
    assert.equal(await ui.value(tokenField), "");
    assert.equal(await attribute(tokenField, "placeholder"), "Token saved (enter to replace)");
    await page.click(`${dialog}//button[normalize-space()='Cancel']`);
    await ui.gone("the settings dialog to close", dialog);

    const dataDir = path.join(path.dirname(program.downloadDir), "data");
    const files = filesUnder(dataDir);
    assert.ok(files.some((file) => path.basename(file) === "harbrek.db"), `no database among ${files.join(", ")}`);
    const holding = files.filter((file) => readFileSync(file).includes(token));
    assert.deepEqual(holding, []);

    await program.restart();
    page.session = ui.session = program.session;
    await page.ready();
    await openAiPage({ advanced: true });
    assert.equal(await attribute(tokenField, "placeholder"), "Optional auth token");
    await page.click(`${dialog}//button[normalize-space()='Cancel']`);
    await ui.gone("the settings dialog to close", dialog);
    assert.equal(keyring.lookup("Harbrek", "ai:openai_compatible"), token);
  });

  it("an OpenAI key is saved to the Secret Service, tested as the provider and cleared", async () => {
    const key = "sk-harbrek-e2e-openai-41";
    const pill = `${keyCard("openai")}//span[contains(@class,'ai-key-pill')]`;
    let shown;
    await openAiPage();
    assert.deepEqual(await ui.texts(pill), ["No key"]);
    await ui.type(`${keyCard("openai")}//input[@type='password']`, key);
    await saveAndClose();
    assert.equal(keyring.lookup("Harbrek", "ai:openai"), key);

    await openAiPage();
    await showsText(pill, "Key saved");
    assert.equal(await ui.value(`${keyCard("openai")}//input[@type='password']`), "");
    assert.equal(await attribute(`${keyCard("openai")}//input[@type='password']`, "placeholder"), "Paste API key");

    shown = await shownMessage();
    await page.click(`${keyCard("openai")}//button[normalize-space()='Test']`);
    assert.equal(await messageAfter(shown), "openai OK — 2 model(s) loaded.");
    assert.equal(await shownProvider(), "OpenAI");
    const listing = peer.requests().findLast((request) => request.path === "/v1/models");
    assert.ok(listing.headers.some(([name, value]) => name.toLowerCase() === "authorization" && value === `Bearer ${key}`));

    shown = await shownMessage();
    await page.click(`${keyCard("openai")}//button[normalize-space()='Clear']`);
    assert.equal(await messageAfter(shown), "openai key removed.");
    await showsText(pill, "No key");
    assert.equal(keyring.lookup("Harbrek", "ai:openai"), null);
    await page.click(`${dialog}//button[normalize-space()='Cancel']`);
    await ui.gone("the settings dialog to close", dialog);
  });

  it("a failed save keeps the dialog open on \"Harbrek AI\"; the AI page saves only after the settings did", async () => {
    const geminiField = `${keyCard("gemini")}//input[@type='password']`;
    const footer = () => page.run(() => document.querySelector(".settings-dialog .settings-footer-error")?.textContent ?? null);
    const section = () => page.run(() => document.querySelector(".settings-dialog .settings-nav-item[aria-current='page']").textContent);
    await page.click(button("Open settings"));
    await page.click(`${dialog}//button[normalize-space()='Terminal']`);
    await retype(labelled("Font size", "input"), "5");
    await page.click(aiNav);
    await ui.type(geminiField, "g-key-1");
    await page.click(`${dialog}//button[normalize-space()='Save changes']`);
    await page.waitFor("the footer message", () => document.querySelector(".settings-dialog .settings-footer-error") !== null);
    assert.equal(await footer(), "Font size must be between 8 and 32.");
    assert.equal(await section(), "Harbrek AI");
    assert.equal(keyring.lookup("Harbrek", "ai:gemini"), null);
    assert.equal(await ui.value(geminiField), "g-key-1");

    // The settings are saved this time; the Gemini key is stored, its check fails, and the token
    // after it is neither stored nor taken from the form.
    await page.click(`${dialog}//button[normalize-space()='Terminal']`);
    await retype(labelled("Font size", "input"), "13");
    await page.click(aiNav);
    await ui.type(geminiField, "g-key-2");
    await page.click(`${dialog}//summary[normalize-space()='Advanced AI settings']`);
    await ui.type(tokenField, "not-stored-token");
    await page.click(`${dialog}//button[normalize-space()='Save changes']`);
    const failure = await page.waitFor("the footer message", () => document.querySelector(".settings-dialog .settings-footer-error")?.textContent);
    assert.match(failure, /503/);
    assert.equal(await section(), "Harbrek AI");
    assert.equal(await shownMessage(), failure);
    assert.equal((await page.settings()).fontSize, 13);
    assert.equal(keyring.lookup("Harbrek", "ai:gemini"), "g-key-2");
    assert.equal(await ui.value(geminiField), "");
    assert.equal(await ui.value(tokenField), "not-stored-token");
    assert.notEqual(keyring.lookup("Harbrek", "ai:openai_compatible"), "not-stored-token");
    await page.click(`${dialog}//button[normalize-space()='Cancel']`);
    await ui.gone("the settings dialog to close", dialog);
  });
});
