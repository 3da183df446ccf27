// The "Ask Harbrek AI" box of the project view: questions about the opened profile, sent to the
// AI panel with the profile's deploy context.
//
// Props: `profile` (the opened profile). The box reads the assistant's settings and sends through
// the AI panel's store, the held run from the deploy run store, and the profile's host from the
// host catalogue.
import { useStore } from "zustand";
import type { DeployProfile } from "../bridge";
import { Button } from "../components/button";
import { type AiMode, aiPanelStore } from "../stores/ai_panel_store";
import { deployRunStore } from "../stores/deploy_run_store";
import { hostStore } from "../stores/host_store";
import { canAskFix } from "./deploy_logic";
import "./deploy_assist.css";

export interface AskAiBoxProps {
  profile: DeployProfile;
}

interface Question {
  label: string;
  mode: AiMode;
  text: string;
}

function questionsFor(profile: DeployProfile): Question[] {
  return [
    {
      label: "Ask",
      mode: "ask",
      text: "Explain this deploy. Summarize changed files, revision drift, and whether it looks safe to copy. Do not propose commands.",
    },
    {
      label: "Fix",
      mode: "fix",
      text: "The latest deploy run failed. Diagnose the failure from deploy context and failed step output. Propose safe fix commands in fenced code blocks only.",
    },
    {
      label: "Plan",
      mode: "plan",
      text:
        profile.syncStrategy === "git_push"
          ? "Draft the steps to finish Git push deploy for this profile: bare repo, hook path, and the push. Put each command in its own bash block."
          : "Draft the steps for the next deploy of this profile. Put each command in its own bash block so I can approve them in order.",
    },
  ];
}

export function AskAiBox({ profile }: AskAiBoxProps) {
  const enabled = useStore(aiPanelStore, (state) => state.settings?.enabled === true);
  const fixable = useStore(deployRunStore, (state) => canAskFix(state.run, profile.id));

  const ask = (question: Question) => {
    const host = hostStore.getState().hosts.find((entry) => entry.id === profile.hostId) ?? null;
    const panel = aiPanelStore.getState();
    panel.setMode(question.mode);
    panel.setPanelOpen(true);
    void panel.sendMessage({
      userMessage: question.text,
      tab: null,
      host,
      sessionId: null,
      deployProfileId: profile.id,
      modeOverride: question.mode,
    });
  };

  return (
    <details className="deploy-ai-assist-section">
      <summary>Ask Harbrek AI</summary>
      {enabled ? (
        <div className="deploy-card-actions">
          {questionsFor(profile).map((question) => (
            <Button key={question.mode} variant="secondary" size="small" disabled={question.mode === "fix" && !fixable} onClick={() => ask(question)}>
              {question.label}
            </Button>
          ))}
        </div>
      ) : (
        <p className="deploy-muted">Enable Harbrek AI in Settings to ask about this deploy.</p>
      )}
    </details>
  );
}
