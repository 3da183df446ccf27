// "Local agents" and "Approval audit log" in the advanced AI settings of the real window: a program
// named as a coding agent first on PATH shows as detected with its path while the others are not
// found, and plan cards approved and run in a local shell show in the audit log with their commands.
import assert from "node:assert/strict";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { useEcho } from "./ai_panel_actions.mjs";
import { button } from "./page.mjs";
import { startUi } from "./ui_actions.mjs";

const dialog = "//div[contains(@class,'settings-dialog')]";
const aiNav = `${dialog}//button[contains(@class,'settings-nav-item') and normalize-space()='Harbrek AI']`;
const agents = `${dialog}//section[contains(@class,'ai-agent-runtimes')]`;
const auditLog = `${dialog}//section[contains(@class,'ai-audit-log')]`;

describe("local agents and the approval audit log in the AI settings", () => {
  const agentDir = mkdtempSync(path.join(tmpdir(), "harbrek-agents-"));
  const agentPath = path.join(agentDir, "codex");
  let program;
  let page;
  let ui;
  let sessionId;

  before(async () => {
    writeFileSync(agentPath, "#!/bin/sh\nexit 0\n");
    chmodSync(agentPath, 0o755);
    ({ program, page, ui } = await startUi({ environment: { PATH: `${agentDir}:${process.env.PATH}` } }));
  });

  after(async () => {
    await program?.stop();
    rmSync(agentDir, { recursive: true, force: true });
  });

  const openAdvanced = async () => {
    await page.click(button("Open settings"));
    await page.click(aiNav);
    await page.click(`${dialog}//summary[normalize-space()='Advanced AI settings']`);
  };
  const closeSettings = async () => {
    await page.click(`${dialog}//button[normalize-space()='Cancel']`);
    await ui.gone("the settings dialog to close", dialog);
  };
  // The runtime cards once loaded: label, pill, kind and path of each.
  const runtimeCards = () =>
    page.waitFor("the local agents", () => {
      const cards = [...document.querySelectorAll(".settings-dialog .ai-agent-runtime")];
      const text = (card, name) => card.querySelector(name)?.textContent ?? null;
      return (
        cards.length > 0 &&
        cards.map((card) => ({
          label: text(card, ".ai-agent-runtime-label"),
          pill: text(card, ".ai-agent-pill"),
          kind: text(card, ".ai-agent-runtime-kind"),
          path: text(card, ".ai-agent-runtime-path"),
        }))
      );
    });
  // The audit log once loaded: its empty line, or label, target and command of each entry.
  const auditShown = () =>
    page.waitFor("the audit log", () => {
      const section = document.querySelector(".settings-dialog .ai-audit-log");
      const empty = section?.querySelector(".ai-agent-runtimes-empty");
      if (empty) return { empty: empty.textContent };
      const entries = [...(section?.querySelectorAll(".ai-audit-entry") ?? [])];
      return (
        entries.length > 0 && {
          entries: entries.map((entry) => ({
            label: entry.querySelector(".ai-audit-action")?.textContent ?? null,
            command: entry.querySelector(".ai-audit-command")?.textContent ?? null,
          })),
        }
      );
    });

  it("shows the detected agent with its path, the missing ones, and an empty audit log", async () => {
    await openAdvanced();
    const hint = await ui.texts(`${agents}//p[contains(@class,'ai-agent-runtimes-hint')]`);
    assert.match(hint[0], /Harbrek starts an agent only for a handoff you approve and never reads its credentials\.$/);
    const cards = await runtimeCards();
    const codex = cards.find((card) => card.label === "Codex CLI");
    assert.deepEqual(codex, { label: "Codex CLI", pill: "Detected", kind: "CLI agent", path: agentPath });
    const others = cards.filter((card) => card !== codex);
    assert.ok(others.length >= 4, JSON.stringify(cards));
    for (const card of others) assert.deepEqual([card.pill, card.path], ["Not found", "Install or add to PATH"], card.label);
    assert.equal(others.find((card) => card.label === "Cursor").kind, "Desktop application");
    assert.deepEqual(await auditShown(), { empty: "No approval events yet." });
    await closeSettings();
  });

  it("lists approved and executed plan cards with their commands, a long one cut to 120 characters", async () => {
    await page.run(() => window.__harbrekTest.stores.tabs.getState().openLocalTab());
    await ui.terminalShows("Harbrek Terminal — LOCAL");
    sessionId = await page.run(() => window.__harbrekTest.stores.tabs.getState().activeSessionId);
    await useEcho(page);
    const longCommand = `echo ${"x".repeat(295)}`;
    assert.equal(longCommand.length, 300);
    // The echo provider answers with its prompt, so the fenced command of the question becomes a card.
    const approve = (command, execute) =>
      page.run(
        async (command, sessionId, execute) => {
          const { bridge, stores } = window.__harbrekTest;
          const store = stores.aiPanel;
          const before = store.getState().pendingPlans.length;
          const { tabs, activeTabId } = stores.tabs.getState();
          await store.getState().sendMessage({
            userMessage: `Run this:\n\n\`\`\`bash\n${command}\n\`\`\``,
            tab: tabs.find((tab) => tab.id === activeTabId) ?? null,
            host: null,
            sessionId,
            // A plan keeps every block of the answer as a card, the question's among them.
            modeOverride: "plan",
          });
          const card = store.getState().pendingPlans.slice(before).find((plan) => plan.action.command === command);
          if (!card) return { error: store.getState().error, plans: store.getState().pendingPlans.map((plan) => plan.action.command) };
          const { id: planId, runId, conversationId, target } = card;
          if (target.sessionId !== sessionId || target.kind !== "local") return { target };
          await bridge.aiPlanApprove({ planId, outcome: "approved", command, runId, conversationId });
          if (execute) await bridge.aiPlanExecute({ planId, sessionId, sessionKind: "local", command: `${command}\n`, runId });
          return { planId };
        },
        command,
        sessionId,
        execute,
      );
    const short = await approve("uptime", true);
    assert.ok(short.planId, JSON.stringify(short));
    const long = await approve(longCommand, false);
    assert.ok(long.planId, JSON.stringify(long));

    await openAdvanced();
    const { entries } = await auditShown();
    // Entries of the same second may come in either order.
    const byText = (a, b) => `${a.label} ${a.command}`.localeCompare(`${b.label} ${b.command}`);
    assert.deepEqual(entries.toSorted(byText), [
      { label: "Approved", command: longCommand.slice(0, 120) },
      { label: "Approved", command: "uptime" },
      { label: "Executed", command: "uptime" },
    ]);
    await closeSettings();
  });
});
