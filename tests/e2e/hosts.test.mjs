// Saved hosts and keys in the real window with a real Secret Service: the host editor's checks,
// saving, duplicating and editing from the sidebar, the sidebar's sort and filters kept across a
// reload, and "Manage keys" with its file checks and the refusal to delete a key in use.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { button, byText } from "./page.mjs";
import { startSecretService } from "./peers.mjs";
import { field, labelled, roleText, startUi } from "./ui_actions.mjs";

const ORG_KEY = "harbrek.hostOrg.v1";
const editor = "//form[contains(@class,'host-editor')]";
const submit = `${editor}//button[@type='submit']`;
const sheet = "//div[contains(@class,'theme-sheet')]";

describe("hosts, groups and keys", () => {
  let program;
  let page;
  let ui;
  let keyring;
  let keyDir;

  before(async () => {
    ({ program, page, ui } = await startUi());
    keyring = await startSecretService(program);
    keyDir = mkdtempSync(path.join(tmpdir(), "harbrek-e2e-keys-"));
    execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", path.join(keyDir, "deploy_ed25519")]);
  });

  after(async () => {
    await program?.stop();
    await keyring?.stop();
    if (keyDir !== undefined) rmSync(keyDir, { recursive: true, force: true });
  });

  const hosts = () => page.run(() => window.__harbrekTest.stores.hosts.getState().hosts);
  const rows = () => ui.texts("//button[contains(@class,'host-item')]//span[contains(@class,'host-copy')]");

  it("a group to put hosts in", async () => {
    await page.click(button("Manage groups"));
    await ui.type(field("e.g. Production"), "Production");
    await page.click(byText("button", "Add group"));
    await page.waitFor("the group in the list", () => document.querySelector(".group-row-name")?.textContent === "Production");
    await page.click("//div[contains(@class,'group-manager-dialog')]//button[contains(@class,'app-dialog-close')]");
    await ui.gone("the groups manager to close", "//div[contains(@class,'group-manager-dialog')]");
  });

  it("the host editor refuses an 81-character label, then saves web-01 into the sidebar", async () => {
    await page.click(button("Add host"));
    await ui.type(field("e.g. Homelab"), "x".repeat(81));
    await page.waitFor("the label's message", () => document.querySelector(".host-editor .field-error")?.textContent === "Keep host labels under 80 characters.");
    assert.equal(await ui.disabled(submit), true);
    assert.deepEqual(await ui.texts(submit), ["Add host"]);

    await ui.type(field("e.g. Homelab"), "web-01");
    await ui.type(field("operator"), "deploy");
    await ui.type(`${editor}//label[span='Port']//input`, "2222");
    await ui.type(field("server.example.com"), "127.0.0.1");
    await ui.select(`${editor}//label[span='Group']//select`, "Production");
    await ui.type(field("#22D3EE"), "#22d3ee");
    for (const tag of ["prod", "web"]) await ui.append(field("Press enter to add a tag"), `${tag}\uE007`);
    assert.deepEqual(await ui.texts(`${editor}//*[@aria-label='Selected tags']/*`), ["prod ×", "web ×"]);
    await page.waitFor("the form to be valid", (path) => {
      const node = document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      return node !== null && !node.disabled;
    }, submit);
    await page.click(submit);
    await ui.gone("the editor to close", editor);

    assert.deepEqual(await rows(), ["web-01 deploy@127.0.0.1:2222 prod web"]);
    assert.deepEqual(await page.texts(".status-hosts"), ["1 host"]);
    const [saved] = await hosts();
    assert.deepEqual([saved.color, saved.tags, saved.port, saved.authMethod], ["#22D3EE", ["prod", "web"], 2222, "password"]);
  });

  it("\"Duplicate\" copies the host with its tags, group and colour; editing the copy drops a tag", async () => {
    await page.click(button("More actions for web-01"));
    await page.click(roleText("menuitem", "Duplicate"));
    await page.waitFor("the copy", () => window.__harbrekTest.stores.hosts.getState().hosts.length === 2);
    const [original, copy] = await hosts();
    assert.equal(copy.label, "web-01 (copy)");
    assert.deepEqual([copy.tags, copy.groupId, copy.color, copy.address, copy.port, copy.username], [
      original.tags,
      original.groupId,
      original.color,
      original.address,
      original.port,
      original.username,
    ]);

    await page.click(button("More actions for web-01 (copy)"));
    await page.click(roleText("menuitem", "Edit"));
    await page.waitFor("the edit form", () => document.querySelector(".app-dialog-title")?.textContent === "Edit host");
    await page.click(`${editor}//button[normalize-space()='web ×']`);
    await page.click(submit);
    await ui.gone("the editor to close", editor);
    assert.deepEqual((await hosts())[1].tags, ["prod"]);
  });

  it("the sort button cycles, the group and tag filters narrow, and a reload restores all four", async () => {
    const labels = [];
    for (let press = 0; press < 4; press++) {
      labels.push(await page.run(() => document.querySelector(".sidebar-filters .small-icon-button").getAttribute("aria-label")));
      if (press < 3) await page.click(labelled(labels.at(-1)));
    }
    assert.deepEqual(labels, ["Sort: Manual", "Sort: A–Z", "Sort: Recent", "Sort: Manual"]);

    await ui.select(labelled("Filter by group"), "Ungrouped");
    assert.deepEqual(await ui.texts("//section[contains(@class,'host-group')]"), ["Ungrouped 0 No hosts in this group."]);
    await ui.select(labelled("Filter by group"), "All groups");

    await ui.select(labelled("Filter by tag"), "web");
    assert.deepEqual(await ui.texts("//div[contains(@class,'filter-chips')]"), ["1 match · Manual Clear"]);
    assert.deepEqual(await rows(), ["web-01 deploy@127.0.0.1:2222 prod web"]);

    await ui.type(labelled("Search hosts"), "deploy");
    await ui.select(labelled("Filter by group"), "Production");
    await page.click(labelled("Sort: Manual"));
    const stored = JSON.parse(await page.storage(ORG_KEY));
    const groupId = (await hosts())[0].groupId;
    assert.deepEqual(stored, { query: "deploy", groupId, tag: "web", sortMode: "alphabetical" });

    await page.reload();
    await page.waitFor("the hosts", () => document.querySelectorAll(".host-item").length > 0);
    assert.equal(await ui.value(labelled("Search hosts")), "deploy");
    assert.equal(await ui.value(labelled("Filter by group")), groupId);
    assert.equal(await ui.value(labelled("Filter by tag")), "web");
    assert.equal(await ui.exists(labelled("Sort: A–Z")), true);
    assert.deepEqual(await rows(), ["web-01 deploy@127.0.0.1:2222 prod web"]);

    await page.click(byText("button", "Clear"));
    assert.deepEqual(JSON.parse(await page.storage(ORG_KEY)), { query: "", groupId: null, tag: null, sortMode: "alphabetical" });
    assert.equal((await rows()).length, 2);
  });

  it("\"Manage keys\" checks names and files, imports a key file and names it after the file", async () => {
    await page.click(button("Manage keys"));
    await page.waitFor("the sheet", () => document.querySelector(".theme-sheet h2")?.textContent === "Manage keys");
    await page.click(`${sheet}//button[normalize-space()='Generate key']`);
    assert.deepEqual(await ui.texts(`${sheet}//p[contains(@class,'form-error')]`), ["Give the key a name first."]);
    assert.deepEqual(await page.run(() => window.__harbrekTest.bridge.keysList()), []);

    await page.click(`${sheet}//button[normalize-space()='Import existing']`);
    const fileInput = `${sheet}//input[@type='file']`;
    await ui.chooseFile(fileInput, path.join(keyDir, "deploy_ed25519.pub"));
    await page.waitFor("the .pub refusal", () => document.querySelector(".theme-sheet .form-error")?.textContent ===
      "That looks like a public key (.pub). Choose the private key file next to it (same name, without .pub).");

    await ui.chooseFile(fileInput, path.join(keyDir, "deploy_ed25519"));
    await page.waitFor("the file's name as the key's name", () => document.querySelector(".theme-sheet input.theme-field")?.value === "deploy_ed25519");
    assert.equal(await ui.exists(`${sheet}//p[contains(@class,'form-error')]`), false);
    assert.match(await ui.value(`${sheet}//textarea`), /^-----BEGIN OPENSSH PRIVATE KEY-----/);
    await page.click(`${sheet}//button[normalize-space()='Import key']`);
    await page.waitFor("the imported key", () => document.querySelector(".theme-list-item .theme-inline-input")?.value === "deploy_ed25519");
    const expected = execFileSync("ssh-keygen", ["-lf", path.join(keyDir, "deploy_ed25519.pub")], { encoding: "utf8" }).split(" ")[1];
    assert.deepEqual(await page.texts(".theme-list-item .key-fingerprint"), [expected]);
    await page.click(`${sheet}//button[@aria-label='Close']`);
  });

  it("a key that web-01 uses cannot be deleted", async () => {
    await page.click(button("More actions for web-01"));
    await page.click(roleText("menuitem", "Edit"));
    await ui.select(`${editor}//label[span='Authentication']//select`, "Private key (OS keychain)");
    // The only saved key is chosen by itself.
    await page.waitFor("the key to be chosen", () => /^deploy_ed25519 \(Ed25519\) · /.test(
      document.querySelector(".host-editor label:has(> span + select) select[name='keyId'] option:checked")?.textContent ?? "",
    ));
    await page.click(submit);
    await ui.gone("the editor to close", editor);
    const keys = await page.run(() => window.__harbrekTest.bridge.keysList());
    assert.equal((await hosts())[0].keyId, keys[0].id);
    // Opened first thing after a reload, the editor shows the saved key once the keys have loaded.
    await page.reload();
    await page.click(button("More actions for web-01"));
    await page.click(roleText("menuitem", "Edit"));
    await page.waitFor("the saved key shown", () => /^deploy_ed25519 \(Ed25519\) · /.test(
      document.querySelector(".host-editor select[name='keyId']:not(:disabled) option:checked")?.textContent ?? "",
    ));
    await page.click(`${editor}//button[normalize-space()='Cancel']`);
    await ui.gone("the editor to close", editor);

    await page.click(button("Manage keys"));
    await page.click(button("Delete deploy_ed25519"));
    const message = await page.waitFor("the refusal", () => document.querySelector(".theme-sheet .form-error")?.textContent);
    assert.ok(message.startsWith("This key is assigned to: web-01."), message);
    assert.equal((await page.run(() => window.__harbrekTest.bridge.keysList())).length, 1);
    await page.click(`${sheet}//button[@aria-label='Close']`);
  });
});
