// The page's confinement in the real window: the content security policy in effect, navigation
// locked to the app's origin, new windows turned into xdg-open calls, downloads into the user's
// download folder.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launchProgram, sleep, waitUntil } from "./webdriver.mjs";

const startUri = "harbrek://localhost/index.html";
// Long enough for a navigation or an xdg-open call that was going to happen to show.
const settleMs = 1_000;
const downloadTimeoutMs = 15_000;

describe("the page's confinement", () => {
  let program;

  before(async () => {
    program = await launchProgram();
  });

  after(async () => {
    await program?.stop();
  });

  async function assertBridgeAnswers() {
    assert.equal(await program.session.run(() => window.__harbrekTest.bridge.healthCheck()), "Desktop bridge is ready.");
  }

  it("an inserted inline script does not run; an inserted style element and a style attribute apply", async () => {
    const outcome = await program.session.run(
      () =>
        new Promise((resolve) => {
          const violations = [];
          document.addEventListener("securitypolicyviolation", (event) => violations.push(event.effectiveDirective));
          const script = document.createElement("script");
          script.textContent = "window.__e2eInlineRan = true;";
          document.head.append(script);
          const style = document.createElement("style");
          style.textContent = "#e2e-probe { width: 123px; }";
          document.head.append(style);
          const probe = document.createElement("div");
          probe.id = "e2e-probe";
          probe.setAttribute("style", "display: block; height: 45px");
          document.body.append(probe);
          let evaluated;
          try {
            evaluated = eval("'evaluated'");
          } catch (error) {
            evaluated = error.name;
          }
          // Violation reports are queued as tasks: read them after the insertions settled.
          setTimeout(() => {
            const computed = getComputedStyle(probe);
            resolve({
              inlineRan: window.__e2eInlineRan === true,
              violations,
              evaluated,
              width: computed.width,
              height: computed.height,
            });
          }, 200);
        }),
    );
    assert.deepEqual(outcome, {
      inlineRan: false,
      violations: ["script-src-elem", "script-src"],
      evaluated: "EvalError",
      width: "123px",
      height: "45px",
    });
  });

  it("a navigation to another origin leaves the page on the app's origin", async () => {
    const stayed = await program.session.run(
      (settleMs) =>
        new Promise((resolve) => {
          window.__e2eSamePage = true;
          location.href = "https://example.invalid/";
          setTimeout(() => resolve({ href: location.href, samePage: window.__e2eSamePage === true }), settleMs);
        }),
      settleMs,
    );
    assert.deepEqual(stayed, { href: startUri, samePage: true });
    assert.equal(await program.session.url(), startUri);
    await assertBridgeAnswers();
  });

  it("window.open hands web links to xdg-open once, drops other schemes and creates no web view", async () => {
    // Clicked through WebDriver, so that the calls come with a user gesture as from a person.
    await program.session.run(() => {
      const targets = { "e2e-open-file": "file:///etc/passwd", "e2e-open-web": "https://example.invalid/" };
      Object.entries(targets).forEach(([id, url], index) => {
        const button = document.createElement("button");
        button.id = id;
        button.textContent = id;
        Object.assign(button.style, { position: "fixed", left: "8px", top: `${8 + index * 48}px`, zIndex: "2147483647" });
        button.addEventListener("click", () => {
          window.__e2eOpened = [...(window.__e2eOpened ?? []), window.open(url)];
        });
        document.body.append(button);
      });
    });
    await program.session.click("#e2e-open-file");
    await program.session.click("#e2e-open-web");
    await waitUntil(() => program.openedLinks().length > 0, 10_000);
    // The file link was clicked first: had it reached xdg-open, it would show by now.
    await sleep(settleMs);
    assert.deepEqual(program.openedLinks(), [["https://example.invalid/"]]);
    assert.deepEqual(await program.session.run(() => window.__e2eOpened), [null, null]);
    assert.equal((await program.session.windowHandles()).length, 1);
    assert.equal(await program.session.url(), startUri);
    await assertBridgeAnswers();
  });

  it("downloads started by the page land in the download folder, named safely, overwriting nothing", async (t) => {
    const cases = [
      { suggested: "e2e report.txt", text: "first report\n", lands: "e2e report.txt" },
      { suggested: "e2e report.txt", text: "second report\n", lands: "e2e report (1).txt" },
      { suggested: "../outside.txt", text: "kept inside\n", lands: "outside.txt" },
    ];
    const folder = program.downloadDir;
    for (const { suggested, text, lands } of cases) {
      await t.test(`${suggested} -> ${lands}`, async () => {
        await program.session.run(
          (suggested, text) => {
            const link = document.createElement("a");
            link.href = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
            link.download = suggested;
            document.body.append(link);
            link.click();
            link.remove();
          },
          suggested,
          text,
        );
        const landed = path.join(folder, lands);
        const complete = () => existsSync(landed) && readFileSync(landed, "utf8") === text;
        assert.ok(await waitUntil(complete, downloadTimeoutMs), `${lands} did not arrive; the folder holds ${readdirSync(folder)}`);
      });
    }
    // Ended downloads leave no partial files behind, and nothing went up a level.
    await waitUntil(() => readdirSync(folder).length === cases.length, downloadTimeoutMs);
    assert.deepEqual(readdirSync(folder).sort(), cases.map(({ lands }) => lands).sort());
    assert.equal(existsSync(path.join(folder, "..", "outside.txt")), false);
  });
});
