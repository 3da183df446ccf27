// The assistant's records in the real window: the activity strip and run history after real runs
// of a scripted provider (one of them stopped while it streamed) and a restart, the incident replay
// of a run with an approved command saved as a runbook and prepared as a plan card, the runbook
// library without a focused terminal, the session timeline, and the three incident report exports.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { answer, askedTexts, clickInThread, composer, openPanel, panel, panelButton, settled, streamedAnswer, usePeer, workflowSelect } from "./ai_panel_actions.mjs";
import { Key, button } from "./page.mjs";
import { startUi } from "./ui_actions.mjs";
import { waitUntil } from "./webdriver.mjs";

const strip = `${panel}//details[contains(@class,'ai-run-activity')]`;
const history = `${panel}//section[contains(@class,'ai-run-history')]`;
const timeline = `${panel}//section[contains(@class,'ai-timeline-list')]`;
const replayDialog = "//div[contains(@class,'ai-incident-replay-dialog')]";
const library = "//div[contains(@class,'ai-runbook-library-dialog')]";
const text = (value) => `//*[normalize-space()=${JSON.stringify(value)}]`;
const within = (scope, name) => `${scope}${button(name)}`;
const planCard = "//article[contains(@class,'ai-plan-card')]";

const bash = (command) => answer(`Run this:\n\n\`\`\`bash\n${command}\n\`\`\``);

describe("the assistant's history views", () => {
  let program;
  let page;
  let ui;
  let peer;
  let sessionId;
  let firstRunId;
  let stoppedRunId;

  before(async () => {
    ({ program, page, ui } = await startUi());
    peer = await usePeer(page, [
      bash("echo replay-step-1"),
      answer("Second answer."),
      answer("Third answer."),
      streamedAnswer(["Partial ", "answer "], { done: false, length: "none", pause_ms: 700, stall: true, report_close: true }),
    ]);
    await openPanel(page);
  });

  after(async () => {
    await program?.stop();
    await peer?.stop();
  });

  const store = () => page.run(() => window.__harbrekTest.stores.aiPanel.getState());
  const ask = async (question) => {
    const count = (await store()).messages.length;
    await ui.type(composer, question);
    await ui.append(composer, Key.Enter);
    return settled(page, count + 2);
  };
  const openLocalTab = async () => {
    await page.run(() => window.__harbrekTest.stores.tabs.getState().openLocalTab());
    return page.waitFor("the local session", () => {
      const { tabs, activeTabId, activeSessionId } = window.__harbrekTest.stores.tabs.getState();
      const tab = tabs.find((entry) => entry.id === activeTabId);
      return tab?.kind === "local" && activeSessionId && { sessionId: activeSessionId, title: tab.title };
    });
  };
  const closeDialog = async (dialog) => {
    await page.click(`${dialog}//button[normalize-space()='Close']`);
    await ui.gone("the dialog to close", dialog);
  };
  const toast = (title) =>
    page.waitFor(
      `the notice "${title}"`,
      (title) => {
        const item = [...document.querySelectorAll(".toast-item")].find((node) => node.querySelector(".toast-title")?.textContent === title);
        return item && { tone: item.className, description: item.querySelector(".toast-description")?.textContent ?? null };
      },
      title,
    );

  it("without a focused terminal the timeline asks for a session and the runbook library cannot prepare; deleting asks once per row", async () => {
    await ui.select(workflowSelect, "Session timeline");
    await page.find(`${timeline}${text("Connect a session to view its timeline.")}`);

    const body = (command) => `Steps:\n\n\`\`\`bash\n${command}\n\`\`\`\n`;
    await page.run(
      async (runbooks) => {
        for (const input of runbooks) await window.__harbrekTest.bridge.aiRunbookCreate(input);
      },
      [
        { title: "Rotate logs", body: body("logrotate -f /etc/logrotate.conf"), tags: ["logs"] },
        { title: "Restart web", body: body("systemctl restart web"), tags: [] },
      ],
    );
    await page.click(panelButton("Run history"));
    await page.click(within(history, "Operational runbooks"));
    await page.find(`${library}${text("Target: No focused SSH/local terminal. Choose the intended terminal before preparing a runbook.")}`);
    const row = (title) => `${library}//li[contains(@class,'ai-runbook-row') and .//strong[normalize-space()=${JSON.stringify(title)}]]`;
    const rowButton = (title, name) => `${row(title)}//button[normalize-space()=${JSON.stringify(name)}]`;
    // Both were saved within the same second: their order is not fixed.
    const rows = await ui.texts(`${library}//button[contains(@class,'ai-runbook-open')]`);
    assert.deepEqual(rows.map((row) => row.replace(/ \S+$/, "")).sort(), ["Restart web untagged", "Rotate logs logs"]);

    await page.click(`${row("Restart web")}//button[contains(@class,'ai-runbook-open')]`);
    assert.equal(await ui.disabled(rowButton("Restart web", "Prepare Plan Cards")), true);
    await page.click(rowButton("Restart web", "Delete"));
    await page.find(rowButton("Restart web", "Confirm delete"));
    // Another row's delete starts over.
    await page.click(`${row("Rotate logs")}//button[contains(@class,'ai-runbook-open')]`);
    await page.click(rowButton("Rotate logs", "Delete"));
    await page.click(rowButton("Rotate logs", "Confirm delete"));
    await ui.gone("the deleted row", row("Rotate logs"));
    await page.click(`${row("Restart web")}//button[contains(@class,'ai-runbook-open')]`);
    await page.find(rowButton("Restart web", "Delete"));
    const titles = await page.run(async () => (await window.__harbrekTest.bridge.aiRunbookList()).map((entry) => entry.title));
    assert.deepEqual(titles, ["Restart web"]);
    await closeDialog(library);
    await page.click(within(history, "Close history"));
  });

  it("a fresh session's timeline is empty; an approved command's event appears without reopening it", async () => {
    ({ sessionId } = await openLocalTab());
    await ui.terminalShows("Harbrek Terminal — LOCAL");
    await page.find(`${timeline}${text("No timeline events yet. Chat, approve plans, or run commands to populate this session.")}`);

    const { pendingPlans } = await ask("what should I run?");
    assert.deepEqual(
      pendingPlans.map((card) => card.action.command),
      ["echo replay-step-1"],
    );
    firstRunId = pendingPlans[0].runId;
    await clickInThread(page, `${planCard}//button[normalize-space()='Approve & Run']`);
    await ui.terminalShows("\nreplay-step-1\n");
    const shown = await page.waitFor("the command in the timeline", (css) => {
      const commands = [...document.querySelectorAll(css)].map((node) => node.textContent);
      return commands.some((command) => command.includes("echo replay-step-1")) && commands;
    }, ".ai-timeline-list .ai-timeline-command");
    assert.ok(shown.length >= 1);
    const times = await ui.texts(`${timeline}//span[contains(@class,'ai-timeline-time')]`);
    assert.ok(times.every((time) => time !== "unknown" && time !== ""), times.join(" | "));
  });

  it("a slow streamed run is live in the activity strip and its row's stop reads \"Stopping…\"", async () => {
    await page.click(panelButton("Chat"));
    await ask("second question");
    await ask("third question");
    const count = (await store()).messages.length;
    await ui.type(composer, "stream slowly");
    await ui.append(composer, Key.Enter);
    await page.waitFor("the first piece", () => window.__harbrekTest.stores.aiPanel.getState().messages.at(-1).content === "Partial ");
    stoppedRunId = (await store()).activeRunId;

    await page.click(`${strip}/summary`);
    const live = await page.waitFor("the live inspector", (path) => {
      const node = document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      return node?.textContent.match(/^live · \d+ events$/)?.[0];
    }, `${strip}//span[contains(@class,'ai-run-live')]`);
    assert.match(live, /^live · \d+ events$/);
    assert.deepEqual(await ui.texts(`${strip}//header[contains(@class,'ai-run-inspector-header')]/strong`), ["ask timeline"]);

    // The stop's text lives only while the stop is asked for: a watcher notes every text it takes.
    const stop = `${strip}//li[@data-run-id=${JSON.stringify(stoppedRunId)}]//button[@title='Stop this run']`;
    await page.find(stop);
    await page.run(() => {
      window.__stopTexts = new Set();
      const note = () => document.querySelectorAll(".ai-run-stop").forEach((node) => window.__stopTexts.add(node.textContent));
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
      note();
    });
    await page.click(stop);
    const state = await settled(page, count + 2);
    assert.equal(state.activeRunStatus, "cancelled");
    assert.deepEqual(await page.run(() => [...window.__stopTexts].sort()), ["Stop", "Stopping…"]);
    await page.waitFor(
      "the run recorded as cancelled",
      async (runId) => (await window.__harbrekTest.bridge.aiRunsList({ limit: 12 })).some((run) => run.id === runId && run.status === "cancelled"),
      stoppedRunId,
    );
  });

  it("after a restart \"Activity\" shows 4 recent; run history filters and expands a run", async () => {
    await program.restart();
    page.session = ui.session = program.session;
    await page.ready();
    await openPanel(page);
    await page.find(`${strip}/summary`);
    assert.deepEqual(await ui.texts(`${strip}/summary`), ["Activity 4 recent"]);
    await page.click(`${strip}/summary`);
    assert.equal((await ui.texts(`${strip}//li[contains(@class,'ai-run-row')]`)).length, 4);

    await page.click(panelButton("Run history"));
    await ui.gone("the strip while the history is open", strip);
    await page.waitFor("the listed runs", () => document.querySelectorAll(".ai-run-history .ai-run-row").length === 4);
    // Every row shown under a filter other than All, at any moment: a filter never shows the runs
    // read for another one, not even while its own list is on the way.
    await page.run(() => {
      window.__filteredRows = new Set();
      const note = () => {
        const tab = document.querySelector(".ai-run-history [role='tab'][aria-selected='true']")?.textContent;
        if (tab === "All") return;
        document.querySelectorAll(".ai-run-history .ai-run-row").forEach((row) => window.__filteredRows.add(`${tab} ${row.dataset.runId}`));
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true, attributes: true });
    });
    await page.click(`${history}//button[@role='tab' and normalize-space()='Failed']`);
    await page.find(`${history}${text("No failed runs yet.")}`);
    await page.click(`${history}//button[@role='tab' and normalize-space()='Cancelled']`);
    const cancelled = await page.waitFor("the cancelled runs", () => {
      const rows = [...document.querySelectorAll(".ai-run-history .ai-run-row")].map((row) => row.dataset.runId);
      return rows.length > 0 && rows;
    });
    assert.deepEqual(cancelled, [stoppedRunId]);
    assert.deepEqual(await page.run(() => [...window.__filteredRows]), [`Cancelled ${stoppedRunId}`]);

    await page.click(`${history}//button[@role='tab' and normalize-space()='All']`);
    const row = `${history}//li[@data-run-id=${JSON.stringify(firstRunId)}]`;
    await page.click(`${row}//button[contains(@class,'ai-run-row-open')]`);
    await page.find(`${row}${text("Reconstruct this run from durable evidence.")}`);
    await page.find(within(row, "Replay incident"));
    const events = await page.run((path) => {
      const list = document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      return [...list.querySelectorAll(".ai-run-event")].map((event) => ({
        title: event.querySelector(".ai-run-event-title").textContent,
        time: event.querySelector("time").textContent,
        iso: event.querySelector("time").getAttribute("datetime"),
      }));
    }, `${row}//ol[contains(@class,'ai-run-event-list')]`);
    assert.equal(events[0].title, "Run started");
    assert.ok(events.some((event) => event.title === "Run completed"), events.map((event) => event.title).join(", "));
    for (const event of events) {
      assert.match(event.time, /\b\d{2}:\d{2}:\d{2}\b/);
      assert.ok(!Number.isNaN(Date.parse(event.iso)), event.iso);
    }
  });

  it("a replayed run becomes a saved runbook and its step a plan card for the local tab; deciding it sends no follow-up", async () => {
    const local = await openLocalTab();
    sessionId = local.sessionId;
    await ui.terminalShows("Harbrek Terminal — LOCAL");
    // The library read once in this view: a later opening must not show that list again.
    await page.click(within(history, "Operational runbooks"));
    await page.find(`${library}//strong[normalize-space()='Restart web']`);
    await closeDialog(library);

    const row = `${history}//li[@data-run-id=${JSON.stringify(firstRunId)}]`;
    await page.click(within(row, "Replay incident"));
    await page.find(`${replayDialog}${text("Incident replay")}`);
    // Both dialogs open over the panel as stacked dialogs.
    await page.find(`//div[contains(@class,'app-dialog') and contains(@class,'is-stacked') and contains(@class,'ai-incident-replay-dialog')]`);
    const points = await page.waitFor("the evidence", (path) => {
      const node = document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      return node?.textContent;
    }, `${replayDialog}//div[contains(@class,'ai-replay-phases-head')]/strong`);
    assert.match(points, /^[1-9]\d* evidence point\(s\)$/);
    await page.find(`${replayDialog}${text("1 safe single-line historical command(s) recovered.")}`);
    const draftTitle = (await ui.texts(`${replayDialog}//section[contains(@class,'ai-replay-draft')]/strong`))[0];

    await page.click(within(replayDialog, "Save reviewed runbook"));
    await page.find(`${replayDialog}${text(`Saved locally as “${draftTitle}”.`)}`);
    await ui.gone("the save button", within(replayDialog, "Save reviewed runbook"));
    await page.find(`${replayDialog}${text(`Prepare on ${local.title}`)}`);
    const asked = askedTexts(peer).length;
    await page.click(within(replayDialog, "Prepare Plan Cards"));
    await ui.gone("the replay dialog", replayDialog);

    const card = await page.waitFor("the prepared card", () => {
      const [plan] = window.__harbrekTest.stores.aiPanel.getState().pendingPlans;
      return plan && { command: plan.action.command, kind: plan.planKind, sessionId: plan.target.sessionId };
    });
    assert.deepEqual(card, { command: "echo replay-step-1", kind: "runbook", sessionId });

    // Reopened, the library shows no list but the one it reads now: the saved runbook is in it
    // from the first rows on.
    await page.run(() => {
      window.__firstLibraryRows = null;
      const note = () => {
        const titles = [...document.querySelectorAll(".ai-runbook-library-dialog .ai-runbook-open strong")].map((node) => node.textContent);
        if (window.__firstLibraryRows === null && titles.length > 0) window.__firstLibraryRows = titles.sort();
      };
      new MutationObserver(note).observe(document.body, { subtree: true, childList: true });
    });
    await page.click(within(history, "Operational runbooks"));
    await page.find(`${library}//strong[normalize-space()=${JSON.stringify(draftTitle)}]`);
    assert.deepEqual(await page.run(() => window.__firstLibraryRows), [draftTitle, "Restart web"].sort());
    await page.find(`//div[contains(@class,'app-dialog') and contains(@class,'is-stacked') and contains(@class,'ai-runbook-library-dialog')]`);
    await page.find(`${library}${text(`Target: ${local.title}. Choose the intended terminal before preparing a runbook.`)}`);
    await closeDialog(library);
    await page.click(within(history, "Close history"));
    await clickInThread(page, `${planCard}//button[normalize-space()='Approve & Run']`);
    await ui.gone("the decided card", planCard);
    await ui.terminalShows("\nreplay-step-1\n");
    assert.deepEqual((await store()).pendingPlans, []);
    // Nothing follows a runbook step, not even after the output settled.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    assert.equal(askedTexts(peer).length, asked);
    assert.equal((await store()).busy, false);
  });

  it("the incident report exports: Markdown download, PDF and a shared copy in the app's folder", async () => {
    await ui.select(workflowSelect, "Incident report");
    const stem = `incident-report-session-${sessionId.slice(0, 24)}`;
    const title = `Incident report — session ${sessionId}`;

    await page.click(`${panel}//button[@title='Export incident Markdown']`);
    const markdown = path.join(program.downloadDir, `${stem}.md`);
    assert.ok(
      await waitUntil(() => existsSync(markdown) && readFileSync(markdown, "utf8").length > 0, 20_000),
      `no ${stem}.md; the download folder holds ${existsSync(program.downloadDir) ? readdirSync(program.downloadDir) : "nothing"}`,
    );
    assert.ok(readFileSync(markdown, "utf8").includes(title));

    const dataDir = path.join(path.dirname(program.downloadDir), "data");
    await page.click(`${panel}//button[@title='Export incident PDF']`);
    const pdf = await toast("PDF saved");
    assert.match(pdf.tone, /is-success/);
    assert.ok(pdf.description.startsWith(dataDir), pdf.description);
    assert.ok(pdf.description.endsWith(`${path.sep}incident-reports${path.sep}${stem}.pdf`), pdf.description);
    const pdfText = execFileSync("pdftotext", [pdf.description, "-"], { encoding: "utf8" }).replace(/\s+/g, " ");
    assert.ok(pdfText.includes(title), pdfText.slice(0, 400));

    await page.click(`${panel}//button[@title='Save report to local app folder']`);
    const shared = await toast("Report shared locally");
    assert.ok(shared.description.endsWith(`${path.sep}incident-reports${path.sep}${stem}.md`), shared.description);
    assert.ok(readFileSync(shared.description, "utf8").includes(title));
    assert.equal((await store()).error, null);
  });
});
