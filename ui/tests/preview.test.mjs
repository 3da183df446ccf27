// The built page in a real browser outside the desktop shell: preview answers, PREVIEW rejections,
// silent subscriptions, and the frame's theme switch and reduced motion.
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { createServer } from "node:http";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const distDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "dist");
const chromiumPath = "/usr/bin/chromium";

// The policy the desktop shell sends with every HTML response: the page must work under it.
const contentSecurityPolicy =
  "default-src 'self'; img-src 'self' asset: http://asset.localhost data:; " +
  "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; font-src 'self' https://fonts.gstatic.com; " +
  "script-src 'self'";

const contentTypes = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".json": "application/json",
  ".woff2": "font/woff2",
};

async function readAsset(urlPath) {
  const file = path.resolve(distDir, "." + decodeURIComponent(urlPath));
  if (!file.startsWith(distDir + path.sep)) return undefined;
  try {
    return { file, body: await readFile(file) };
  } catch {
    return undefined;
  }
}

// Serves dist/ like the shell's scheme handler: the root and every unknown path answer with the entry page.
function startServer() {
  const server = createServer(async (request, response) => {
    const urlPath = new URL(request.url ?? "/", "http://127.0.0.1").pathname;
    const asset = (urlPath === "/" ? undefined : await readAsset(urlPath)) ?? (await readAsset("/index.html"));
    if (asset === undefined) {
      response.writeHead(500).end("dist/index.html is missing");
      return;
    }
    const type = contentTypes[path.extname(asset.file)] ?? "application/octet-stream";
    const headers = { "Content-Type": type, "X-Content-Type-Options": "nosniff" };
    if (type === "text/html") headers["Content-Security-Policy"] = contentSecurityPolicy;
    response.writeHead(200, headers).end(asset.body);
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

describe("page outside the desktop shell", () => {
  let server;
  let browser;
  let origin;

  before(async () => {
    await readFile(path.join(distDir, "index.html")).catch(() => {
      throw new Error(`${distDir}/index.html is missing: run "npm run build" in ui/ first`);
    });
    server = await startServer();
    origin = `http://127.0.0.1:${server.address().port}`;
    browser = await chromium.launch({ executablePath: chromiumPath, args: ["--no-sandbox"], headless: true });
  });

  after(async () => {
    await browser?.close();
    await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
  });

  // Opens a page and collects script errors and console errors (policy violations land there).
  // Unless showWelcome is set, the welcome dialog is stored as seen and the page reloaded, so no
  // test meets it by accident.
  async function openPage(urlPath, { showWelcome = false } = {}) {
    const page = await browser.newPage();
    const problems = [];
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    page.on("console", (message) => {
      if (message.type() === "error") problems.push(`console error: ${message.text()}`);
    });
    await page.goto(origin + urlPath);
    if (!showWelcome) {
      await page.evaluate(() => localStorage.setItem("harbrek.onboarding.v1", JSON.stringify({ seen: true })));
      await page.reload();
    }
    return { page, problems };
  }

  it("the entry page carries no inline script or style", async () => {
    const html = await readFile(path.join(distDir, "index.html"), "utf8");
    assert.doesNotMatch(html, /<style/i);
    assert.doesNotMatch(html, /\sstyle=/i);
    const scripts = [...html.matchAll(/<script\b[^>]*>/gi)].map((match) => match[0]);
    assert.equal(scripts.length, 1);
    assert.match(scripts[0], /type="module"/);
    assert.match(scripts[0], /\bcrossorigin\b/);
    assert.match(scripts[0], /src="\/assets\/index-[A-Za-z0-9_-]{8}\.js"/);
  });

  for (const urlPath of ["/", "/index.html", "/settings"]) {
    it(`${urlPath} shows the preview answers of health_check and build_info`, async () => {
      const { page, problems } = await openPage(urlPath);
      const status = page.locator(".status-bridge");
      await status.filter({ hasNotText: "Checking" }).waitFor();
      assert.equal(
        await status.textContent(),
        "Preview mode is ready. Launch the desktop shell to test the command bridge.",
      );
      assert.equal(await page.locator(".version-label").textContent(), "Build 0.1.0-preview");
      assert.equal(await page.locator(".terminal-kicker").textContent(), "Your terminal, under your control.");
      assert.equal(await page.title(), "Harbrek Terminal");
      assert.deepEqual(problems, []);
      await page.close();
    });
  }

  it("the theme switch applies at once and reports the refused save as a notice", async () => {
    const { page, problems } = await openPage("/");
    await page.locator(".status-bridge").filter({ hasNotText: "Checking" }).waitFor();
    await page.getByRole("button", { name: "Light" }).click();
    assert.equal(await page.evaluate(() => document.documentElement.getAttribute("data-theme")), "light");
    const notice = page.locator(".toast-item.is-error");
    await notice.waitFor();
    assert.equal(
      await notice.locator(".toast-title").textContent(),
      "Desktop commands are available only when running inside the desktop application.",
    );
    assert.equal(await page.locator(".brand-lockup").getAttribute("src").then((src) => src.includes("harbrek-logo-")), true);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("with reduced motion every animation and transition runs for 0.01 ms", async () => {
    const { page, problems } = await openPage("/");
    await page.emulateMedia({ reducedMotion: "reduce" });
    const durations = await page.evaluate(() => {
      const style = getComputedStyle(document.querySelector(".primary-button"));
      return [style.animationDuration, style.transitionDuration];
    });
    assert.deepEqual(durations, ["1e-05s", "1e-05s"]);
    await page.emulateMedia({ reducedMotion: "no-preference" });
    const normal = await page.evaluate(() => getComputedStyle(document.querySelector(".primary-button")).transitionDuration);
    assert.match(normal, /^0\.15s/);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("rejects other commands with PREVIEW and never fires a subscription", async () => {
    const { page, problems } = await openPage("/");
    const outcome = await page.evaluate(async () => {
      const bridge = window.__harbrekTest.bridge;
      const failure = await bridge.hostsList().then(
        () => null,
        (error) => ({ isCommandError: error instanceof bridge.AppCommandError, name: error.name, code: error.code, message: error.message }),
      );
      const health = await bridge.healthCheck();
      const build = await bridge.buildInfo();
      let fired = 0;
      const unsubscribe = await bridge.subscribe(bridge.SSH_STATUS_EVENT, () => fired++);
      await new Promise((resolve) => setTimeout(resolve, 300));
      return {
        shell: bridge.isDesktopShell(),
        failure,
        health,
        build,
        fired,
        unsubscribeType: typeof unsubscribe,
        unsubscribeResult: unsubscribe() ?? null,
      };
    });
    assert.deepEqual(outcome, {
      shell: false,
      failure: {
        isCommandError: true,
        name: "AppCommandError",
        code: "PREVIEW",
        message: "Desktop commands are available only when running inside the desktop application.",
      },
      health: "Preview mode is ready. Launch the desktop shell to test the command bridge.",
      build: { version: "0.1.0-preview", desktopShell: false },
      fired: 0,
      unsubscribeType: "function",
      unsubscribeResult: null,
    });
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("the settings' Toolkits block shows only its two hints and no subsection that would call a command", async () => {
    const { page, problems } = await openPage("/");
    await page.locator(".status-bridge").filter({ hasNotText: "Checking" }).waitFor();
    await page.getByRole("button", { name: "Open settings" }).click();
    await page.locator(".settings-nav-item", { hasText: "Harbrek AI" }).click();
    const block = page.locator("details.settings-advanced", { has: page.locator("summary", { hasText: "Toolkits" }) });
    await block.locator("summary").click();
    assert.deepEqual(await block.locator(".settings-advanced-body > *").allTextContents(), [
      "Optional snippet and prompt packs. They do not change the model or API key. Loaded prompts show up in the AI panel, and commands still wait for approval.",
      "Install bundled packs and load a local toolkit folder in the Harbrek desktop app.",
    ]);
    // The subsections read their lists as soon as they exist; outside the shell none is made.
    assert.equal(await page.locator(".marketplace-section, .ai-toolkit-section").count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it("shows no update banner and says where updates work when asked to check", async () => {
    const { page, problems } = await openPage("/");
    await page.locator(".status-bridge").filter({ hasNotText: "Checking" }).waitFor();
    await page.getByRole("button", { name: "Open settings" }).click();
    await page.locator(".settings-nav-item", { hasText: "Updates" }).click();
    await page.getByRole("button", { name: "Check for updates" }).click();
    const alert = page.locator(".update-panel [role='alert']");
    await alert.waitFor();
    assert.equal(await alert.textContent(), "Updates are available in the desktop app only.");
    assert.equal(await page.locator(".update-banner").count(), 0);
    assert.deepEqual(problems, []);
    await page.close();
  });
});
