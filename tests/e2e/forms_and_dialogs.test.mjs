// Forms that keep what is typed and dialogs that fit it, in the real window: a port-forward port
// field refuses a port outside 1–65535 with the host editor's words and sends nothing, in the Port
// forwards tab and in the settings; at 1280 × 800 the host editor, the snippets, "Add a key" and
// "Workspace groups" dialogs have their widths and never scroll sideways.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { Key, button } from "./page.mjs";
import { startSecretService, startSshd } from "./peers.mjs";
import { loopbackHost, startUi } from "./ui_actions.mjs";

const HOST_LABEL = "form-host";
const KEY_NAME = "deploy-key-of-the-production-web-fleet-1";
const panel = "//div[contains(@class,'port-forwards-panel') and contains(@class,'port-forwards-tab')]";
const settings = "//div[contains(@class,'settings-subsection') and contains(@class,'port-forwards-section')]";
const fieldIn = (scope, label) => `${scope}//label[span=${JSON.stringify(label)}]//*[self::input or self::select]`;
const fieldMessage = (scope, label) => `${scope}//label[span=${JSON.stringify(label)}]/span[contains(@class,'field-error')]`;
const editor = "//form[contains(@class,'host-editor')]";

describe("forms keep what is typed, dialogs fit it", () => {
  let program;
  let page;
  let ui;
  let keyring;
  let sshd;
  let keyDir;
  let hostId;

  before(async () => {
    // Debug logging names every command the page sends: the refused ports must send none.
    ({ program, page, ui } = await startUi({ environment: { HARBREK_LOG: "harbrek_terminal=debug" } }));
    [keyring, sshd] = await Promise.all([startSecretService(program), startSshd()]);
    [hostId] = await ui.saveHosts(loopbackHost({ label: HOST_LABEL, port: sshd.port, username: sshd.user }));
    keyDir = mkdtempSync(path.join(tmpdir(), "harbrek-e2e-keys-"));
    execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", path.join(keyDir, "id_ed25519")]);
    await page.run(
      (name, privateKey) => window.__harbrekTest.bridge.keysImport({ name, privateKey }),
      KEY_NAME,
      readFileSync(path.join(keyDir, "id_ed25519"), "utf8"),
    );
  });

  after(async () => {
    await program?.stop();
    await Promise.all([keyring?.stop(), sshd?.stop()]);
    if (keyDir !== undefined) rmSync(keyDir, { recursive: true, force: true });
  });

  const creates = () => program.log().split("\n").filter((line) => line.includes("command received") && line.includes("command=port_forwards_create")).length;
  const storedRule = async (label) =>
    (await page.run((id) => window.__harbrekTest.bridge.portForwardsList(id), hostId)).find((rule) => rule.label === label);

  // Replaces a field's text as a person does: scroll to it, select everything in it, then type.
  const overwrite = async (xpath, text) => {
    await page.find(xpath);
    await page.run((where) => {
      document.evaluate(where, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.scrollIntoView({ block: "center" });
    }, xpath);
    await page.click(xpath);
    await page.keys({ modifiers: [Key.Control], key: "a" });
    await page.keys(text === "" ? Key.Backspace : text);
  };
  // The message under the field once it is `expected` (null: none).
  const messageIs = (scope, label, expected) =>
    page.waitFor(`the message ${JSON.stringify(expected)} under ${label}`, (where, text) => {
      const node = document.evaluate(where, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      return (node?.textContent ?? null) === text;
    }, fieldMessage(scope, label), expected);
  const savedMessageIs = (scope, expected) =>
    page.waitFor(`the message ${JSON.stringify(expected)}`, (where, text) =>
      document.evaluate(where, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.textContent === text,
    `${scope}//p[contains(@class,'port-forwards-message')]`, expected);

  // The listen port refuses 70000, 0 and an empty text (Enter in the field sends nothing either),
  // then saves 18080 as typed and 2222.9 as 2222: two creates in all.
  const portsAreKeptOrRefused = async (scope, saved) => {
    const form = `${scope}//form`;
    const submit = `${form}//button[@type='submit']`;
    const listen = fieldIn(form, "Listen port");
    const before = creates();
    await ui.type(fieldIn(form, "Name"), "Refused");
    for (const [text, message] of [
      ["70000", "Port must be at most 65535."],
      ["0", "Port must be at least 1."],
      ["", "Port must be a number."],
    ]) {
      await overwrite(listen, text);
      await messageIs(form, "Listen port", message);
      assert.equal(await ui.disabled(submit), true, `"Add forward" with ${JSON.stringify(text)}`);
      await page.keys(Key.Enter);
      // Leaving the field keeps the refused text.
      await page.blur();
      assert.equal(await ui.value(listen), text);
    }
    await overwrite(fieldIn(form, "Server-side port"), "65536");
    await messageIs(form, "Server-side port", "Port must be at most 65535.");
    await overwrite(fieldIn(form, "Server-side port"), "80");
    await messageIs(form, "Server-side port", null);

    await overwrite(listen, "18080");
    await messageIs(form, "Listen port", null);
    assert.equal(await ui.disabled(submit), false);
    await page.click(submit);
    await savedMessageIs(scope, saved);
    assert.equal((await storedRule("Refused")).bindPort, 18080);

    await ui.type(fieldIn(form, "Name"), "Cut");
    await overwrite(listen, "2222.9");
    await messageIs(form, "Listen port", null);
    await page.click(submit);
    await savedMessageIs(scope, saved);
    assert.equal((await storedRule("Cut")).bindPort, 2222);
    assert.equal(creates() - before, 2, "a refused port sent port_forwards_create");

    for (const label of ["Refused", "Cut"]) {
      const rule = await storedRule(label);
      await page.run((id) => window.__harbrekTest.bridge.portForwardsDelete(id), rule.id);
    }
  };

  it("the Port forwards tab refuses a port outside 1–65535 and saves the typed one", async () => {
    await ui.connectWithPassword(HOST_LABEL, sshd.password);
    await page.click(button("Port forwards"));
    await page.find(panel);
    await portsAreKeptOrRefused(panel, "Port forward rule saved.");
  });

  it("Settings → SSH → \"Port forwards\" does the same", async () => {
    await page.click(button("Open settings"));
    await page.click("//button[contains(@class,'settings-nav-item') and normalize-space()='SSH']");
    await page.waitFor("the host to be chosen", (where) =>
      document.evaluate(where, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.selectedOptions[0]?.textContent ===
      "form-host (127.0.0.1)", fieldIn(settings, "Host"));
    try {
      await portsAreKeptOrRefused(settings, "Port forward rule saved. It starts when this host connects.");
    } finally {
      await page.click("//div[contains(@class,'settings-footer')]//button[normalize-space()='Cancel']");
      await ui.gone("the settings to close", settings);
    }
  });

  // The dialog's width, and whether it scrolls sideways.
  const dialogBox = (className) =>
    page.waitFor(`the dialog ${className}`, (name) => {
      const dialog = document.querySelector(`.app-dialog.${name}`);
      return dialog !== null && { width: dialog.getBoundingClientRect().width, sideways: dialog.scrollWidth > dialog.clientWidth };
    }, className);
  const closeDialog = async (className) => {
    await page.click(`//div[contains(@class,'${className}')]/button[contains(@class,'app-dialog-close')]`);
    await ui.gone(`the dialog ${className} to close`, `//div[contains(@class,'${className}')]`);
  };

  it("at 1280 × 800 the dialogs have their widths and fit their fields", async () => {
    await program.session.setWindowRect({ width: 1280, height: 800 });
    await page.waitFor("a 1280 × 800 page", () => window.innerWidth === 1280 && window.innerHeight === 800);

    await page.click(button("Add host"));
    await ui.type(`${editor}//label[span='Username']//input`, "operator");
    await ui.type(`${editor}//label[span='Port']//input`, "43703");
    await ui.type(`${editor}//label[span='Color']//input`, "#22D3EE");
    assert.equal(await ui.value(`${editor}//label[span='Group']//select`), "");
    const fits = () =>
      page.run((form) => {
        const fields = ["Username", "Port", "Group", "Color"].map(
          (label) => document.evaluate(`${form}//label[span='${label}']//*[self::input or self::select]`, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue,
        );
        return fields.map((node) => ({ text: node.tagName === "SELECT" ? node.selectedOptions[0].textContent : node.value, fits: node.scrollWidth <= node.clientWidth }));
      }, editor);
    assert.deepEqual(await fits(), [
      { text: "operator", fits: true },
      { text: "43703", fits: true },
      { text: "Ungrouped", fits: true },
      { text: "#22D3EE", fits: true },
    ]);
    assert.deepEqual(await dialogBox("host-editor-dialog"), { width: 820, sideways: false });

    // The only saved key, with its 40-character name, is chosen by itself.
    await ui.select(`${editor}//label[span='Authentication']//select`, "Private key (OS keychain)");
    const keySelect = `${editor}//label[span='Private key']//select`;
    await page.waitFor("the saved key to be chosen", (where, name) => {
      const select = document.evaluate(where, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      return select?.selectedOptions[0]?.textContent.includes(name) ?? false;
    }, keySelect, KEY_NAME);
    assert.deepEqual(await dialogBox("host-editor-dialog"), { width: 820, sideways: false });
    const height = await page.run(() => document.querySelector(".host-editor-dialog").getBoundingClientRect().height);
    assert.ok(height <= 560, `the host editor is ${height} px high`);

    await ui.select(keySelect, "Generate or import a key…");
    assert.deepEqual(await dialogBox("key-add-dialog"), { width: 520, sideways: false });
    await closeDialog("key-add-dialog");
    await closeDialog("host-editor-dialog");

    await page.click(button("Manage snippets"));
    assert.deepEqual(await dialogBox("snippet-dialog"), { width: 640, sideways: false });
    await closeDialog("snippet-dialog");

    await page.click(button("Manage groups"));
    assert.deepEqual(await dialogBox("group-manager-dialog"), { width: 560, sideways: false });
    await closeDialog("group-manager-dialog");
  });
});
