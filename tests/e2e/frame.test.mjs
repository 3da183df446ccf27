// The application frame in the real window: first start, the theme switch and its shortcut,
// palettes, the AI panel's width, and the error screen.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Key, button, byText } from "./page.mjs";
import { startUi } from "./ui_actions.mjs";

describe("the application frame", () => {
  let program;
  let page;

  before(async () => {
    ({ program, page } = await startUi());
  });

  after(async () => {
    await program?.stop();
  });

  const theme = () => page.run(() => document.documentElement.getAttribute("data-theme"));

  it("starts with the status bar, sidebar footer and welcome view of a fresh install", async () => {
    await page.waitFor("the host counts", () => window.__harbrekTest.stores.hosts.getState().status === "ready");
    const frame = await page.run(() => {
      const texts = (css) => [...document.querySelectorAll(css)].map((element) => element.textContent);
      return {
        statusBar: texts(".statusbar > span"),
        footer: texts(".sidebar-footer p"),
        heading: texts(".terminal-content h1"),
        actions: texts(".terminal-actions button"),
        tabBar: texts(".tabbar-empty"),
      };
    });
    assert.deepEqual(frame, {
      statusBar: ["Offline", "Desktop bridge is ready.", "", "0 hosts", "0 groups"],
      footer: ["Your server data stays on this device.", "Build 1.2.0"],
      heading: ["Your terminal, under your control."],
      actions: ["Add your first host", "Open local terminal", "Manage groups"],
      tabBar: ["No active session"],
    });
    assert.equal(await theme(), "dark");
  });

  it("\"Light\" applies and saves the theme, also across a restart; Ctrl+Shift+L flips it without saving", async () => {
    await page.click(button("Light theme"));
    assert.equal(await theme(), "light");
    await page.waitFor("the saved theme", () => window.__harbrekTest.stores.settings.getState().settings.theme === "light");
    assert.equal((await page.settings()).theme, "light");
    assert.equal(await page.run(() => document.querySelector("[title='Light theme']").getAttribute("aria-pressed")), "true");

    await page.reload();
    assert.equal(await theme(), "light");

    // A new process on the same data folder starts in the saved theme.
    await program.restart();
    page.session = program.session;
    await page.ready();
    await page.waitFor("the saved theme after a restart", () => document.documentElement.getAttribute("data-theme") === "light");

    await page.blur();
    await page.keys({ modifiers: [Key.Control, Key.Shift], key: "l" });
    assert.equal(await theme(), "dark");
    assert.equal((await page.settings()).theme, "light");
  });

  it("a stored \"solarized-dark\" repaints every token; reduced motion shortens animations", async () => {
    await page.updateSettings({ theme: "solarized-dark" });
    await page.reload();
    await page.waitFor("the solarized palette", () => document.documentElement.getAttribute("data-theme") === "solarized-dark");
    const tokens = await page.run(() => {
      const style = getComputedStyle(document.documentElement);
      return {
        background: style.getPropertyValue("--background").trim(),
        foreground: style.getPropertyValue("--foreground").trim(),
        terminal: style.getPropertyValue("--terminal-background").trim(),
        scheme: style.colorScheme,
      };
    });
    assert.deepEqual(tokens, { background: "#002b36", foreground: "#eee8d5", terminal: "#002b36", scheme: "dark" });

    // WebDriver cannot switch the system's motion preference: read the rule the page carries for it.
    const reduced = await page.run(() => {
      for (const sheet of document.styleSheets) {
        for (const rule of sheet.cssRules) {
          if (rule instanceof CSSMediaRule && /prefers-reduced-motion:\s*reduce/.test(rule.conditionText)) {
            const inner = rule.cssRules[0];
            return {
              selector: inner.selectorText,
              animation: inner.style.getPropertyValue("animation-duration"),
              transition: inner.style.getPropertyValue("transition-duration"),
            };
          }
        }
      }
      return null;
    });
    assert.deepEqual(reduced, { selector: "*, ::before, ::after", animation: "0.01ms", transition: "0.01ms" });
  });

  it("the AI panel opens at 280 px from a stored \"12px\", stops at its upper clamp and stores whole pixels", async () => {
    await page.setStorage("harbrek.aiPanelWidth.v1", "12px");
    await program.session.setWindowRect({ width: 1000, height: 700 });
    await page.reload();
    await page.click(button("Toggle sidebar"));
    const split = await page.waitFor("a split 1000 px wide", () => {
      const width = document.querySelector(".workspace-split").getBoundingClientRect().width;
      return width === 1000 ? width : false;
    });
    assert.equal(split, 1000);

    await page.click(button("Toggle Harbrek AI"));
    const opened = await page.waitFor("the AI panel", () => {
      const panel = document.querySelector(".ai-panel");
      return panel && { width: panel.getBoundingClientRect().width, stored: localStorage.getItem("harbrek.aiPanelWidth.v1") };
    });
    assert.deepEqual(opened, { width: 280, stored: "280" });

    const divider = await page.run(() => {
      const box = document.querySelector(".workspace-split-divider").getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    });
    await page.drag(divider.x, divider.y, 2, divider.y);
    const dragged = await page.run(() => ({
      width: document.querySelector(".ai-panel").getBoundingClientRect().width,
      stored: localStorage.getItem("harbrek.aiPanelWidth.v1"),
      resizing: document.body.classList.contains("is-resizing-ai-panel"),
    }));
    assert.deepEqual(dragged, { width: 650, stored: "650", resizing: false });

    await page.click(button("Toggle Harbrek AI"));
    await page.click(button("Toggle sidebar"));
    await program.session.setWindowRect({ width: 1280, height: 800 });
  });

  it("a rendering failure shows the error screen, and \"Reload workspace\" brings the workspace back", async () => {
    // A tab record without a layout cannot be drawn.
    await page.run(() => {
      const tabs = window.__harbrekTest.stores.tabs;
      tabs.setState({ tabs: [{ id: "broken", kind: "ssh", title: "Broken", panes: {}, layout: null }], activeTabId: "broken" });
    });
    const screen = await page.shownTexts("the error screen", "main.error-screen", "h1, p, button");
    assert.deepEqual(screen, [
      "Something interrupted the workspace.",
      "Restart the interface to recover. Your local server data is not modified by this screen.",
      "Reload workspace",
    ]);

    await page.run(() => {
      window.__beforeReload = true;
    });
    await page.click(byText("button", "Reload workspace"));
    await page.waitFor("a new page", () => window.__beforeReload === undefined && document.querySelector(".app-shell") !== null);
    await page.ready();
    assert.equal(await page.run(() => document.querySelector(".error-screen")), null);
  });
});
