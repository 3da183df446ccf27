// The drafts that the terminal's context menu hands to the AI panel for a selection.
import type { AiMode } from "../stores/ai_panel_store";

export type SelectionAction = "ask" | "run" | "fix";

const fenced = (selection: string) => "```\n" + selection.trim() + "\n```";

export function selectionDraft(action: SelectionAction, selection: string): { mode: AiMode; draft: string } {
  switch (action) {
    case "ask":
      return { mode: "ask", draft: `Help me with this terminal selection:\n\n${fenced(selection)}` };
    case "run":
      return {
        mode: "ask",
        draft:
          `I selected this from the terminal output:\n\n${fenced(selection)}\n\n` +
          "Propose exactly ONE safe command for this selection (for example: view logs, check status, or inspect this item). Put the command in a fenced bash block.",
      };
    case "fix":
      return { mode: "fix", draft: "Suggest a safe fix for this issue. Propose commands in fenced code blocks." };
  }
}
