// The snippet "Run" dialog: one field per placeholder, the filled command's preview, the
// destructive-command warning, and "Run in session" into the target the run-target rule picks.
import { useEffect, useState } from "react";
import { AppDialog } from "../components/app_dialog";
import { Button } from "../components/button";
import { NO_SESSION_REASON, type RunTarget } from "./run_target";
import { type Snippet, fillPlaceholders, isDestructive, placeholders, withLineEnd } from "./snippet_logic";

interface SnippetRunDialogProps {
  // The pending snippet; null when none.
  snippet: Snippet | null;
  target: RunTarget;
  onCancel(): void;
  onRun(text: string): void;
}

export function SnippetRunDialog({ snippet, target, onCancel, onRun }: SnippetRunDialogProps) {
  const [values, setValues] = useState<Record<string, string>>({});

  // Values start empty for every pending snippet.
  useEffect(() => setValues({}), [snippet]);

  const command = snippet?.command ?? "";
  const digits = placeholders(command);
  const filled = fillPlaceholders(command, values);
  const missing = digits.some((digit) => (values[digit] ?? "").trim() === "");

  return (
    <AppDialog
      open={snippet !== null}
      onOpenChange={(open) => {
        if (!open) onCancel();
      }}
      title={`Run ${snippet?.name ?? ""}`}
      description={target.ok ? `This will write into ${target.label}.` : NO_SESSION_REASON}
      className="snippet-run-dialog"
    >
      {digits.length > 0 && (
        <div className="host-editor-grid">
          {digits.map((digit) => (
            <label key={digit} className="field-label host-editor-span-3">
              <span>{`$${digit}`}</span>
              <input
                className="app-input"
                placeholder={`Value for $${digit}`}
                value={values[digit] ?? ""}
                onChange={(event) => setValues((current) => ({ ...current, [digit]: event.target.value }))}
              />
            </label>
          ))}
        </div>
      )}
      <div className="field-label">
        <span>Preview</span>
        <pre className="snippet-preview">{filled}</pre>
      </div>
      {isDestructive(filled) && (
        <p className="form-error" role="alert">
          This command looks destructive. Confirm the target before running.
        </p>
      )}
      <div className="confirm-actions">
        <Button variant="ghost" onClick={onCancel}>
          Cancel
        </Button>
        <Button disabled={!target.ok || missing} onClick={() => onRun(withLineEnd(filled))}>
          Run in session
        </Button>
      </div>
    </AppDialog>
  );
}
