// The settings dialog in the real window: opening, the backend's refusal, the custom font,
// blank texts saved as null, "Cancel", and telemetry never switched on.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Key, button, byText } from "./page.mjs";
import { startUi } from "./ui_actions.mjs";

describe("the settings dialog", () => {
  let program;
  let page;

  before(async () => {
    ({ program, page } = await startUi());
  });

  after(async () => {
    await program?.stop();
  });

  const dialog = () =>
    page.run(() => {
      const box = document.querySelector(".settings-dialog");
      if (box === null) return null;
      return {
        title: box.querySelector(".app-dialog-title").textContent,
        section: box.querySelector(".settings-nav-item[aria-current='page']").textContent,
        heading: box.querySelector(".settings-section-title")?.textContent ?? null,
        footer: box.querySelector(".settings-footer-error")?.textContent ?? null,
      };
    });
  const openWithShortcut = async () => {
    await page.blur();
    await page.keys({ modifiers: [Key.Control], key: "," });
    await page.waitFor("the settings dialog", () => document.querySelector(".settings-dialog") !== null);
  };
  const closed = () => page.waitFor("the dialog to close", () => document.querySelector(".settings-dialog") === null);
  const field = (label) => `//label[span[normalize-space()=${JSON.stringify(label)}]]/*[self::input or self::select]`;
  const value = (label) =>
    page.run(
      (path) => document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.value ?? null,
      field(label),
    );
  // Replaces a field's text as typed: select all, then the keys.
  const retype = async (label, text) => {
    await page.click(field(label));
    await page.keys({ modifiers: [Key.Control], key: "a" }, text === "" ? Key.Backspace : text);
  };

  it("Ctrl+, opens \"Settings\" on \"General\"", async () => {
    await openWithShortcut();
    assert.deepEqual(await dialog(), { title: "Settings", section: "General", heading: "General", footer: null });
  });

  it("a font size of 5 is refused by the backend and the dialog stays open; an empty size becomes 14", async () => {
    await page.click(byText("button", "Terminal"));
    await retype("Font size", "");
    assert.equal(await value("Font size"), "14");
    await retype("Font size", "5");
    assert.equal(await value("Font size"), "5");
    await page.click(byText("button", "Save changes"));
    await page.waitFor("the footer message", () => document.querySelector(".settings-footer-error") !== null);
    assert.deepEqual(await dialog(), {
      title: "Settings",
      section: "Terminal",
      heading: "Terminal",
      footer: "Font size must be between 8 and 32.",
    });
    assert.equal((await page.settings()).fontSize, 14);
  });

  it("\"Cancel\" discards every edit; reopening shows the stored values on \"General\"", async () => {
    await page.click(byText("button", "General"));
    await page.click("//label[contains(@class,'settings-toggle-row')][.//strong[normalize-space()='Confirm before disconnect']]/input");
    await page.click(byText("button", "Cancel"));
    await closed();
    await openWithShortcut();
    assert.deepEqual(await dialog(), { title: "Settings", section: "General", heading: "General", footer: null });
    assert.equal(
      await page.run(() => document.querySelector(".settings-toggle-row input").checked),
      true,
    );
    assert.equal((await page.settings()).confirmDisconnect, true);
    await page.click(byText("button", "Cancel"));
    await closed();
  });

  it("a stored \"Fira Code Retina\" opens as \"Custom font…\" with its name", async () => {
    await page.updateSettings({ fontFamily: "Fira Code Retina" });
    await page.run(() => window.__harbrekTest.stores.settings.getState().refresh());
    await page.click(button("Open settings"));
    await page.click(byText("button", "Terminal"));
    const font = await page.run(() => {
      const select = document.querySelector(".terminal-font-select");
      return { option: select.selectedOptions[0].textContent, preview: document.querySelector(".terminal-font-preview").style.fontFamily };
    });
    assert.equal(font.option, "Custom font… — Any installed family name");
    assert.match(font.preview, /^"?Fira Code Retina"?, ui-monospace/);
    assert.equal(await value("Custom font name"), "Fira Code Retina");
  });

  it("a default username of spaces is saved as null, and telemetry stays off", async () => {
    await page.click(byText("button", "SSH"));
    await retype("Default username", "   ");
    await page.click(byText("button", "Save changes"));
    await closed();
    const saved = await page.settings();
    assert.equal(saved.defaultUser, null);
    assert.equal(saved.fontFamily, "Fira Code Retina");
    assert.equal(saved.telemetry, false);
  });
});
