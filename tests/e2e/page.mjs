// Drives the page of the running program as a person would: clicks, key chords, pointer drags and
// reloads through WebDriver, plus reads of the page's stores and local storage through script.
import { WebDriverError, waitUntil } from "./webdriver.mjs";

// Long enough for a wait that spans an SSH connect to a test sshd (the program's connect limit is
// raised to 30 s in these tests: see launchProgram); a wait for what never comes only fails later.
const settleTimeoutMs = 45_000;
const elementKey = "element-6066-11e4-a52e-4f735466cecf";

// WebDriver's codes of the keys the tests press.
export const Key = Object.freeze({
  Control: "\uE009",
  Shift: "\uE008",
  Tab: "\uE004",
  Enter: "\uE007",
  Backspace: "\uE003",
  Escape: "\uE00C",
});

export const byText = (tag, text) => `//${tag}[normalize-space()=${JSON.stringify(text)}]`;
// A button found by its visible text, its accessible name or its title.
export const button = (name) => {
  const quoted = JSON.stringify(name);
  return `//*[(self::button or @role='button') and (normalize-space()=${quoted} or @aria-label=${quoted} or @title=${quoted})]`;
};

export class Page {
  constructor(session) {
    this.session = session;
  }

  run(fn, ...args) {
    return this.session.run(fn, ...args);
  }

  // Waits until fn (run in the page) answers a truthy value, and returns that value. A check that
  // a page load cut short counts as not yet.
  async waitFor(description, fn, ...args) {
    let value;
    const check = async () => {
      try {
        return (value = await this.run(fn, ...args));
      } catch (error) {
        if (error instanceof WebDriverError && /unload|no such frame/i.test(error.message)) return false;
        throw error;
      }
    };
    const done = await waitUntil(check, settleTimeoutMs);
    if (!done) throw new Error(`timed out waiting for ${description}`);
    return value;
  }

  // The page is up: the bridge answered and the stored settings have been read.
  async ready() {
    await this.waitFor("the page to start", () => {
      const hook = window.__harbrekTest;
      const status = document.querySelector(".status-bridge")?.textContent;
      const settings = hook?.stores.settings.getState().status;
      return status !== undefined && status !== "Checking desktop bridge…" && (settings === "ready" || settings === "error");
    });
  }

  async reload() {
    await this.session.command("POST", "/refresh", {});
    await this.run(
      () =>
        new Promise((resolve) => {
          if (document.readyState === "complete") resolve();
          else window.addEventListener("load", () => resolve(), { once: true });
        }),
    );
    await this.ready();
  }

  async find(xpath) {
    await this.waitFor(
      `an element at ${xpath}`,
      (path) => document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null,
      xpath,
    );
    const element = await this.session.command("POST", "/element", { using: "xpath", value: xpath });
    return element[elementKey];
  }

  async click(xpath) {
    const id = await this.find(xpath);
    await this.session.command("POST", `/element/${id}/click`, {});
  }

  // Presses keys in order; a chord holds its modifiers around its key.
  async keys(...presses) {
    const actions = [];
    for (const press of presses) {
      const { modifiers = [], key } = typeof press === "string" ? { key: press } : press;
      for (const modifier of modifiers) actions.push({ type: "keyDown", value: modifier });
      for (const character of key.length === 1 ? [key] : [...key]) {
        actions.push({ type: "keyDown", value: character }, { type: "keyUp", value: character });
      }
      for (const modifier of [...modifiers].reverse()) actions.push({ type: "keyUp", value: modifier });
    }
    await this.session.command("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
    await this.session.command("DELETE", "/actions");
  }

  // Moves the mouse to (fromX, fromY) in the viewport, presses, moves to (toX, toY) and releases.
  async drag(fromX, fromY, toX, toY) {
    const at = (x, y) => ({ type: "pointerMove", x: Math.round(x), y: Math.round(y), origin: "viewport", duration: 50 });
    const actions = [at(fromX, fromY), { type: "pointerDown", button: 0 }, at((fromX + toX) / 2, (fromY + toY) / 2), at(toX, toY), { type: "pointerUp", button: 0 }];
    await this.session.command("POST", "/actions", {
      actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }],
    });
    await this.session.command("DELETE", "/actions");
  }

  // Takes the keyboard focus away from any field, so key presses reach the page's shortcuts.
  blur() {
    return this.run(() => {
      if (document.activeElement instanceof HTMLElement) document.activeElement.blur();
    });
  }

  // Waits until an element matching the selector shows, and answers the texts of its parts that
  // match the second selector, in order.
  shownTexts(description, selector, parts) {
    return this.waitFor(
      description,
      (css, inner) => {
        const box = document.querySelector(css);
        return box && [...box.querySelectorAll(inner)].map((element) => element.textContent);
      },
      selector,
      parts,
    );
  }

  texts(selector) {
    return this.run((css) => [...document.querySelectorAll(css)].map((element) => element.textContent), selector);
  }

  storage(key) {
    return this.run((name) => {
      const raw = window.localStorage.getItem(name);
      return raw === null ? null : raw;
    }, key);
  }

  setStorage(key, value) {
    return this.run((name, text) => window.localStorage.setItem(name, text), key, value);
  }

  // The stored settings record as the backend answers it now.
  settings() {
    return this.run(() => window.__harbrekTest.bridge.settingsGet());
  }

  // Saves the stored settings with the given fields changed, through the bridge.
  updateSettings(changes) {
    return this.run(async (fields) => {
      const bridge = window.__harbrekTest.bridge;
      const { id: _id, ...current } = await bridge.settingsGet();
      return bridge.settingsUpdate({ ...current, ...fields });
    }, changes);
  }

  localTerminals() {
    return this.run(async () => (await window.__harbrekTest.bridge.localPtyList()).map((terminal) => terminal.id).sort());
  }
}
