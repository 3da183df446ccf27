// The deploy plan block: the plan the backend built for the opened profile, its steps, and
// "Approve & Run", which starts exactly the plan shown.
import { LoaderCircle } from "lucide-react";
import type { DeployEnvironment, DeployPlan } from "../bridge";
import { Button } from "../components/button";
import { planApprovalPill } from "./deploy_logic";
import { Pill, PlanStepRow } from "./deploy_step_parts";

interface DeployPlanBlockProps {
  hostLabel: string;
  environment: DeployEnvironment;
  plan: DeployPlan | null;
  building: boolean;
  starting: boolean;
  // A run the panel holds is still going.
  runActive: boolean;
  dirty: boolean;
  onBuild(): void;
  onApprove(): void;
}

export function DeployPlanBlock({ hostLabel, environment, plan, building, starting, runActive, dirty, onBuild, onApprove }: DeployPlanBlockProps) {
  const approval = planApprovalPill(environment);
  return (
    <section className="deploy-plan-card-block" aria-label="Deploy plan">
      <header className="deploy-card-header">
        <h3>Plan · deploy {hostLabel}</h3>
        <Pill tone={approval.tone} title={approval.title}>
          {approval.text}
        </Pill>
      </header>
      <PlanBody plan={plan} building={building} />
      <div className="deploy-card-actions">
        <Button variant="secondary" size="small" disabled={building || runActive || dirty} onClick={onBuild}>
          {plan === null ? "Build plan" : "Rebuild plan"}
        </Button>
        {plan !== null && !runActive && (
          <Button size="small" disabled={starting} title={dirty ? "Working tree is dirty — commit first" : "Approve & run"} onClick={onApprove}>
            Approve &amp; Run
          </Button>
        )}
      </div>
    </section>
  );
}

function PlanBody({ plan, building }: { plan: DeployPlan | null; building: boolean }) {
  if (building) {
    return (
      <p className="deploy-muted">
        <LoaderCircle className="spin" size={13} aria-hidden="true" /> Building plan…
      </p>
    );
  }
  if (plan === null) {
    return (
      <p className="deploy-muted">
        No plan yet. Click <strong>Build plan</strong> to preview sync steps.
      </p>
    );
  }
  if (plan.steps.length === 0) return <p className="deploy-muted">No steps for this configuration. Adjust build / restart fields in Edit.</p>;
  return (
    <ol className="deploy-plan-steps">
      {plan.steps.map((step) => (
        <PlanStepRow key={step.id} step={step} />
      ))}
    </ol>
  );
}
