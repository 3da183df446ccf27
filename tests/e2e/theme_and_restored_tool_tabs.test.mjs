// The terminal's colours under each theme and restored tool tabs in the real window: under "Light"
// the ANSI colours a shell uses (plain and bold) are readable on the light terminal background and
// "Dark" keeps xterm's own; switching theme repaints a terminal at once, as the screen shows it,
// whichever renderer draws it; Files and Port forwards tabs of a key host, restored after a
// restart, keep their titles and name the host in their banners without the title's suffix, and
// the Port forwards tab starts and stops tunnels once its host is reconnected.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { promisify } from "node:util";
import { Page, button } from "./page.mjs";
import { startSecretService, startSshd } from "./peers.mjs";
import { Ui, hostRow, loopbackHost, startUi } from "./ui_actions.mjs";
import { freePort, waitUntil } from "./webdriver.mjs";

const LIGHT_BACKGROUND = "#f4f6fb";
const DARK_BACKGROUND = "#0b1220";
// xterm's own 16 ANSI colours, which every theme but "light" keeps.
const XTERM_ANSI = [
  "#2e3436", "#cc0000", "#4e9a06", "#c4a000", "#3465a4", "#75507b", "#06989a", "#d3d7cf",
  "#555753", "#ef2929", "#8ae234", "#fce94f", "#729fcf", "#ad7fa8", "#34e2e2", "#eeeeec",
];
// Red to cyan, plain and bright (bold text is drawn in the bright colour).
const READABLE = [1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14];

const hex = (rgb) => {
  const parts = rgb.match(/\d+(\.\d+)?/g)?.slice(0, 3).map(Number);
  if (parts === undefined || parts.length !== 3) throw new Error(`not a colour: ${rgb}`);
  return `#${parts.map((part) => Math.round(part).toString(16).padStart(2, "0")).join("")}`;
};

// WCAG 2 contrast ratio of two "#rrggbb" colours.
function contrast(a, b) {
  const luminance = (colour) => {
    const channel = (offset) => {
      const value = Number.parseInt(colour.slice(offset, offset + 2), 16) / 255;
      return value <= 0.03928 ? value / 12.92 : ((value + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
  };
  const [light, dark] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (light + 0.05) / (dark + 0.05);
}

// How long a theme switch may take to reach the screen: a few frames, on a loaded machine.
const REPAINT_LIMIT_MS = 5000;

describe("the terminal's colours under each theme", () => {
  let program;
  let page;
  let ui;

  before(async () => {
    ({ program, page, ui } = await startUi());
  });

  after(async () => {
    await page?.run(() => window.__harbrekTest.terminalRenderer.prefer("auto"));
    await program?.stop();
  });

  // The shown terminal's colours as the DOM renderer draws them: the `.xterm-fg-N` rules of its
  // stylesheet, the G and B cells' computed colours and classes, and its background; once the G
  // cell is drawn in `green` (any colour when null).
  const drawnColours = (description, green = null) =>
    page.waitFor(
      description,
      async (green) => {
        await new Promise((resolve) => requestAnimationFrame(resolve));
        const screen = document.querySelector(".terminal-persist:not([hidden]) .terminal-host .xterm");
        const owner = [...(screen?.classList ?? [])].find((name) => name.startsWith("xterm-dom-renderer-owner-"));
        if (owner === undefined) return false;
        const cell = (text) => {
          const span = [...screen.querySelectorAll(".xterm-rows span")].find(
            (element) => element.textContent === text && [...element.classList].some((name) => name.startsWith("xterm-fg-")),
          );
          return span === undefined ? null : { color: getComputedStyle(span).color, classes: [...span.classList].sort() };
        };
        const drawn = { green: cell("G"), blue: cell("B") };
        if (drawn.green === null || drawn.blue === null || (green !== null && drawn.green.color !== green)) return false;
        const rules = {};
        for (const sheet of document.styleSheets) {
          let list;
          try {
            list = sheet.cssRules;
          } catch {
            continue;
          }
          for (const rule of list) {
            const match = rule.selectorText?.match(/^\.(xterm-dom-renderer-owner-\d+) \.xterm-fg-(\d+)$/);
            if (match && match[1] === owner) rules[match[2]] = rule.style.color;
          }
        }
        // The pane's element, painted in the terminal's background colour.
        const background = getComputedStyle(screen.closest(".terminal-host")).backgroundColor;
        return { ...drawn, rules, background };
      },
      green,
    );

  const ansiRules = (drawn) => Array.from({ length: 16 }, (_, index) => hex(drawn.rules[index] ?? "none"));

  it("under \"Light\" draws red to cyan, plain and bold, at least 4.5:1 against the terminal's background", async () => {
    await page.click(button("Light theme"));
    await page.waitFor("the light theme", () => document.documentElement.getAttribute("data-theme") === "light");
    await page.run(() => window.__harbrekTest.terminalRenderer.prefer("dom"));
    await page.click(button("Open local terminal"));
    const sessionId = await page.waitFor("a live local tab", () => {
      const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
      return tabs.find((tab) => tab.id === activeTabId && tab.status === "connected")?.sessionId ?? false;
    });
    await page.waitFor("the DOM renderer", (id) => window.__harbrekTest.terminalRenderer.active(id) === "dom", sessionId);
    await ui.terminalShows("Harbrek Terminal — LOCAL");
    await ui.typeInTerminal("printf '\\e[1;32mG\\e[1;34mB\\e[0m\\n'");
    await ui.terminalShows("\nGB\n");
    const drawn = await drawnColours("the coloured cells");

    assert.equal(hex(drawn.background), LIGHT_BACKGROUND);
    const rules = ansiRules(drawn);
    for (const index of READABLE) {
      const ratio = contrast(rules[index], LIGHT_BACKGROUND);
      assert.ok(ratio >= 4.5, `colour ${index} ${rules[index]} is ${ratio.toFixed(2)}:1`);
    }
    assert.notDeepEqual(rules, XTERM_ANSI);
    // Bold green and bold blue take the bright colours 10 and 12.
    assert.deepEqual(drawn.green.classes.filter((name) => name.startsWith("xterm-")), ["xterm-bold", "xterm-fg-10"]);
    assert.deepEqual(drawn.blue.classes.filter((name) => name.startsWith("xterm-")), ["xterm-bold", "xterm-fg-12"]);
    for (const [name, { color }] of [["G", drawn.green], ["B", drawn.blue]]) {
      const ratio = contrast(hex(color), LIGHT_BACKGROUND);
      assert.ok(ratio >= 4.5, `the ${name} cell's ${hex(color)} is ${ratio.toFixed(2)}:1`);
    }
    assert.equal(hex(drawn.green.color), rules[10]);
    assert.equal(hex(drawn.blue.color), rules[12]);
  });

  it("under \"Dark\" the same terminal goes back to xterm's own colours", async () => {
    await page.click(button("Dark theme"));
    await page.waitFor("the dark theme", () => document.documentElement.getAttribute("data-theme") === "dark");
    const drawn = await drawnColours("xterm's own bright green", "rgb(138, 226, 52)");
    assert.deepEqual(ansiRules(drawn), XTERM_ANSI);
    assert.deepEqual([hex(drawn.green.color), hex(drawn.blue.color)], [XTERM_ANSI[10], XTERM_ANSI[12]]);
    assert.equal(hex(drawn.background), DARK_BACKGROUND);
  });

  // The colour covering most of the shown terminal's screen as the X server shows it, whichever
  // renderer drew it: its box's pixels, read from the display with ImageMagick's import.
  const drawnBackground = async () => {
    const box = await page.run(() => {
      const screen = document.querySelector(".terminal-persist:not([hidden]) .xterm-screen").getBoundingClientRect();
      return [screen.width, screen.height, screen.left + window.screenX, screen.top + window.screenY].map(Math.floor);
    });
    const geometry = `${box[0]}x${box[1]}+${box[2]}+${box[3]}`;
    const { stdout } = await promisify(execFile)(
      "import",
      ["-display", program.display, "-window", "root", "-crop", geometry, "-depth", "8", "rgb:-"],
      { encoding: "buffer", maxBuffer: 4 * box[0] * box[1] },
    );
    const counts = new Map();
    for (let at = 0; at + 2 < stdout.length; at += 3) {
      const colour = `#${stdout.subarray(at, at + 3).toString("hex")}`;
      counts.set(colour, (counts.get(colour) ?? 0) + 1);
    }
    return [...counts].reduce((most, entry) => (entry[1] > most[1] ? entry : most))[0];
  };
  const drawsOn = async (background) => {
    let drawn;
    await waitUntil(async () => (drawn = await drawnBackground()) === background, REPAINT_LIMIT_MS);
    assert.equal(drawn, background);
  };

  for (const renderer of ["webgl", "dom"]) {
    it(`switching theme repaints a terminal the ${renderer} renderer draws at once, there and back`, async () => {
      await page.run((name) => window.__harbrekTest.terminalRenderer.prefer(name), renderer);
      const tabsBefore = await page.run(() => window.__harbrekTest.stores.tabs.getState().tabs.length);
      await page.click(button("New local terminal"));
      const sessionId = await page.waitFor("a new live local tab", (others) => {
        const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
        const tab = tabs.find((entry) => entry.id === activeTabId && entry.status === "connected");
        return tabs.length > others && tab?.sessionId;
      }, tabsBefore);
      await page.waitFor(`the ${renderer} renderer`, (id, name) => window.__harbrekTest.terminalRenderer.active(id) === name, sessionId, renderer);
      await ui.terminalShows("Harbrek Terminal — LOCAL");
      // Nothing draws the terminal meanwhile but the switch: nothing is written, and with the
      // keyboard on the theme buttons its cursor does not blink.
      for (const [name, background] of [["Dark", DARK_BACKGROUND], ["Light", LIGHT_BACKGROUND], ["Dark", DARK_BACKGROUND]]) {
        await page.click(button(`${name} theme`));
        await drawsOn(background);
      }
    });
  }
});

describe("restored Files and Port forwards tabs", () => {
  const LABEL = "Local sshd (key)";
  let program;
  let page;
  let ui;
  let keyring;
  let sshd;
  let hostId;

  before(async () => {
    ({ program, page, ui } = await startUi());
    [keyring, sshd] = await Promise.all([startSecretService(program), startSshd()]);
    const key = await ui.importClientKey(sshd, "e2e-client");
    [hostId] = await ui.saveHosts(loopbackHost({ label: LABEL, port: sshd.port, username: sshd.user, authMethod: "key", keyId: key.id }));
  });

  after(async () => {
    await program?.stop();
    await Promise.all([keyring?.stop(), sshd?.stop()]);
  });

  const toolbarButton = (name) => `//div[contains(@class,'terminal-toolbar')]//button[normalize-space()=${JSON.stringify(name)}]`;
  const sessionTab = (title) => `//*[@role='tab'][.//span[contains(@class,'tab-label') and normalize-space()=${JSON.stringify(title)}]]`;
  const banner = () => ui.texts("//span[contains(@class,'terminal-banner')]");
  const tabLabels = () => page.run(() => [...document.querySelectorAll(".session-tab .tab-label")].map((label) => label.textContent));
  const bannerIs = (text) =>
    page.waitFor(`the banner ${JSON.stringify(text)}`, (wanted) => document.querySelector(".terminal-banner")?.textContent === wanted, text);

  it("open with the host's label in the banner", async () => {
    await page.click(hostRow(LABEL));
    await page.click("//button[normalize-space()='Trust & connect']");
    await page.waitFor("the session", (label) => {
      const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
      const tab = tabs.find((entry) => entry.id === activeTabId);
      return tab?.kind === "ssh" && tab.title === label && tab.status === "connected";
    }, LABEL);
    await page.click(toolbarButton("Files"));
    await bannerIs(`Files — ${LABEL}`);
    await page.click(sessionTab(LABEL));
    await page.click(toolbarButton("Port forwards"));
    await bannerIs(`SSH port forwards — ${LABEL}`);
    assert.deepEqual(await tabLabels(), [LABEL, `${LABEL} (SFTP)`, `${LABEL} (Forwards)`]);
  });

  it("after a restart keep their titles, and their banners name the host without the suffix", async () => {
    const storedBefore = await page.storage("harbrek.tabs.v1");
    await program.restart();
    page = new Page(program.session);
    ui = new Ui(page);
    await page.ready();
    await page.waitFor("the restored tabs", () => document.querySelectorAll(".session-tab").length === 3);
    assert.deepEqual(await tabLabels(), [LABEL, `${LABEL} (SFTP)`, `${LABEL} (Forwards)`]);

    await page.click(sessionTab(`${LABEL} (SFTP)`));
    await bannerIs(`Files — ${LABEL}`);
    assert.deepEqual(await banner(), [`Files — ${LABEL}`]);
    await page.click(sessionTab(`${LABEL} (Forwards)`));
    await bannerIs(`SSH port forwards — ${LABEL}`);
    assert.deepEqual(await banner(), [`SSH port forwards — ${LABEL}`]);

    const restored = await page.run(() =>
      window.__harbrekTest.stores.tabs.getState().tabs.map((tab) => [tab.kind, tab.title, tab.hostLabel, Object.values(tab.panes).map((pane) => pane.hostLabel)]),
    );
    assert.deepEqual(restored, [
      ["ssh", LABEL, LABEL, [LABEL]],
      ["sftp", `${LABEL} (SFTP)`, LABEL, [LABEL]],
      ["forwards", `${LABEL} (Forwards)`, LABEL, [LABEL]],
    ]);
    // The stored list is written as before: each entry under its tab's title.
    const labels = (raw) => JSON.parse(raw).tabs.map((entry) => [entry.kind, entry.hostLabel]);
    assert.deepEqual(labels(storedBefore), [
      ["ssh", LABEL],
      ["sftp", `${LABEL} (SFTP)`],
      ["forwards", `${LABEL} (Forwards)`],
    ]);
    assert.deepEqual(labels(await page.storage("harbrek.tabs.v1")), labels(storedBefore));
  });

  it("the restored Port forwards tab starts and stops a tunnel once its host is reconnected", async () => {
    const panel = "//div[contains(@class,'port-forwards-panel')]";
    const row = `${panel}//ul[@aria-label='Saved rules']/li[.//strong[normalize-space()='Restored web']]`;
    const live = `${panel}//ul[@aria-label='Active tunnels']/li[.//strong[normalize-space()='Restored web']]`;
    const rowButton = (name) => `${row}//button[normalize-space()=${JSON.stringify(name)}]`;
    await page.run((input) => window.__harbrekTest.bridge.portForwardsCreate(input), {
      hostId,
      label: "Restored web",
      kind: "local",
      bindHost: "127.0.0.1",
      bindPort: await freePort(),
      targetHost: "127.0.0.1",
      targetPort: sshd.port,
      enabled: false,
    });
    // Shown again, the panel reads the new rule; restored without a session to work on, it says
    // where to open it from.
    await page.click(sessionTab(`${LABEL} (SFTP)`));
    await page.click(sessionTab(`${LABEL} (Forwards)`));
    await page.find(row);
    assert.equal(await ui.exists(`${panel}//p[contains(@class,'port-forwards-hint') and starts-with(normalize-space(),'Open this panel from a connected SSH tab')]`), true);
    assert.equal(await ui.exists(rowButton("Start")), false);

    await page.click(`${sessionTab(LABEL)}//*[contains(@class,'tab-reconnect')]`);
    await page.waitFor("the restored SSH tab connected", (label) =>
      window.__harbrekTest.stores.tabs.getState().tabs.some((tab) => tab.kind === "ssh" && tab.title === label && tab.status === "connected"),
    LABEL);
    await page.click(sessionTab(`${LABEL} (Forwards)`));
    await page.click(rowButton("Start"));
    await page.find(rowButton("Stop"));
    await page.find(live);
    assert.equal(await ui.exists(`${panel}//p[contains(@class,'port-forwards-hint')]`), false);
    await page.click(rowButton("Stop"));
    await page.find(rowButton("Start"));
    await ui.gone("the stopped tunnel to leave \"Active tunnels\"", live);
  });
});
