// The command palette and the quick command in the real window: opening them by shortcut (also from
// a focused terminal, whose shell never sees the keys typed meanwhile), the palette's search and
// entries, and a quick command whose answer comes from a scripted OpenAI peer and is typed at a
// local bash prompt without a line ending.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Key, button } from "./page.mjs";
import { startAiPeer, startSecretService } from "./peers.mjs";
import { field, loopbackHost, passwordDialog, startUi } from "./ui_actions.mjs";

const PALETTE_INPUT = field("Search hosts, snippets, and actions…");
const palette = "//div[@role='dialog' and contains(@class,'command-palette')]";
const QUICK_INPUT = field("Describe the command you need…");
const quickDialog = "//div[@role='dialog' and contains(@class,'quick-command')]";
const HOST_LABEL = "Palette host";
// Nothing listens there: choosing the password host stops at its password prompt.
const HOST_PORT = 2299;
const PROMPT = "pal$ ";

// WebDriver's code for the down arrow.
const ARROW_DOWN = "\uE015";

const ctrl = (key) => ({ modifiers: [Key.Control], key });
const ctrlShift = (key) => ({ modifiers: [Key.Control, Key.Shift], key });

// A non-streamed chat-completions answer with this text.
const completion = (content) => ({
  path: "/v1/chat/completions",
  headers: [["Content-Type", "application/json"]],
  pieces: [
    JSON.stringify({
      id: "c1",
      object: "chat.completion",
      model: "gpt-4o-mini",
      choices: [{ index: 0, message: { role: "assistant", content }, finish_reason: "stop" }],
    }),
  ],
});

const SCRIPT = [
  {
    path: "/v1/models",
    headers: [["Content-Type", "application/json"]],
    pieces: [JSON.stringify({ data: [{ id: "gpt-4o-mini" }] })],
  },
  completion("Here is the command:\n```bash\n# list files\n`ls -la`\n```"),
  completion("```bash\nrm -rf /tmp/build\n```"),
  {
    path: "/v1/chat/completions",
    status: 429,
    headers: [["Content-Type", "application/json"]],
    pieces: [JSON.stringify({ error: { message: "Rate limit reached for requests", type: "requests" } })],
  },
];

describe("command palette and quick command", () => {
  let peer;
  let program;
  let page;
  let ui;
  let keyring;

  before(async () => {
    peer = await startAiPeer(SCRIPT);
    ({ program, page, ui } = await startUi({ environment: { HARBREK_TEST_AI_BASE: peer.baseUrl } }));
    keyring = await startSecretService(program);
    await ui.saveHosts(loopbackHost({ label: HOST_LABEL, port: HOST_PORT, username: "harbrektest" }));
  });

  after(async () => {
    await program?.stop();
    await keyring?.stop();
    await peer?.stop();
  });

  const waitFocused = (placeholder) =>
    page.waitFor(
      `the field "${placeholder}" to take the keyboard`,
      (text) => document.activeElement?.getAttribute("placeholder") === text,
      placeholder,
    );
  // The shown notice with this title: its description.
  const notice = (title) =>
    page.waitFor(
      `the notice "${title}"`,
      (text) => {
        const item = [...document.querySelectorAll(".toast-item")].find(
          (node) => node.querySelector(".toast-title")?.textContent === text,
        );
        return item !== undefined && (item.querySelector(".toast-description")?.textContent ?? "");
      },
      title,
    );
  // The shown terminal's rows that hold more than blanks.
  const terminalRows = async () => (await ui.terminalText()).split("\n").filter((row) => row.trim() !== "");
  const waitLastRow = (expected) =>
    page.waitFor(
      `the terminal's last row to read ${JSON.stringify(expected)}`,
      (text) => {
        const rows = [...document.querySelectorAll(".terminal-persist:not([hidden]) .terminal-host")]
          .map((host) => window.__harbrekTest.terminalOutput.screenText(host) ?? "")
          .join("\n")
          .split("\n")
          .filter((row) => row.trim() !== "");
        return rows.at(-1)?.trimEnd() === text;
      },
      expected,
    );

  it("the quick command without a tab is refused with a notice", async () => {
    await page.blur();
    await page.keys(ctrlShift("k"));
    assert.equal(await notice("No active session"), "Select an active session before running a snippet.");
    assert.equal(await ui.exists(quickDialog), false);
  });

  it("Ctrl+K opens the palette; a search without a match says so, and Escape closes it", async () => {
    await page.blur();
    await page.keys(ctrl("k"));
    await waitFocused("Search hosts, snippets, and actions…");
    assert.deepEqual(await ui.texts(`${palette}//div[@cmdk-group-heading]`), ["Actions", "Hosts"]);
    assert.deepEqual(await ui.texts(`${palette}//*[contains(@class,'command-palette-detail')]`), [
      `harbrektest@127.0.0.1:${HOST_PORT} · Ungrouped`,
    ]);
    await page.keys("zzzz");
    await page.find(`${palette}//*[normalize-space()='No matching commands.']`);
    assert.deepEqual(await ui.texts(`${palette}//*[@cmdk-item]`), []);
    await page.keys(Key.Escape);
    await ui.gone("the palette", palette);
  });

  it("the top bar opens the palette, and Enter on \"Open settings\" opens Settings", async () => {
    await page.click(button("Open command palette"));
    await waitFocused("Search hosts, snippets, and actions…");
    await page.keys("Open settings");
    // The entry and its shortcut's label.
    await page.waitFor(
      "the entry to be highlighted",
      () => document.querySelector("[cmdk-item][data-selected='true']")?.textContent === "Open settingsCtrl+,",
    );
    await page.keys(Key.Enter);
    await page.find("//div[contains(@class,'settings-dialog')]");
    await ui.gone("the palette", palette);
    await page.keys(Key.Escape);
    await ui.gone("the settings dialog", "//div[contains(@class,'settings-dialog')]");
  });

  it("choosing a host makes it the active host and starts its connect", async () => {
    await page.blur();
    await page.keys(ctrl("k"));
    await waitFocused("Search hosts, snippets, and actions…");
    await page.keys(HOST_LABEL);
    await page.keys(Key.Enter);
    await page.find(`${passwordDialog}//*[normalize-space()='Password for ${HOST_LABEL}']`);
    const [hostId] = await page.run(() => window.__harbrekTest.stores.hosts.getState().hosts.map((host) => host.id));
    assert.equal(await page.run(() => window.__harbrekTest.stores.shell.getState().activeHostId), hostId);
    await page.click(`${passwordDialog}//button[normalize-space()='Cancel']`);
    await ui.gone("the password prompt", passwordDialog);
  });

  it("of two hosts alike but for the port, the arrow keys reach the second and Enter connects it", async () => {
    const [twinId] = await ui.saveHosts(loopbackHost({ label: HOST_LABEL, port: HOST_PORT - 1, username: "harbrektest" }));
    await page.blur();
    await page.keys(ctrl("k"));
    await waitFocused("Search hosts, snippets, and actions…");
    const highlighted = (which, port) =>
      page.waitFor(
        `the ${which} host to be highlighted`,
        (port) =>
          document.querySelector("[cmdk-item][data-selected='true'] .command-palette-detail")?.textContent ===
          `harbrektest@127.0.0.1:${port} · Ungrouped`,
        port,
      );
    await page.keys(HOST_LABEL);
    await highlighted("first", HOST_PORT);
    await page.keys(ARROW_DOWN);
    await highlighted("second", HOST_PORT - 1);
    assert.equal(await page.run(() => document.querySelectorAll("[cmdk-item][data-selected='true']").length), 1);
    await page.keys(Key.Enter);
    await page.find(`${passwordDialog}//*[normalize-space()='Password for ${HOST_LABEL}']`);
    assert.equal(await page.run(() => window.__harbrekTest.stores.shell.getState().activeHostId), twinId);
    await page.click(`${passwordDialog}//button[normalize-space()='Cancel']`);
    await ui.gone("the password prompt", passwordDialog);
  });

  it("from a focused terminal Ctrl+K opens the palette, and no key typed meanwhile reaches the shell", async () => {
    await page.run(() => window.__harbrekTest.stores.tabs.getState().openLocalTab("/bin/bash"));
    await ui.terminalShows("Harbrek Terminal — LOCAL");
    // The prompt is known once the shell has read the line; the line itself shows it quoted apart.
    await ui.typeInTerminal("PS1='p''al$ '");
    await waitLastRow(PROMPT.trimEnd());
    await ui.focusTerminal();
    await page.keys("echo abc");
    await waitLastRow(`${PROMPT}echo abc`);
    // The cursor goes to the start of the line: a Ctrl+K reaching bash would cut the whole line.
    await page.keys(ctrl("a"));
    await page.keys(ctrl("k"));
    await waitFocused("Search hosts, snippets, and actions…");
    await page.keys("zzzz");
    await page.find(`${palette}//*[normalize-space()='No matching commands.']`);
    await page.keys(Key.Escape);
    await ui.gone("the palette", palette);
    await ui.focusTerminal();
    await page.keys(ctrl("e"), " def; echo end-$((6*7))", Key.Enter);
    await ui.terminalShows("end-42");
    const rows = await terminalRows();
    assert.ok(rows.some((row) => row.trim() === "abc def"), rows.join("\n"));
    assert.ok(!rows.some((row) => row.includes("zzzz")), rows.join("\n"));
  });

  it("with the assistant off the quick command is refused and the toolbar has no button", async () => {
    await ui.focusTerminal();
    await page.keys(ctrlShift("k"));
    assert.equal(await notice("Harbrek AI is disabled"), "Enable Harbrek AI in Settings to use quick command.");
    assert.equal(await ui.exists(quickDialog), false);
    assert.equal(await ui.exists("//button[contains(@class,'terminal-shortcut-hint')]"), false);
  });

  it("an answer's command is typed at the prompt without a line ending", async () => {
    await page.run(async () => {
      const { bridge, stores } = window.__harbrekTest;
      await bridge.aiProviderSetKey("openai", "sk-e2e-quick");
      await bridge.aiSettingsUpdate({
        enabled: true,
        defaultProvider: "openai",
        defaultModel: "gpt-4o-mini",
        localOnly: false,
        previewContext: false,
      });
      await stores.aiPanel.getState().refresh();
    });
    await page.click(button("Quick command (Ctrl+Shift+K)"));
    await waitFocused("Describe the command you need…");
    assert.deepEqual(await ui.texts(`${quickDialog}//*[contains(@class,'quick-command-hint')]`), [
      "Local · only the command is inserted into the shell",
    ]);
    await page.keys("list files", Key.Enter);
    await ui.gone("the quick command", quickDialog);
    await waitLastRow(`${PROMPT}ls -la`);
    // Had a line ending gone with it, bash would have listed the folder ("total …").
    await ui.focusTerminal();
    await page.keys(ctrl("u"), "echo mark-$((2+3))", Key.Enter);
    await ui.terminalShows("mark-5");
    const rows = await terminalRows();
    assert.ok(!rows.some((row) => row.startsWith("total ")), rows.join("\n"));
    const asked = peer.requests().filter((request) => request.path === "/v1/chat/completions");
    assert.equal(asked.length, 1);
    assert.match(asked[0].body, /list files/);
  });

  it("a destructive command is shown first; Back returns to the text, and nothing typed reaches the shell", async () => {
    await ui.focusTerminal();
    await page.keys(ctrlShift("k"));
    await waitFocused("Describe the command you need…");
    await page.keys("remove the build folder", Key.Enter);
    await page.find(`${quickDialog}//p[normalize-space()='This command may be destructive:']`);
    assert.deepEqual(await ui.texts(`${quickDialog}//pre`), ["rm -rf /tmp/build"]);
    await page.click(`${quickDialog}//button[normalize-space()='Back']`);
    await waitFocused("Describe the command you need…");
    assert.equal(await ui.value(QUICK_INPUT), "remove the build folder");
    await page.keys(Key.Escape);
    await ui.gone("the quick command", quickDialog);
    await waitLastRow(PROMPT.trimEnd());
    const rows = await terminalRows();
    assert.ok(!rows.some((row) => row.includes("remove the build") || row.includes("rm -rf")), rows.join("\n"));
  });

  it("opened from the palette, a rate-limited provider is explained in the dialog with a way to try again", async () => {
    await ui.focusTerminal();
    await page.keys(ctrl("k"));
    await waitFocused("Search hosts, snippets, and actions…");
    await page.keys("Quick command (terminal)", Key.Enter);
    await ui.gone("the palette", palette);
    await waitFocused("Describe the command you need…");
    await page.keys("show disk usage", Key.Enter);
    const error = `${quickDialog}//div[@role='alert']`;
    await page.find(`${error}//button[normalize-space()='Try again']`);
    assert.deepEqual(await ui.texts(`${error}/span`), ["Provider rate limit reached. Wait a moment or check your account quota."]);
    await page.keys(Key.Escape);
    await ui.gone("the quick command", quickDialog);
  });
});
