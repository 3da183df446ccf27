// The live run card: the held run's header, its progress bar and each step with its streamed
// output, "Cancel" while it runs and "Build new plan" once it ended.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import type { DeployRun, DeployStepRecord } from "../bridge";
import { Button } from "../components/button";
import { cn } from "../lib/class_names";
import type { StepOutput } from "../stores/deploy_run_store";
import {
  ELAPSED_TICK_MS,
  exitCodePill,
  formatElapsed,
  isRunActive,
  outcomeLabel,
  runElapsedSeconds,
  runPillTone,
  runProgress,
  runStatusText,
  runStepPill,
  stepDetailOpen,
  stepDetailTitle,
  stepDurationText,
  stepOutputHeading,
  stepOutputText,
} from "./deploy_logic";
import { Pill, StepPills, StepStatusIcon } from "./deploy_step_parts";

interface DeployLiveRunProps {
  run: DeployRun;
  output: Record<string, StepOutput>;
  onCancel(): void;
  onDismiss(): void;
}

function localTime(seconds: number): string {
  return new Date(seconds * 1000).toLocaleTimeString();
}

// The clock in milliseconds, redrawn while the run is active.
function useNow(active: boolean): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    setNow(Date.now());
    if (!active) return;
    const timer = setInterval(() => setNow(Date.now()), ELAPSED_TICK_MS);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}

export function DeployLiveRun({ run, output, onCancel, onDismiss }: DeployLiveRunProps) {
  const active = isRunActive(run);
  const now = useNow(active);
  const tone = runPillTone(run);
  const progress = runProgress(run);
  const live = run.liveRevisionAfter === null ? "" : ` · live ${run.liveRevisionAfter.slice(0, 8)}`;
  const finished = run.finishedAt === null ? "" : ` · finished ${localTime(run.finishedAt)}`;
  return (
    <section className="deploy-live-run" aria-label="Deploy run">
      <header className="deploy-live-run-header">
        <StepStatusIcon tone={tone} size={16} />
        <div className="deploy-live-run-title">
          <strong>Run {run.id.slice(0, 8)}</strong>
          <span>
            {outcomeLabel(run.outcome)}
            {live}
          </span>
          <span className="deploy-muted">
            Started {localTime(run.startedAt)}
            {finished}
          </span>
        </div>
        <Pill tone={tone} className="deploy-live-run-status">
          {runStatusText(run)}
        </Pill>
        <span className="deploy-live-run-elapsed">{formatElapsed(runElapsedSeconds(run, now))}</span>
        {active && (
          <Button variant="secondary" size="small" onClick={onCancel}>
            Cancel
          </Button>
        )}
      </header>
      {progress.segments.length > 0 && (
        <div className="deploy-live-run-progress-row">
          <div className="deploy-live-run-progress">
            {progress.segments.map((segment, index) => (
              <span key={index} className={cn("deploy-progress-segment", `is-${segment.state}`)} title={segment.title} />
            ))}
          </div>
          <span className="deploy-muted">{progress.caption}</span>
        </div>
      )}
      <ol className="deploy-plan-steps">
        {run.steps.map((step, index) => (
          <LiveStep key={step.id} index={index} step={step} run={run} buffered={output[step.id]} now={now} />
        ))}
      </ol>
      {!active && (
        <div className="deploy-card-actions">
          <Button variant="secondary" size="small" onClick={onDismiss}>
            Build new plan
          </Button>
        </div>
      )}
    </section>
  );
}

interface LiveStepProps {
  index: number;
  step: DeployStepRecord;
  run: DeployRun;
  buffered: StepOutput | undefined;
  now: number;
}

function LiveStep({ index, step, run, buffered, now }: LiveStepProps) {
  const running = step.status === "running";
  const text = stepOutputText(step, buffered);
  const box = useRef<HTMLPreElement>(null);
  const pill = runStepPill(step.status);
  const exit = exitCodePill(step.exitCode);
  const duration = stepDurationText(step, run, now);

  // A running step's output follows its end.
  useLayoutEffect(() => {
    if (running && box.current !== null) box.current.scrollTop = box.current.scrollHeight;
  }, [running, text]);

  return (
    <li className={cn("deploy-live-run-step", `is-${step.status}`)} data-status={step.status} data-risk={step.risk}>
      <div className="deploy-live-run-step-row">
        <span className="deploy-live-run-step-index">{index + 1}</span>
        <span className="deploy-plan-step-summary">{step.summary}</span>
        <div className="deploy-plan-step-pills">
          <StepPills target={step.target} risk={step.risk} kind={step.kind} />
          <Pill tone={pill.tone}>{pill.text}</Pill>
          {exit !== null && <Pill tone={exit.tone}>{exit.text}</Pill>}
          {duration !== "" && <span className="deploy-muted">{duration}</span>}
        </div>
      </div>
      <details className="deploy-live-run-detail" open={stepDetailOpen(step.status)}>
        <summary>{stepDetailTitle(step.status)}</summary>
        <div className="deploy-live-run-detail-label">command</div>
        <pre className="deploy-live-run-command">{step.command}</pre>
        {step.errorMessage !== null && (
          <>
            <div className="deploy-live-run-detail-label">error</div>
            <pre className="deploy-live-run-error">{step.errorMessage}</pre>
          </>
        )}
        <div className="deploy-live-run-detail-label">{stepOutputHeading(step, buffered)}</div>
        <pre ref={box} className="deploy-live-run-output">
          {text}
        </pre>
      </details>
    </li>
  );
}
