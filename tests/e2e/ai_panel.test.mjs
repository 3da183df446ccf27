// The AI panel in the real window: questions answered by the offline echo provider, a streamed
// answer stopped half-way and a provider failure from a scripted peer, toolkit prompts,
// conversations, infrastructure memory and the redacted context preview, and answers rendered as
// Markdown without raw HTML or script links, with a generated snippet saved.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, afterEach, before, describe, it } from "node:test";
import {
  answer,
  askedTexts,
  clickInThread,
  closePanel,
  composer,
  openPanel,
  panel,
  panelButton,
  panelError,
  settled,
  streamedAnswer,
  threadRows,
  useAssistant,
  useEcho,
  usePeer,
  workflowSelect,
} from "./ai_panel_actions.mjs";
import { Key, button } from "./page.mjs";
import { startUi } from "./ui_actions.mjs";
import { waitUntil } from "./webdriver.mjs";

const EXPLAIN_PROMPT = "Explain what this output means and likely causes.";

describe("the AI panel", () => {
  let program;
  let page;
  let ui;
  let peer;
  const folders = [];

  before(async () => {
    ({ program, page, ui } = await startUi());
  });

  afterEach(async () => {
    await peer?.stop();
    peer = undefined;
  });

  after(async () => {
    await program?.stop();
    for (const folder of folders) rmSync(folder, { recursive: true, force: true });
  });

  const store = () =>
    page.run(() => {
      const { busy, error, activeRunId, activeRunStatus, conversationId, messages } = window.__harbrekTest.stores.aiPanel.getState();
      return { busy, error, activeRunId, activeRunStatus, conversationId, messages };
    });
  const chooseWorkflow = (label) => ui.select(workflowSelect, label);
  const messageCount = async () => (await store()).messages.length;

  it("\"Chat\" sends \"hello\" on Enter: the thread shows it and the echo answer, and the composer empties", async () => {
    await useEcho(page);
    await openPanel(page);
    assert.deepEqual(await ui.texts(`${panel}//div[contains(@class,'ai-thread-empty')]/strong`), ["Start a conversation"]);
    await page.click(panelButton("Chat"));
    await ui.type(composer, "hello");
    await ui.append(composer, Key.Enter);
    const { messages, error, activeRunStatus } = await settled(page, 2);
    assert.equal(error, null);
    assert.equal(activeRunStatus, "completed");
    const rows = await threadRows(page);
    assert.deepEqual(
      rows.map((row) => row.sender),
      ["You", "Harbrek AI"],
    );
    assert.equal(rows[0].text, "hello");
    // The echo provider answers with the prompt it was given, which carries the question.
    assert.notEqual(messages[1].content, "");
    assert.match(rows[1].text, /hello/);
    assert.equal(await ui.value(composer), "");
  });

  it("\"Explain output\" fills the composer with its prompt, and again after the question is sent", async () => {
    await chooseWorkflow("Explain output");
    assert.equal(await ui.value(composer), EXPLAIN_PROMPT);
    const before = await messageCount();
    await page.click(panelButton("Explain"));
    const { messages } = await settled(page, before + 2);
    assert.equal(messages[before].content, EXPLAIN_PROMPT);
    assert.equal(await ui.value(composer), EXPLAIN_PROMPT);
    // No mode button shows pressed while a workflow is chosen.
    assert.deepEqual(await page.texts(".ai-mode-picker .is-active"), []);
  });

  it("with the assistant off the panel says so and the composer is disabled", async () => {
    await useAssistant(page, { enabled: false, defaultProvider: "echo" });
    await page.waitFor("the disabled notice", () => document.querySelector(".ai-panel .ai-disabled-alert") !== null);
    assert.deepEqual(await page.texts(".ai-panel .ai-disabled-alert[role='alert']"), [
      "Harbrek AI is disabled. Enable it in Settings → Harbrek AI.",
    ]);
    assert.equal(await ui.disabled(composer), true);
    await useEcho(page);
    await page.waitFor("the notice gone", () => document.querySelector(".ai-panel .ai-disabled-alert") === null);
    assert.equal(await ui.disabled(composer), false);
  });

  it("a loaded toolkit's prompts show once the panel is opened again; choosing one fills the composer", async () => {
    const folder = mkdtempSync(path.join(tmpdir(), "harbrek-e2e-toolkit-"));
    folders.push(folder);
    const prompts = [
      { id: "disk", label: "Find what fills the disk", mode: "analyze", text: "Which folders take the most space here?" },
      { id: "ports", label: "Open ports", mode: "ask", text: "Which ports does this host listen on?" },
    ];
    writeFileSync(
      path.join(folder, "manifest.json"),
      JSON.stringify({
        id: "panel-prompts",
        name: "Panel prompts",
        version: "1.0.0",
        author: "e2e",
        permissions: { prompts: true },
        contributes: { prompts },
      }),
    );
    await page.run((folder) => window.__harbrekTest.bridge.toolkitLoad(folder), folder);
    const toolkitSelect = `${panel}//select[@aria-label='Toolkit prompt']`;
    assert.equal(await ui.exists(toolkitSelect), false);

    await closePanel(page);
    await openPanel(page);
    await page.find(toolkitSelect);
    assert.deepEqual(await ui.texts(`${toolkitSelect}/option`), ["Toolkit prompt…", ...prompts.map((prompt) => prompt.label)]);
    await ui.select(toolkitSelect, "Open ports");
    assert.equal(await ui.value(composer), "Which ports does this host listen on?");
    assert.equal(await ui.value(toolkitSelect), "");
  });

  it("a slow stream shows its text as it comes; \"Stop\" keeps it, shows no error and the peer sees the call closed", async () => {
    peer = await usePeer(page, [streamedAnswer(["Partial ", "answer "], { done: false, length: "none", pause_ms: 700, stall: true, report_close: true })]);
    await page.click(panelButton("Chat"));
    const before = await messageCount();
    await ui.type(composer, "stream slowly");
    await ui.append(composer, Key.Enter);

    // The reply's row shows the first piece while the run goes on.
    const partial = await page.waitFor("the first piece", () => {
      const { busy, messages } = window.__harbrekTest.stores.aiPanel.getState();
      const rows = document.querySelectorAll(".ai-panel .ai-chat-row-assistant");
      const shown = rows[rows.length - 1]?.querySelector(".ai-markdown")?.textContent.trim();
      return busy && messages.at(-1).content === "Partial " && shown;
    });
    assert.equal(partial, "Partial");
    const runId = (await store()).activeRunId;
    await page.waitFor("the second piece", () => window.__harbrekTest.stores.aiPanel.getState().messages.at(-1).content === "Partial answer ");

    await page.click(`${panel}//button[@title='Stop AI run']`);
    const state = await settled(page, before + 2);
    assert.equal(state.activeRunStatus, "cancelled");
    assert.equal(state.error, null);
    assert.equal(await panelError(page), null);
    assert.equal(state.messages.at(-1).content, "Partial answer ");
    assert.ok(await waitUntil(() => peer.output().includes("CLOSED"), 20_000), "the peer never saw the stream closed");

    // A piece of the stopped run that still arrives changes nothing.
    const afterLatePiece = await page.run(async (runId) => {
      const { bridge, stores } = window.__harbrekTest;
      let arrived;
      const delivered = new Promise((resolve) => (arrived = resolve));
      const stop = await bridge.subscribe("ai:stream", (payload) => payload.runId === runId && arrived());
      await bridge.invoke("test_emit", { event: "ai:stream", payload: { runId, delta: "late" }, count: 1 });
      await delivered;
      stop();
      return stores.aiPanel.getState().messages.at(-1).content;
    }, runId);
    assert.equal(afterLatePiece, "Partial answer ");
    const run = await page.waitFor(
      "the run recorded as cancelled",
      async (runId) => (await window.__harbrekTest.bridge.aiRunsList({ limit: 12 })).find((entry) => entry.id === runId && entry.status === "cancelled"),
      runId,
    );
    assert.equal(run.status, "cancelled");
  });

  it("a provider failure shows the backend's message in the error line", async () => {
    peer = await usePeer(page, [{ status: 500, headers: [["Content-Type", "text/plain"]], pieces: ["upstream exploded"] }]);
    const before = await messageCount();
    await ui.type(composer, "fail please");
    await ui.append(composer, Key.Enter);
    const { error, activeRunStatus } = await page.waitFor("the failure", () => {
      const { busy, error, activeRunStatus } = window.__harbrekTest.stores.aiPanel.getState();
      return !busy && error !== null && { error, activeRunStatus };
    });
    assert.equal(activeRunStatus, "failed");
    assert.match(error, /500/);
    assert.match(error, /upstream exploded/);
    assert.equal(await panelError(page), error);
    // The question stays; the empty reply is not drawn.
    assert.deepEqual((await threadRows(page)).at(-1), { sender: "You", text: "fail please" });
    assert.equal((await store()).messages.length, before + 2);
  });

  it("conversations: a blank rename keeps the title, deleting the current one empties the thread, a stored one opens", async () => {
    await useEcho(page);
    await page.click(panelButton("Clear conversation"));
    await ui.type(composer, "first topic");
    await ui.append(composer, Key.Enter);
    await settled(page, 2);
    const current = (await store()).conversationId;
    assert.notEqual(current, null);

    await page.click(panelButton("Conversations"));
    await page.waitFor("the conversation rows", () => document.querySelectorAll(".ai-conversations .ai-conversation-row").length >= 2);
    const stored = await page.run(() => window.__harbrekTest.bridge.aiChatList());
    const mine = stored.find((entry) => entry.id === current);
    const activeRow = await ui.texts("//li[contains(@class,'ai-conversation-row') and contains(@class,'active')]//button[contains(@class,'ai-conversation-open')]");
    assert.deepEqual(activeRow, [mine.title || "Untitled conversation"]);

    await page.click(panelButton(`Rename ${mine.title || "Untitled conversation"}`));
    const renameField = `${panel}//input[@aria-label='Conversation title']`;
    await page.waitFor("the rename field focused", () => document.activeElement?.getAttribute("aria-label") === "Conversation title");
    assert.equal(await ui.value(renameField), mine.title);
    // Typed as keys: a WebDriver clear would leave the field, which ends the edit.
    await page.keys({ modifiers: [Key.Control], key: "a" }, "   ", Key.Enter);
    await ui.gone("the rename field", renameField);
    const afterRename = await page.run(() => window.__harbrekTest.bridge.aiChatList());
    assert.equal(afterRename.find((entry) => entry.id === current).title, mine.title);

    await page.click(panelButton(`Delete ${mine.title || "Untitled conversation"}`));
    await page.waitFor("the thread emptied", () => window.__harbrekTest.stores.aiPanel.getState().messages.length === 0);
    assert.deepEqual(await ui.texts(`${panel}//div[contains(@class,'ai-thread-empty')]/strong`), ["Start a conversation"]);
    assert.equal(
      (await page.run(() => window.__harbrekTest.bridge.aiChatList())).some((entry) => entry.id === current),
      false,
    );

    // The first test's conversation, asked "hello".
    const hello = afterRename.find((entry) => entry.id !== current && entry.mode === "ask" && entry.title.includes("hello"));
    assert.ok(hello, JSON.stringify(afterRename));
    await page.click(`${panel}//button[contains(@class,'ai-conversation-open') and normalize-space()=${JSON.stringify(hello.title)}]`);
    const opened = await page.waitFor("the stored conversation", (id) => {
      const state = window.__harbrekTest.stores.aiPanel.getState();
      return state.conversationId === id && state.messages.length > 0 && state.messages;
    }, hello.id);
    assert.equal(opened[0].content, "hello");
    assert.equal((await threadRows(page))[0].text, "hello");
    await page.click(panelButton("Close conversations"));
  });

  it("infrastructure memory saves a fact and shows the backend's refusal of a secret", async () => {
    await chooseWorkflow("Infrastructure memory");
    await page.waitFor("the memory view", () => document.querySelector(".ai-memory-section ul, .ai-memory-section .form-error") !== null);
    const body = "//section[contains(@class,'ai-memory-section')]//label[span[normalize-space()='Memory']]/textarea";
    const add = "//section[contains(@class,'ai-memory-section')]//button[normalize-space()='Add memory']";
    assert.equal(await ui.disabled(add), true);
    await ui.type(body, "The web tier runs nginx 1.24 behind HAProxy.");
    await page.click(add);
    await page.waitFor("the saved line", () => document.querySelector(".ai-memory-saved")?.textContent === "Memory saved.");
    // The list is read again after the saved line shows.
    await page.waitFor("the saved entry", () => document.querySelectorAll(".ai-memory-entry p").length > 0);
    assert.deepEqual(await page.texts(".ai-memory-entry p"), ["The web tier runs nginx 1.24 behind HAProxy."]);
    assert.equal(await ui.value(body), "");

    await ui.type(body, "password=hunter22");
    await page.click(add);
    const refusal = await page.waitFor("the refusal", () => document.querySelector(".ai-memory-section .form-error[role='alert']")?.textContent);
    const backend = await page.run(async () => {
      try {
        await window.__harbrekTest.bridge.aiMemoryCreate({ scope: "global", body: "password=hunter22" });
        return null;
      } catch (error) {
        return error.message;
      }
    });
    assert.equal(refusal, backend);
    assert.equal((await page.run(() => window.__harbrekTest.bridge.aiMemoryList(null, null))).length, 1);
  });

  it("\"Preview context\" shows the redacted request, never the token in the draft", async () => {
    await page.click(panelButton("Chat"));
    await ui.type(composer, "login fails with token=abcdefgh12345 set");
    await page.click(panelButton("Preview context"));
    const shown = await page.waitFor("the preview", () => {
      const dialog = document.querySelector(".ai-context-dialog");
      return dialog && { title: dialog.querySelector(".app-dialog-title").textContent, text: dialog.querySelector("pre").textContent };
    });
    assert.equal(shown.title, "Context preview");
    assert.match(shown.text, /\[redacted:secret_assignment\]/);
    assert.equal(shown.text.includes("abcdefgh12345"), false);
    await page.keys(Key.Escape);
    await page.waitFor("the preview to close", () => document.querySelector(".ai-context-dialog") === null);
    await ui.type(composer, "");
  });

  it("an answer's table renders, its script link does nothing and its HTML tag shows as text", async () => {
    const markdown = [
      "| host | state |",
      "| --- | --- |",
      "| web-1 | up |",
      "",
      "[x](javascript:alert(1)) and <img src=x onerror=alert(1)>",
    ].join("\n");
    peer = await usePeer(page, [answer(markdown)]);
    const before = await messageCount();
    await ui.type(composer, "show me");
    await ui.append(composer, Key.Enter);
    await settled(page, before + 2);
    const shown = await page.run(() => {
      const rows = document.querySelectorAll(".ai-panel .ai-chat-row-assistant");
      const row = rows[rows.length - 1];
      const link = row.querySelector("a");
      return {
        cells: [...row.querySelectorAll("table td")].map((cell) => cell.textContent),
        images: row.querySelectorAll("img").length,
        text: row.querySelector(".ai-markdown").textContent,
        link: link && { text: link.textContent, href: link.getAttribute("href"), className: link.className, target: link.target, rel: link.rel },
      };
    });
    assert.deepEqual(shown.cells, ["web-1", "up"]);
    assert.equal(shown.images, 0);
    assert.match(shown.text, /<img src=x onerror=alert\(1\)>/);
    assert.equal(shown.link.text, "x");
    assert.equal(shown.link.className, "ai-md-link");
    assert.equal(shown.link.target, "_blank");
    assert.equal(shown.link.rel, "noreferrer noopener");
    assert.equal(/javascript/i.test(shown.link.href ?? ""), false);

    const windows = await program.session.command("GET", "/window/handles");
    await clickInThread(page, `${panel}//a[contains(@class,'ai-md-link') and normalize-space()='x']`);
    await assert.rejects(program.session.command("GET", "/alert/text"), /no such alert/i);
    assert.deepEqual(await program.session.command("GET", "/window/handles"), windows);
    assert.deepEqual(program.openedLinks(), []);
  });

  it("a generated snippet is offered and saved tagged \"ai\" into the snippet manager", async () => {
    peer = await usePeer(page, [answer("Name: list\n```bash\nls -la\n```")]);
    await chooseWorkflow("Generate");
    const before = await messageCount();
    await page.click(panelButton("Generate"));
    await settled(page, before + 2);
    const proposal = `${panel}//div[contains(@class,'ai-proposal-card') and strong[normalize-space()='Save generated snippet?']]`;
    assert.deepEqual(await ui.texts(`${proposal}/*[contains(@class,'ai-proposal-name') or self::pre]`), ["list", "ls -la"]);
    await clickInThread(page, `${proposal}//button[normalize-space()='Save snippet']`);
    await ui.gone("the proposal", proposal);
    const saved = await page.run(() => window.__harbrekTest.bridge.snippetsList());
    assert.deepEqual(
      saved.map(({ name, command, tags }) => ({ name, command, tags })),
      [{ name: "list", command: "ls -la", tags: ["ai"] }],
    );
    assert.equal(askedTexts(peer).length, 1);

    await page.click(button("Manage snippets"));
    assert.deepEqual(
      await page.shownTexts("the snippet manager", ".snippet-dialog", ".snippet-row-copy"),
      ["listls -la"],
    );
  });
});
