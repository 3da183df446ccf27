// Snippets in the real window: saving and deleting them in the manager, pins in local storage, and
// the Run dialog's placeholders, preview and destructive warning, writing into a live local
// terminal that opened behind the manager without taking its keyboard.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Key, button } from "./page.mjs";
import { field, startUi } from "./ui_actions.mjs";

const PINS_KEY = "harbrek.snippetPins.v1";
const manager = "//div[contains(@class,'snippet-dialog')]";
const runDialog = "//div[contains(@class,'snippet-run-dialog')]";
const runButton = `${runDialog}//button[normalize-space()='Run in session']`;

describe("snippets", () => {
  let program;
  let page;
  let ui;

  before(async () => {
    ({ program, page, ui } = await startUi());
  });

  after(async () => {
    await program?.stop();
  });

  const snippets = () => page.run(() => window.__harbrekTest.stores.snippets.getState().snippets);
  const openManager = async () => {
    await page.click(button("Manage snippets"));
    // The dialog puts the focus in its first field once it is open; typing starts after that.
    await page.waitFor("the manager", () => document.activeElement?.getAttribute("aria-label") === "Search snippets");
  };
  const addSnippet = async (name, command) => {
    const count = (await snippets()).length;
    await ui.type(field("Restart nginx"), name);
    await ui.type(`${manager}//textarea`, command);
    await page.click(`${manager}//button[normalize-space()='Add snippet']`);
    await page.waitFor("the saved snippet", (count) => window.__harbrekTest.stores.snippets.getState().snippets.length === count + 1, count);
  };
  const runShown = () =>
    page.run(() => {
      const dialog = document.querySelector(".snippet-run-dialog");
      return {
        title: dialog.querySelector(".app-dialog-title").textContent,
        description: dialog.querySelector(".app-dialog-description").textContent,
        fields: [...dialog.querySelectorAll(".host-editor-grid label > span")].map((label) => label.textContent),
        preview: dialog.querySelector(".snippet-preview").textContent,
        warning: dialog.querySelector("[role='alert']")?.textContent ?? null,
      };
    });

  it("a terminal that opens behind the manager leaves the keyboard in the manager", async () => {
    await openManager();
    await ui.type(field("Search snippets"), "abc");
    // A terminal that starts while a dialog is open (a connect or a new tab finishing).
    await page.run(() => window.__harbrekTest.stores.tabs.getState().openLocalTab());
    await ui.terminalShows("Harbrek Terminal — LOCAL");
    await page.waitFor("the shell's prompt", () => {
      const host = document.querySelector(".terminal-persist:not([hidden]) .terminal-host");
      const rows = (host && window.__harbrekTest.terminalOutput.screenText(host)) ?? "";
      return rows.split("\n").filter((line) => line.trim() !== "").length >= 3;
    });
    // Had the terminal taken the focus, the dialog would have pulled it back with the text
    // selected, and the next key typed would replace it.
    assert.deepEqual(
      await page.run(() => {
        const active = document.activeElement;
        return [active?.getAttribute("aria-label"), active?.value, active?.selectionStart, active?.selectionEnd];
      }),
      ["Search snippets", "abc", 3, 3],
    );
    await ui.append(field("Search snippets"), "\uE003\uE003\uE003");
    assert.equal(await ui.value(field("Search snippets")), "");
  });

  it("the manager saves snippets and lists them with the first line of their command", async () => {
    assert.deepEqual(await ui.texts(`${manager}//p[contains(@class,'empty-state')]`), ["No snippets yet."]);
    // A name of 81 characters is not saved.
    await ui.type(field("Restart nginx"), "n".repeat(81));
    await ui.type(`${manager}//textarea`, "true");
    await page.click(`${manager}//button[normalize-space()='Add snippet']`);
    assert.deepEqual(await page.run(() => window.__harbrekTest.bridge.snippetsList()), []);

    await addSnippet("twice", "echo $1 $1 $2");
    await addSnippet("restart box", "sudo reboot");
    assert.deepEqual(await ui.texts(`${manager}//div[contains(@class,'snippet-row-copy')]`), ["twice echo $1 $1 $2", "restart box sudo reboot"]);
    assert.deepEqual((await page.run(() => window.__harbrekTest.bridge.snippetsList())).map((snippet) => snippet.command), [
      "echo $1 $1 $2",
      "sudo reboot",
    ]);
  });

  it("pin, unpin and pin again keeps the snippet's id once in the stored pins", async () => {
    const [twice] = await snippets();
    const pin = `${manager}${button("Pin twice")}`;
    const titles = [];
    for (let press = 0; press < 3; press++) {
      await page.click(pin);
      titles.push(await page.run(() => document.querySelector(".snippet-dialog [aria-label='Pin twice']").title));
    }
    assert.deepEqual(titles, ["Unpin from workspace", "Pin for workspace", "Unpin from workspace"]);
    assert.deepEqual(JSON.parse(await page.storage(PINS_KEY)), [twice.id]);
  });

  it("the Run dialog asks for $1 and $2, needs both, and prints \"a a b\" in the local terminal", async () => {
    await page.click(button("Run twice"));
    await ui.gone("the manager to close", manager);
    assert.deepEqual(await runShown(), {
      title: "Run twice",
      description: "This will write into Local.",
      fields: ["$1", "$2"],
      preview: "echo   ",
      warning: null,
    });
    assert.equal(await ui.disabled(runButton), true);
    await ui.type(field("Value for $1"), "a");
    await ui.type(field("Value for $2"), "  ");
    assert.equal((await runShown()).preview, "echo a a   ");
    assert.equal(await ui.disabled(runButton), true);
    await ui.type(field("Value for $2"), "b");
    assert.equal((await runShown()).preview, "echo a a b");
    assert.equal(await ui.disabled(runButton), false);

    await page.click(runButton);
    await ui.gone("the run dialog to close", runDialog);
    const shown = await ui.terminalShows("\na a b\n");
    assert.match(shown, /echo a a b/);
  });

  it("a destructive command is flagged, and cancelling sends nothing", async () => {
    await openManager();
    await page.click(button("Run restart box"));
    const shown = await runShown();
    assert.equal(shown.warning, "This command looks destructive. Confirm the target before running.");
    assert.equal(shown.fields.length, 0);
    // It warns only.
    assert.equal(await ui.disabled(runButton), false);
    await page.click(`${runDialog}//button[normalize-space()='Cancel']`);
    await ui.gone("the run dialog to close", runDialog);
    assert.equal((await ui.terminalText()).includes("reboot"), false);
  });

  it("deleting a snippet asks the system's question first", async () => {
    await openManager();
    await page.click(button("Delete restart box"));
    assert.equal(await program.session.command("GET", "/alert/text"), "Delete snippet “restart box”? This cannot be undone.");
    await program.session.command("POST", "/alert/dismiss", {});
    assert.equal((await snippets()).length, 2);
    await page.click(button("Delete restart box"));
    await program.session.command("POST", "/alert/accept", {});
    await page.waitFor("the snippet gone", () => window.__harbrekTest.stores.snippets.getState().snippets.length === 1);
    assert.deepEqual((await page.run(() => window.__harbrekTest.bridge.snippetsList())).map((snippet) => snippet.name), ["twice"]);
    await page.click(`${manager}//button[contains(@class,'app-dialog-close')]`);
    await ui.gone("the manager to close", manager);
  });

  it("with an empty pane focused the Run dialog refuses", async () => {
    await page.blur();
    await page.keys({ modifiers: [Key.Control], key: "\\" });
    await page.waitFor("an empty focused pane", () => document.querySelector(".pane-frame.is-focused .pane-empty") !== null);
    await openManager();
    await page.click(button("Run twice"));
    const shown = await runShown();
    assert.equal(shown.description, "Select an active session before running a snippet.");
    await ui.type(field("Value for $1"), "a");
    await ui.type(field("Value for $2"), "b");
    assert.equal(await ui.disabled(runButton), true);
    await page.click(`${runDialog}//button[normalize-space()='Cancel']`);
    await ui.gone("the run dialog to close", runDialog);
  });
});
