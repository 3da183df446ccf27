// The secure agent handoff in the real window: a program named as a coding agent first on PATH gets
// a redacted preview of a local tab's output holding an API key, approved locally; its supervised
// run streams into the console, survives closing the dialog and stops on request; a patch it
// proposes is validated against a Git repository chosen in the GTK folder chooser, then applied
// and verified on approval or left out on rejection.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, afterEach, before, describe, it } from "node:test";
// clickInThread scrolls the element into view first: the dialog's body scrolls as well.
import { clickInThread, composer, openPanel, panelButton, useEcho } from "./ai_panel_actions.mjs";
import { button } from "./page.mjs";
import { answerFolderChooser } from "./folder_chooser.mjs";
import { startUi } from "./ui_actions.mjs";

const dialog = "//div[contains(@class,'ai-agent-handoff-dialog')]";
const inDialog = (name) => `${dialog}${button(name)}`;
const handoffBox = `${dialog}//label[contains(@class,'ai-agent-confirm') and contains(normalize-space(),'approve handing it to')]/input`;
const changeBox = `${dialog}//label[contains(normalize-space(),'I reviewed this exact patch, target workspace, and verification checks.')]/input`;
const API_KEY = "sk-HarbrekTestKey0123456789abcdef";

// Codex CLI's JSON-lines stream: one finished agent message per line, bookkeeping lines between.
const agentMessage = (text) => JSON.stringify({ type: "item.completed", item: { type: "agent_message", text } });
const bookkeeping = JSON.stringify({ type: "turn.started" });

const git = (repo, ...args) =>
  execFileSync("git", ["-C", repo, "-c", "user.name=Harbrek Test", "-c", "user.email=test@harbrek.invalid", ...args], {
    encoding: "utf8",
  });

describe("the secure agent handoff, its supervised run and the verified change", () => {
  const folder = mkdtempSync(path.join(tmpdir(), "harbrek-agents-"));
  const agentDir = path.join(folder, "bin");
  const repo = path.join(folder, "service");
  let program;
  let page;
  let ui;
  let appPatch;
  let notesPatch;

  // The agent prints these lines, `delay` seconds apart, after reading its whole prompt.
  const script = (lines, delay) => {
    writeFileSync(path.join(folder, "lines.jsonl"), `${lines.join("\n")}\n`);
    writeFileSync(path.join(folder, "delay"), String(delay));
  };

  // A patch git made for a change of the file, which is then undone.
  const patchOf = (file, text) => {
    writeFileSync(path.join(repo, file), text);
    const patch = git(repo, "diff");
    git(repo, "checkout", "--", file);
    return patch;
  };

  before(async () => {
    mkdirSync(agentDir);
    writeFileSync(
      path.join(agentDir, "codex"),
      [
        "#!/bin/sh",
        "cat > /dev/null",
        `delay=$(cat '${folder}/delay')`,
        `while IFS= read -r line; do printf '%s\\n' "$line"; sleep "$delay"; done < '${folder}/lines.jsonl'`,
        "",
      ].join("\n"),
    );
    chmodSync(path.join(agentDir, "codex"), 0o755);

    mkdirSync(repo);
    git(repo, "init", "-q");
    writeFileSync(path.join(repo, "app.txt"), "listen 8080\nworkers 2\n");
    writeFileSync(path.join(repo, "notes.txt"), "first note\n");
    // A second folder beside ".git": the chooser's location field would otherwise complete the
    // repository's path into ".git/".
    mkdirSync(path.join(repo, "docs"));
    writeFileSync(path.join(repo, "docs", "readme.txt"), "service notes\n");
    git(repo, "add", ".");
    git(repo, "commit", "-q", "-m", "initial");
    appPatch = patchOf("app.txt", "listen 8080\nworkers 4\n");
    notesPatch = patchOf("notes.txt", "first note\nsecond note\n");

    ({ program, page, ui } = await startUi({ environment: { PATH: `${agentDir}:${process.env.PATH}` } }));
    await useEcho(page);
    await page.run(() => window.__harbrekTest.stores.tabs.getState().openLocalTab());
    await ui.terminalShows("Harbrek Terminal — LOCAL");
    await ui.typeInTerminal(`echo OPENAI_API_KEY=${API_KEY}`);
    // The echoed line, not the typed command.
    await ui.terminalShows(`\nOPENAI_API_KEY=${API_KEY}`);
    await openPanel(page);
  });

  // A failed test leaves no dialog over the composer for the next one.
  afterEach(async () => {
    if (await ui.exists(dialog)) await closeHandoff();
  });

  after(async () => {
    await program?.stop();
    rmSync(folder, { recursive: true, force: true });
  });

  const consoleState = () =>
    page.run(() => {
      const section = document.querySelector(".ai-agent-handoff-dialog .ai-agent-run-console");
      if (!section) return null;
      return {
        status: section.querySelector(".ai-agent-status-chip")?.textContent ?? null,
        output: section.querySelector(".ai-agent-run-output")?.textContent ?? null,
        stop: [...section.querySelectorAll("button")].map((node) => node.textContent),
      };
    });
  const waitForStatus = (status) =>
    page.waitFor(
      `the run to end ${status}`,
      (status) => {
        const chip = document.querySelector(".ai-agent-handoff-dialog .ai-agent-run-console .ai-agent-status-chip");
        return chip?.textContent === status && document.querySelector(".ai-agent-handoff-dialog .ai-agent-run-output").textContent;
      },
      status,
    );
  const dialogError = () => page.run(() => document.querySelector(".ai-agent-handoff-dialog [role='alert']")?.textContent ?? null);

  const openHandoff = async () => {
    await ui.type(composer, "Propose the smallest change to the service configuration.");
    await page.click(panelButton("Handoff"));
    await page.find(dialog);
  };
  const closeHandoff = async () => {
    await page.click(`${dialog}//button[.//span[normalize-space()='Close']]`);
    await ui.gone("the handoff dialog to close", dialog);
  };

  // From "Handoff" to an approved preview of the Codex CLI; answers the preview's facts.
  const approveHandoff = async () => {
    await openHandoff();
    await page.waitFor("the detected agent", () => {
      const select = document.querySelector(".ai-agent-handoff-dialog select");
      return select && !select.disabled && select.selectedOptions[0]?.textContent === "Codex CLI";
    });
    await clickInThread(page, inDialog("Prepare redacted preview"));
    const facts = await page.waitFor("the redacted preview", () => {
      const spans = [...document.querySelectorAll(".ai-agent-handoff-dialog .ai-agent-facts span")];
      return spans.length === 3 && spans.map((span) => span.textContent);
    });
    assert.equal(await ui.disabled(inDialog("Approve handoff")), true);
    await clickInThread(page, handoffBox);
    assert.equal(await ui.disabled(inDialog("Approve handoff")), false);
    await clickInThread(page, inDialog("Approve handoff"));
    const decisionPath = `${dialog}//div[contains(@class,'ai-agent-decision')]`;
    await page.find(decisionPath);
    const decision = await ui.texts(decisionPath);
    return { facts, decision };
  };

  // Through the GTK folder chooser: cancelled (null) or answered with the folder.
  const chooseFolder = async (folderPath) => {
    const title = await answerFolderChooser(program, () => clickInThread(page, inDialog("Review verified change")), folderPath);
    assert.equal(title, "Choose the Git workspace for this verified change");
  };

  const reviewIn = async (folderPath) => {
    await chooseFolder(folderPath);
    await page.waitFor("the verified change review", () => document.querySelector(".ai-agent-handoff-dialog .ai-verified-change") !== null);
    return page.run(() => {
      const review = document.querySelector(".ai-agent-handoff-dialog .ai-verified-change");
      return {
        workspace: review.querySelector(".ai-verified-change-workspace").textContent,
        summary: review.querySelector(".ai-verified-change-summary").textContent,
        files: [...review.querySelectorAll(".ai-verified-change-files li")].map((node) => node.textContent),
        patch: review.querySelector("details[open] pre").textContent,
        checks: [...review.querySelectorAll(".ai-verified-change-check")].map((node) => ({
          className: node.className,
          label: node.querySelector(".ai-verified-change-check-label").textContent,
          command: node.querySelector(".ai-verified-change-command").textContent,
        })),
      };
    });
  };
  const resultLine = () =>
    page.waitFor("the verified change result", () => document.querySelector(".ai-agent-handoff-dialog .ai-verified-change-result")?.textContent);

  it("hands a redacted preview to the agent, streams its run live and applies its reviewed patch", async () => {
    script(
      [
        bookkeeping,
        agentMessage("Reading the approved context.\n"),
        agentMessage("The service runs too few workers for its load.\n"),
        bookkeeping,
        agentMessage(`Proposed change:\n\n\`\`\`diff\n${appPatch}\`\`\`\n`),
      ],
      1,
    );
    const { facts, decision } = await approveHandoff();
    assert.match(facts[0], /^[\d,.\s]+ characters$/);
    const replaced = Number(facts[1].match(/^(\d+) secret pattern\(s\) replaced$/)?.[1]);
    assert.ok(replaced >= 1, facts[1]);
    assert.match(facts[2], /^Expires \d/);
    const context = (await ui.texts(`${dialog}//details[@open][summary[normalize-space()='Redacted context']]/pre`))[0];
    assert.ok(context.includes("[redacted:"), context);
    assert.ok(!context.includes(API_KEY), context);
    assert.deepEqual(decision, [
      "Handoff approved locally Approval is bound to this preview. Start an isolated analysis-only run when ready.",
    ]);

    await clickInThread(page, inDialog("Start Codex CLI"));
    // The output grows while the run is still going.
    const live = await page.waitFor("output of the running agent", () => {
      const section = document.querySelector(".ai-agent-handoff-dialog .ai-agent-run-console");
      const output = section?.querySelector(".ai-agent-run-output")?.textContent ?? "";
      const status = section?.querySelector(".ai-agent-status-chip")?.textContent;
      return status === "running" && output.startsWith("Reading the approved context.") && { output };
    });
    assert.ok(!live.output.includes("Proposed change"), live.output);
    const output = await waitForStatus("completed");
    assert.equal(output, `Reading the approved context.\nThe service runs too few workers for its load.\nProposed change:\n\n\`\`\`diff\n${appPatch}\`\`\`\n`);
    assert.deepEqual((await consoleState()).stop, []);

    await page.find(`${dialog}//section[contains(@class,'ai-verified-change-offer')]//strong[normalize-space()='Unified diff detected']`);
    // A cancelled chooser leaves the offer as it was.
    await chooseFolder(null);
    await page.waitFor("the offer to be ready again", () => {
      const offer = document.querySelector(".ai-agent-handoff-dialog .ai-verified-change-offer button");
      return offer?.textContent === "Review verified change" && !offer.disabled;
    });
    assert.equal(await dialogError(), null);
    assert.equal(await ui.exists(`${dialog}//section[contains(@class,'ai-verified-change') and @aria-label]`), false);

    const review = await reviewIn(repo);
    assert.equal(review.workspace, "Verified change · service");
    assert.match(review.summary, /^1 reviewed file · patch [0-9a-f]{12}$/);
    assert.deepEqual(review.files, ["app.txt"]);
    assert.equal(review.patch, appPatch);
    assert.deepEqual(
      review.checks.map((check) => [check.label, check.className.includes(" is-"), check.command.startsWith("git ")]),
      [
        ["Patch applies cleanly", true, true],
        ["No whitespace errors in reviewed files", true, true],
      ],
    );
    assert.equal(await ui.disabled(inDialog("Approve, apply & verify")), true);
    await clickInThread(page, changeBox);
    await clickInThread(page, inDialog("Approve, apply & verify"));
    assert.equal(await resultLine(), "Reviewed patch applied and verification passed.");
    assert.equal(git(repo, "diff"), appPatch);
    await closeHandoff();
  });

  it("keeps a running agent's console across closing the dialog, and stops it", async () => {
    script(Array.from({ length: 60 }, (_, index) => agentMessage(`step ${index + 1} `)), 1);
    const { decision } = await approveHandoff();
    assert.match(decision[0], /^Handoff approved locally/);
    await clickInThread(page, inDialog("Start Codex CLI"));
    await page.waitFor("the first step", () =>
      document.querySelector(".ai-agent-handoff-dialog .ai-agent-run-output")?.textContent.startsWith("step 1 "),
    );
    await closeHandoff();
    await openHandoff();
    const kept = await page.waitFor("the kept console", () => {
      const output = document.querySelector(".ai-agent-handoff-dialog .ai-agent-run-output")?.textContent ?? "";
      return output.startsWith("step 1 step 2 ") && output;
    });
    assert.ok(kept.startsWith("step 1 "), kept);
    assert.equal((await consoleState()).status, "running");

    // The stopping mark may last only a moment: recorded as it shows.
    await page.run(() => {
      window.__agentStopping = false;
      const observer = new MutationObserver(() => {
        if (document.querySelector(".ai-agent-run-console button")?.textContent === "Stopping…") window.__agentStopping = true;
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      window.__agentStoppingObserver = observer;
    });
    await clickInThread(page, inDialog("Stop"));
    const output = await waitForStatus("cancelled");
    assert.equal(await page.run(() => (window.__agentStoppingObserver.disconnect(), window.__agentStopping)), true);
    // The agent's last piece has no line break: the status text still gets a line of its own.
    assert.match(output, /^step 1 step 2 [^\n]*\nStopped by the user\.$/);
    assert.deepEqual((await consoleState()).stop, []);
    assert.equal(await dialogError(), null);
    await closeHandoff();
  });

  it("rejects a reviewed patch and leaves the repository as it was", async () => {
    const before = git(repo, "diff");
    script([agentMessage(`A note is missing:\n\`\`\`Patch\n${notesPatch}\`\`\`\n`)], 0.2);
    // The earlier run's console is gone once the dialog opens again.
    await approveHandoff();
    assert.equal(await consoleState(), null);
    await clickInThread(page, inDialog("Start Codex CLI"));
    await waitForStatus("completed");
    const review = await reviewIn(repo);
    assert.deepEqual(review.files, ["notes.txt"]);
    await clickInThread(page, inDialog("Reject change"));
    assert.equal(await resultLine(), "Change rejected. The workspace was not modified.");
    assert.equal(git(repo, "diff"), before);
    assert.equal(git(repo, "status", "--short"), " M app.txt\n");
    await closeHandoff();
  });
});
