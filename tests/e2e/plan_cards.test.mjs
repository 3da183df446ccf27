// Plan cards in the real window: a command the assistant proposes runs in a local terminal only once
// approved, is recorded, and its new output goes back to the assistant as a follow-up (never after
// a "Plan" question, never a sixth time); an edited command runs as edited, destructive ones cannot
// be approved; an MCP tool call of server-everything runs once approved, and arguments that are not
// JSON are refused after the decision is recorded. The panel's context badge follows the terminal
// beside it.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { rmSync, writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { after, before, describe, it } from "node:test";
import {
  answer,
  askedTexts,
  clickInThread,
  composer,
  openPanel,
  panel,
  panelButton,
  panelError,
  settled,
  showInThread,
  threadListLoaded,
  threadRows,
  usePeer,
  workflowSelect,
} from "./ai_panel_actions.mjs";
import { Key } from "./page.mjs";
import { startUi } from "./ui_actions.mjs";

const DESTRUCTIVE_TOOLTIP = "Destructive actions require manual copy/run";
const everythingServer = fileURLToPath(
  new URL("../support/mcp/node_modules/@modelcontextprotocol/server-everything/dist/index.js", import.meta.url),
);

const bash = (command, lead = "Run this:") => answer(`${lead}\n\n\`\`\`bash\n${command}\n\`\`\``);

// The newest card of the thread, and its parts.
const nthCard = (n) => `(//article[contains(@class,'ai-plan-card')])[${n}]`;
const lastCard = nthCard("last()");
const cardButton = (card, name) => `${card}//button[normalize-space()=${JSON.stringify(name)}]`;

describe("plan cards", () => {
  let program;
  let page;
  let ui;
  let peer;
  let sessionId;
  const marker = `zzz-harbrek-plan-${randomBytes(4).toString("hex")}`;

  before(async () => {
    writeFileSync(`/tmp/${marker}`, "");
    ({ program, page, ui } = await startUi());
    await page.run(() => window.__harbrekTest.stores.tabs.getState().openLocalTab());
    await ui.terminalShows("Harbrek Terminal — LOCAL");
    await page.waitFor("the shell's prompt", () => {
      const host = document.querySelector(".terminal-persist:not([hidden]) .terminal-host");
      const rows = (host && window.__harbrekTest.terminalOutput.screenText(host)) ?? "";
      return rows.split("\n").filter((line) => line.trim() !== "").length >= 3;
    });
    sessionId = await page.run(() => window.__harbrekTest.stores.tabs.getState().activeSessionId);
    peer = await usePeer(page, [
      bash("ls /tmp", "Look at the folder:"),
      bash("seq 1 100000", "Count:"),
      bash("echo step-3"),
      bash("echo step-4"),
      bash("echo step-5"),
      bash("echo step-6"),
      bash("echo planned-step", "Step 1:"),
      bash("echo original"),
      answer("Noted."),
      answer("Two ways:\n\n```bash\nls\n```\n\n```bash\nrm -rf /tmp/x\n```"),
    ]);
    await openPanel(page);
    await page.click(panelButton("Chat"));
  });

  after(async () => {
    await program?.stop();
    await peer?.stop();
    rmSync(`/tmp/${marker}`, { force: true });
  });

  const state = () =>
    page.run(() => {
      const { messages, planFollowUpCount, error } = window.__harbrekTest.stores.aiPanel.getState();
      return { messages, planFollowUpCount, error, cards: messages.flatMap((message) => message.plans ?? []) };
    });
  const messageCount = async () => (await state()).messages.length;
  const ask = async (question) => {
    const count = await messageCount();
    await ui.type(composer, question);
    await ui.append(composer, Key.Enter);
    const settledState = await settled(page, count + 2);
    await threadListLoaded(page);
    return settledState;
  };
  const auditOf = (planId) =>
    page.run(async (planId) => {
      const entries = await window.__harbrekTest.bridge.aiAuditList(50);
      return entries
        .filter((entry) => entry.planId === planId)
        .map(({ action, command }) => ({ action, command }))
        .sort((a, b) => a.action.localeCompare(b.action));
    }, planId);
  const cardShown = (card) =>
    page.run((path) => {
      const node = document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      return {
        decision: node.getAttribute("data-decision"),
        target: node.querySelector(".ai-plan-card-target").textContent,
        command: node.querySelector("pre")?.textContent ?? null,
        line: node.querySelector(".ai-plan-card-decision")?.textContent ?? null,
      };
    }, card);
  // Approves the newest card and waits until it is decided; with `followUp`, also for the
  // follow-up's answer.
  const approveLast = async (label = "Approve & Run", { followUp = true } = {}) => {
    const { messages, cards } = await state();
    const id = cards.at(-1).id;
    await clickInThread(page, cardButton(lastCard, label));
    await page.waitFor(
      "the card decided",
      (id) => window.__harbrekTest.stores.aiPanel.getState().messages.some((message) => message.plans?.some((plan) => plan.id === id && plan.decision)),
      id,
    );
    if (!followUp) return state();
    const settledState = await settled(page, messages.length + 2);
    await threadListLoaded(page);
    return settledState;
  };
  // The last "Terminal output:" block of a follow-up question (the thread before it may hold
  // earlier ones), as lines.
  const outputBlock = (text) => {
    const start = text.lastIndexOf("Terminal output:\n```\n");
    assert.notEqual(start, -1, text);
    const body = text.slice(start + "Terminal output:\n```\n".length);
    return body.slice(0, body.indexOf("\n```")).split("\n");
  };

  it("the context badge follows the terminal: a selection made there, then the scrollback once it is cleared", async () => {
    const badgeReads = (text) => page.waitFor(`the badge "${text}"`, (text) => document.querySelector(".ai-panel .ai-context-badge")?.textContent === text, text);
    await badgeReads("Recent scrollback attached");
    const row = await page.run(() => {
      const box = document.querySelector(".terminal-persist:not([hidden]) .xterm-screen").getBoundingClientRect();
      return { left: box.left, top: box.top, width: box.width };
    });
    await page.drag(row.left + 2, row.top + 6, row.left + row.width / 2, row.top + 6);
    await badgeReads("Terminal selection attached");
    await page.click("//div[contains(@class,'terminal-host')]");
    await badgeReads("Recent scrollback attached");
  });

  it("an approved `ls /tmp` runs in the local terminal, is recorded, and its output goes back to the assistant", async () => {
    await ask("what is in /tmp?");
    const [card] = (await state()).cards;
    assert.deepEqual(await cardShown(lastCard), {
      decision: null,
      target: `Target: Local shell · session ${sessionId.slice(0, 8)}…`,
      command: "ls /tmp",
      line: null,
    });

    const { messages } = await approveLast();
    await ui.terminalShows(marker);
    assert.equal((await cardShown(nthCard(1))).line, "Approved and ran on terminal");
    const followUp = messages.at(-2);
    assert.equal(followUp.planFollowUp, true);
    assert.deepEqual(
      (await threadRows(page)).slice(-2).map((row) => row.sender),
      ["Terminal · command output", "Harbrek AI · follow-up"],
    );
    assert.equal(followUp.executedCommand, "ls /tmp");
    const commandCard = await ui.texts(`${panel}//div[contains(@class,'ai-command-output-card')]`);
    assert.equal(commandCard.length, 1);
    assert.match(commandCard[0], /^Command ran on terminal ls \/tmp Output sent to Harbrek AI /);
    assert.ok(commandCard[0].includes(marker));

    assert.deepEqual(await auditOf(card.id), [
      { action: "plan_approve", command: "ls /tmp" },
      { action: "plan_execute", command: "ls /tmp\n" },
    ]);
    const asked = askedTexts(peer);
    assert.equal(asked.length, 2);
    assert.ok(asked[1].includes("The user approved and ran this command:\n\n```bash\nls /tmp\n```"), asked[1]);
    assert.ok(outputBlock(asked[1]).some((line) => line.includes(marker)), asked[1]);
  });

  it("a long output goes back as its last lines: `seq 1 100000` ends with 100000 and the prompt", async () => {
    assert.equal((await cardShown(lastCard)).command, "seq 1 100000");
    await approveLast();
    const block = outputBlock(askedTexts(peer)[2]);
    assert.ok(block.length <= 48, `${block.length} lines`);
    assert.equal(block.at(-2), "100000");
    const screen = (await ui.terminalText()).split("\n").filter((line) => line.trim() !== "");
    assert.equal(block.at(-1), screen.at(-1).trimEnd());
  });

  it("after five follow-ups to one question a sixth is not sent", async () => {
    for (const step of [3, 4, 5]) {
      assert.equal((await cardShown(lastCard)).command, `echo step-${step}`);
      await approveLast();
    }
    assert.equal((await state()).planFollowUpCount, 5);
    const count = await messageCount();
    assert.equal((await cardShown(lastCard)).command, "echo step-6");
    await approveLast("Approve & Run", { followUp: false });
    await ui.terminalShows("\nstep-6\n");
    assert.equal(await messageCount(), count);
    assert.equal(askedTexts(peer).length, 6);
  });

  it("in \"Plan\" mode an approved command runs without a follow-up", async () => {
    await page.click(panelButton("Plan"));
    const count = await messageCount();
    await page.click(panelButton("Draft plan"));
    await settled(page, count + 2);
    await threadListLoaded(page);
    await approveLast("Approve & Run", { followUp: false });
    await ui.terminalShows("\nplanned-step\n");
    assert.equal(await messageCount(), count + 2);
    assert.equal(askedTexts(peer).length, 7);
    await page.click(panelButton("Chat"));
  });

  it("\"Save edit\" only keeps the text; \"Approve & Run\" then records and runs the edit", async () => {
    await ask("print something");
    const card = (await state()).cards.at(-1);
    await clickInThread(page, cardButton(lastCard, "Edit"));
    const edit = `${lastCard}//input[@aria-label='Edit command']`;
    assert.equal(await ui.value(edit), "echo original");
    await showInThread(page, edit);
    await ui.type(edit, "echo edited");
    await clickInThread(page, cardButton(lastCard, "Save edit"));
    await ui.gone("the edit field", edit);
    assert.deepEqual(await cardShown(lastCard), {
      decision: null,
      target: `Target: Local shell · session ${sessionId.slice(0, 8)}…`,
      command: "echo edited",
      line: null,
    });
    assert.deepEqual(await auditOf(card.id), []);

    await approveLast();
    await ui.terminalShows("\nedited\n");
    const decided = `(//article[contains(@class,'ai-plan-card') and @data-decision])[last()]`;
    assert.deepEqual(await cardShown(decided), {
      decision: "edited",
      target: `Target: Local shell · session ${sessionId.slice(0, 8)}…`,
      command: "echo edited",
      line: "Edited and ran on terminal",
    });
    assert.deepEqual(await auditOf(card.id), [
      { action: "plan_edit", command: "echo edited" },
      { action: "plan_execute", command: "echo edited\n" },
    ]);
  });

  it("a card edited into a destructive command, and a destructive card, cannot be approved", async () => {
    // A plan may hold several steps; a chat answer shows only its first command.
    await page.click(panelButton("Plan"));
    const count = await messageCount();
    await page.click(panelButton("Draft plan"));
    await settled(page, count + 2);
    await threadListLoaded(page);
    assert.deepEqual(await page.texts(".ai-panel .ai-plan-hint"), ["Multi-step plan — approve and run each step in order on the target session."]);
    const cards = "//article[contains(@class,'ai-plan-card') and not(@data-decision)]";
    const first = `(${cards})[1]`;
    const second = `(${cards})[2]`;
    assert.deepEqual(await ui.texts(`${cards}//pre`), ["ls", "rm -rf /tmp/x"]);
    assert.deepEqual(
      (await state()).cards.slice(-2).map((card) => card.action.risk === "destructive"),
      [false, true],
    );

    await clickInThread(page, cardButton(first, "Edit"));
    const firstEdit = `${first}//input[@aria-label='Edit command']`;
    await showInThread(page, firstEdit);
    await ui.type(firstEdit, "rm -rf /tmp/x");
    await clickInThread(page, cardButton(first, "Save edit"));
    for (const card of [first, second]) {
      const approve = cardButton(card, "Approve & Run");
      assert.equal(await ui.disabled(approve), true);
      assert.equal(await page.run((path) => document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.title, approve), DESTRUCTIVE_TOOLTIP);
    }
    const ids = (await state()).cards.slice(-2).map((card) => card.id);
    for (const id of ids) assert.deepEqual(await auditOf(id), []);
  });
});

describe("MCP plan cards", () => {
  let program;
  let page;
  let ui;
  let peer;
  let server;

  before(async () => {
    ({ program, page, ui } = await startUi());
    server = await page.run(
      (command, entry) =>
        window.__harbrekTest.bridge.mcpServersCreate({ name: "everything", command, args: [entry, "stdio"], enabled: true, allowAllTools: true }),
      process.execPath,
      everythingServer,
    );
    const call = (message) => `\`\`\`mcp\nmcp_${server.id}__echo\n${JSON.stringify({ message })}\n\`\`\``;
    peer = await usePeer(page, [answer(`Calling the tool:\n\n${call("hi")}`), answer(`Once more:\n\n${call("again")}`), answer("Done.")]);
    await openPanel(page);
    await ui.select(workflowSelect, "Connected tools");
  });

  after(async () => {
    await program?.stop();
    await peer?.stop();
  });

  const state = () => page.run(() => window.__harbrekTest.stores.aiPanel.getState().messages);
  const toolCards = () => ui.texts(`${panel}//div[contains(@class,'ai-command-output-card')]`);

  it("\"Approve & Call\" invokes the tool, shows its output and sends it back to the assistant", async () => {
    await page.click(panelButton("Query MCP tools"));
    await settled(page, 2);
    assert.deepEqual(await ui.texts(`${lastCard}//p[contains(@class,'ai-plan-card-target')]`), ["Target: everything · tool echo"]);
    await clickInThread(page, cardButton(lastCard, "Approve & Call"));
    await settled(page, 4);
    assert.deepEqual(await ui.texts(`${nthCard(1)}//p[contains(@class,'ai-plan-card-decision')]`), [
      "Approved and invoked MCP tool",
    ]);
    const [shown] = await toolCards();
    assert.match(shown, /^Command ran on terminal echo Output sent to Harbrek AI .*Echo: hi/);
    const asked = askedTexts(peer);
    assert.equal(asked.length, 2);
    assert.ok(asked[1].includes("MCP tool `echo` completed."), asked[1]);
    assert.ok(asked[1].includes("Echo: hi"), asked[1]);
  });

  it("arguments that are not JSON are refused after the decision is recorded; valid ones then call", async () => {
    const card = (await state()).flatMap((message) => message.plans ?? []).at(-1);
    const edit = `${lastCard}//input[@aria-label='Edit MCP arguments']`;
    await clickInThread(page, cardButton(lastCard, "Edit"));
    await showInThread(page, edit);
    await ui.type(edit, "{bad");
    await clickInThread(page, cardButton(lastCard, "Save edit"));
    await clickInThread(page, cardButton(lastCard, "Approve & Call"));
    await page.waitFor("the refusal", () => document.querySelector(".ai-panel .ai-panel-error") !== null);
    assert.equal(await panelError(page), "MCP arguments must be valid JSON.");
    const audit = await page.run(async (planId) => (await window.__harbrekTest.bridge.aiAuditList(50)).filter((entry) => entry.planId === planId), card.id);
    assert.deepEqual(
      audit.map(({ action, command }) => ({ action, command })),
      [{ action: "plan_edit", command: "{bad" }],
    );
    assert.equal(await page.run((path) => document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.hasAttribute("data-decision"), lastCard), false);

    const count = (await state()).length;
    await clickInThread(page, cardButton(lastCard, "Edit"));
    await showInThread(page, edit);
    await ui.type(edit, '{"message":"fixed"}');
    await clickInThread(page, cardButton(lastCard, "Save edit"));
    await clickInThread(page, cardButton(lastCard, "Approve & Call"));
    await settled(page, count + 2);
    assert.equal(await panelError(page), null);
    assert.deepEqual(await ui.texts(`${nthCard(2)}//p[contains(@class,'ai-plan-card-decision')]`), [
      "Edited and invoked MCP tool",
    ]);
    assert.match((await toolCards()).at(-1), /Echo: fixed/);
    assert.equal(askedTexts(peer).length, 3);
  });
});
