// What the host, terminal and snippet tests do in the page besides page.mjs: type into a field,
// choose a file or a select option, right-click, and read the shown terminal's text.
import { Key } from "./page.mjs";

const elementKey = "element-6066-11e4-a52e-4f735466cecf";

export const field = (placeholder) => `//*[(self::input or self::textarea) and @placeholder=${JSON.stringify(placeholder)}]`;
export const labelled = (name) => `//*[@aria-label=${JSON.stringify(name)}]`;
// A menu entry, a dialog or another element found by its role and visible text.
export const roleText = (role, text) => `//*[@role=${JSON.stringify(role)} and normalize-space()=${JSON.stringify(text)}]`;

export class Ui {
  constructor(page) {
    this.page = page;
    this.session = page.session;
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

  // Rests the mouse at a point of the viewport for a moment, then clicks there.
  async clickAt(x, y) {
    const at = { type: "pointerMove", origin: "viewport", x: Math.round(x), y: Math.round(y) };
    await this.session.command("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [at, { type: "pause", duration: 300 }, { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }],
        },
      ],
    });
    await this.session.command("DELETE", "/actions");
  }

  // The text of the shown tab's terminals.
  terminalText() {
    return this.page.run(() =>
      [...document.querySelectorAll(".terminal-persist:not([hidden]) .xterm-rows")].map((rows) => rows.innerText).join("\n"),
    );
  }

  async terminalShows(expected) {
    return this.page.waitFor(
      `the terminal to show ${JSON.stringify(expected)}`,
      (text) => {
        const shown = [...document.querySelectorAll(".terminal-persist:not([hidden]) .xterm-rows")].map((rows) => rows.innerText).join("\n");
        return shown.includes(text) && shown;
      },
      expected,
    );
  }

  // Gives the shown terminal the keyboard and types a line into it.
  async typeInTerminal(line) {
    await this.page.waitFor("the terminal to take the keyboard", () => {
      const input = document.querySelector(".terminal-persist:not([hidden]) .pane-frame.is-focused .xterm-helper-textarea");
      input?.focus();
      return document.activeElement === input && input !== null;
    });
    await this.page.keys(line, Key.Enter);
  }
}
