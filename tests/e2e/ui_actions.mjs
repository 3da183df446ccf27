// What the host, terminal and snippet tests do in the page besides page.mjs: start the program with
// its page, save hosts for a test server, connect one from the sidebar, type into a field, choose a
// file or a select option, right-click, and read the shown terminal's text.
import { readFileSync } from "node:fs";
import { Key, Page } from "./page.mjs";
import { launchProgram } from "./webdriver.mjs";

const elementKey = "element-6066-11e4-a52e-4f735466cecf";

export const field = (placeholder) => `//*[(self::input or self::textarea) and @placeholder=${JSON.stringify(placeholder)}]`;
export const labelled = (name) => `//*[@aria-label=${JSON.stringify(name)}]`;
// A menu entry, a dialog or another element found by its role and visible text.
export const roleText = (role, text) => `//*[@role=${JSON.stringify(role)} and normalize-space()=${JSON.stringify(text)}]`;

// A saved host's row in the sidebar.
export const hostRow = (label) => `//button[contains(@class,'host-item') and .//strong[normalize-space()=${JSON.stringify(label)}]]`;
// The connect flow's dialogs.
export const passwordDialog = "//div[contains(@class,'password-dialog')]";
export const progressDialog = "//div[contains(@class,'connect-progress-dialog')]";
export const hostKeyDialog = "//div[contains(@class,'host-key-dialog')]";

// What hosts_create takes for a host on a test server at 127.0.0.1, in no group.
export const loopbackHost = ({ label, port, username, authMethod = "password", keyId = null }) => ({
  label,
  address: "127.0.0.1",
  port,
  username,
  groupId: null,
  tags: [],
  notes: null,
  authMethod,
  keyId,
  color: null,
  proxyJumpHostId: null,
});

// Starts the program (with launchProgram's options) and waits for its page: { program, page, ui }.
export async function startUi(options) {
  const program = await launchProgram(options);
  try {
    const page = new Page(program.session);
    await page.ready();
    return { program, page, ui: new Ui(page) };
  } catch (error) {
    await program.stop();
    throw error;
  }
}

// Runs in the page: the shown tab's terminal rows; with `expected`, those rows once they contain
// it (false before). WebDriver passes a missing argument as null.
function shownTerminalText(expected) {
  const shown = [...document.querySelectorAll(".terminal-persist:not([hidden]) .terminal-host")]
    .map((host) => window.__harbrekTest.terminalOutput.screenText(host) ?? "")
    .join("\n");
  return expected == null ? shown : shown.includes(expected) && shown;
}

export class Ui {
  constructor(page) {
    this.page = page;
    this.session = page.session;
  }

  // Imports the test sshd's client key under the name as a saved key; answers its record.
  importClientKey(sshd, name) {
    return this.page.run(
      (name, privateKey) => window.__harbrekTest.bridge.keysImport({ name, privateKey }),
      name,
      readFileSync(sshd.clientKey, "utf8"),
    );
  }

  // Saves the hosts in order, then has the page's host store read them all; answers their ids.
  saveHosts(...inputs) {
    return this.page.run(async (inputs) => {
      const { bridge, stores } = window.__harbrekTest;
      const ids = [];
      for (const input of inputs) ids.push((await bridge.hostsCreate(input)).id);
      await stores.hosts.getState().refresh();
      return ids;
    }, inputs);
  }

  // Connects a saved password host from the sidebar: types the password into the prompt, trusts
  // the server key when asked, and waits until the host's tab is connected.
  async connectWithPassword(label, password) {
    await this.page.click(hostRow(label));
    await this.type(`${passwordDialog}//input[@type='password']`, password);
    await this.page.click(`${passwordDialog}//button[@type='submit']`);
    // "prompt" while the server key waits to be trusted (when that counts), "connected" once the
    // host's tab is.
    const state = (title, promptCounts) => {
      if (promptCounts && [...document.querySelectorAll("button")].some((node) => node.textContent.trim() === "Trust & connect")) return "prompt";
      const { tabs, activeTabId } = window.__harbrekTest.stores.tabs.getState();
      const tab = tabs.find((entry) => entry.id === activeTabId);
      return tab?.kind === "ssh" && tab.title === title && tab.status === "connected" && "connected";
    };
    if ((await this.page.waitFor("the host key prompt or the session", state, label, true)) === "prompt") {
      await this.page.click("//button[normalize-space()='Trust & connect']");
      await this.page.waitFor(`the session of ${label}`, state, label, false);
    }
  }

  async element(xpath) {
    return this.page.find(xpath);
  }

  // Replaces the field's text with `text`, typed key by key. Keys that went elsewhere (a dialog
  // moving the focus while they were typed) fail here rather than later.
  async type(xpath, text) {
    const id = await this.element(xpath);
    await this.session.command("POST", `/element/${id}/clear`, {});
    if (text !== "") await this.session.command("POST", `/element/${id}/value`, { text });
    const typed = await this.value(xpath);
    if (typed !== text) throw new Error(`typed ${JSON.stringify(text)} into ${xpath}, which holds ${JSON.stringify(typed)}`);
  }

  // Adds to the field's text (Enter and the other WebDriver key codes act as keys).
  async append(xpath, text) {
    const id = await this.element(xpath);
    await this.session.command("POST", `/element/${id}/value`, { text });
  }

  // Hands the file to a file input, as the file chooser would.
  async chooseFile(xpath, file) {
    const id = await this.element(xpath);
    await this.session.command("POST", `/element/${id}/value`, { text: file });
  }

  async select(selectXpath, optionText) {
    await this.page.click(`${selectXpath}/option[normalize-space()=${JSON.stringify(optionText)}]`);
  }

  value(xpath) {
    return this.page.run(
      (path) => document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.value ?? null,
      xpath,
    );
  }

  // The text of every element at the path: its text pieces, each trimmed, joined by single blanks.
  texts(xpath) {
    return this.page.run((path) => {
      const found = document.evaluate(path, document, null, XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);
      const texts = [];
      for (let index = 0; index < found.snapshotLength; index++) {
        const walker = document.createTreeWalker(found.snapshotItem(index), NodeFilter.SHOW_TEXT);
        const pieces = [];
        while (walker.nextNode()) {
          const piece = walker.currentNode.textContent.replace(/\s+/g, " ").trim();
          if (piece !== "") pieces.push(piece);
        }
        texts.push(pieces.join(" "));
      }
      return texts;
    }, xpath);
  }

  exists(xpath) {
    return this.page.run(
      (path) => document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null,
      xpath,
    );
  }

  disabled(xpath) {
    return this.page.run(
      (path) => document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.disabled ?? null,
      xpath,
    );
  }

  async gone(description, xpath) {
    await this.page.waitFor(
      description,
      (path) => document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue === null,
      xpath,
    );
  }

  // A right click at the element's centre, or at an offset from its top left corner.
  async rightClick(xpath, offset) {
    const id = await this.element(xpath);
    const origin = { [elementKey]: id };
    const move = offset === undefined ? { type: "pointerMove", origin, x: 0, y: 0 } : { type: "pointerMove", origin: "viewport", ...offset };
    await this.session.command("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [move, { type: "pointerDown", button: 2 }, { type: "pointerUp", button: 2 }],
        },
      ],
    });
    await this.session.command("DELETE", "/actions");
  }

  // A double-click at the element's centre: two presses and releases in one action sequence.
  async doubleClick(xpath) {
    const id = await this.element(xpath);
    const press = [
      { type: "pointerDown", button: 0 },
      { type: "pointerUp", button: 0 },
    ];
    await this.session.command("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [{ type: "pointerMove", origin: { [elementKey]: id }, x: 0, y: 0 }, ...press, ...press],
        },
      ],
    });
    await this.session.command("DELETE", "/actions");
  }

  // Moves the mouse to a point of the viewport and leaves it there; with `press`, clicks there and
  // lets the mouse go.
  async pointAt(x, y, { press = false } = {}) {
    const at = { type: "pointerMove", origin: "viewport", x: Math.round(x), y: Math.round(y) };
    const click = press ? [{ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] : [];
    await this.session.command("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [at, ...click] }],
    });
    if (press) await this.session.command("DELETE", "/actions");
  }

  // The rows on screen of the shown tab's terminals, read from the widgets' buffers (the same
  // whichever renderer draws them).
  terminalText() {
    return this.page.run(shownTerminalText);
  }

  async terminalShows(expected) {
    return this.page.waitFor(`the terminal to show ${JSON.stringify(expected)}`, shownTerminalText, expected);
  }

  // Gives the shown terminal's focused pane the keyboard.
  async focusTerminal() {
    await this.page.waitFor("the terminal to take the keyboard", () => {
      const input = document.querySelector(".terminal-persist:not([hidden]) .pane-frame.is-focused .xterm-helper-textarea");
      input?.focus();
      return document.activeElement === input && input !== null;
    });
  }

  // Gives the shown terminal the keyboard and types a line into it.
  async typeInTerminal(line) {
    await this.focusTerminal();
    await this.page.keys(line, Key.Enter);
  }
}
