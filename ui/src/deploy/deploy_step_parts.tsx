// The small pieces the plan, the live run and the rollback block share: pills, a step's icon and
// the row of a planned step.
import { CheckCircle2, Circle, LoaderCircle, XCircle } from "lucide-react";
import type { ReactNode } from "react";
import type { DeployEnvironment, DeployStep, DeployStepStatus } from "../bridge";
import { cn } from "../lib/class_names";
import { type PillTone, planStepPill, stepKindLabel, stepTargetLabel } from "./deploy_logic";

export function Pill({ tone, className, title, children }: { tone?: PillTone; className?: string; title?: string; children: ReactNode }) {
  return (
    <span className={cn("deploy-pill", tone !== undefined && `is-${tone}`, className)} title={title}>
      {children}
    </span>
  );
}

export function EnvironmentPill({ environment }: { environment: DeployEnvironment }) {
  return <span className={cn("deploy-env-pill", `is-${environment}`)}>{environment}</span>;
}

// Where, how risky and what kind of step: the three pills every step row shows.
export function StepPills({ target, risk, kind }: { target: string; risk: string; kind: string }) {
  return (
    <>
      <Pill className={`is-${target}`}>{stepTargetLabel(target)}</Pill>
      <Pill className={`is-risk-${risk}`}>{risk}</Pill>
      <Pill tone="muted">{stepKindLabel(kind)}</Pill>
    </>
  );
}

const ICON_OF: Record<PillTone, typeof Circle> = { ok: CheckCircle2, danger: XCircle, warn: LoaderCircle, muted: Circle };

// The icon follows the status pill's tone: done, gone wrong, running or not started.
export function StepStatusIcon({ tone, size = 15 }: { tone: PillTone; size?: number }) {
  const Icon = ICON_OF[tone];
  return <Icon className={cn("deploy-step-icon", `is-${tone}`, tone === "warn" && "spin")} size={size} aria-hidden="true" />;
}

// One step of a plan (a deploy's or a rollback's), not started yet unless a status is given.
export function PlanStepRow({ step, status = "pending" }: { step: DeployStep; status?: DeployStepStatus }) {
  const pill = planStepPill(status, step.kind);
  return (
    <li
      className={cn("deploy-plan-step-row", pill.tone === "ok" && "is-success", pill.tone === "danger" && "is-failure")}
      data-status={status}
      data-risk={step.risk}
    >
      <StepStatusIcon tone={pill.tone} />
      <div className="deploy-plan-step-copy">
        <span className="deploy-plan-step-summary">{step.summary}</span>
        <code className="deploy-plan-step-command">{step.preview !== "" ? step.preview : step.command}</code>
      </div>
      <div className="deploy-plan-step-pills">
        <StepPills target={step.target} risk={step.risk} kind={step.kind} />
        <Pill tone={pill.tone}>{pill.text}</Pill>
      </div>
    </li>
  );
}
