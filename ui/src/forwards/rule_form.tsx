// The port-forward rule form shared by the Port forwards tab and the settings subsection.
import { LoaderCircle } from "lucide-react";
import type { FormEvent, ReactNode } from "react";
import { Button } from "../components/button";
import { type ForwardKind, type RuleFormValues, portFieldMessage, portFromField, portMessages } from "./forward_rules";

interface KindTexts {
  hint: string;
  bindAddress: string;
  bindPort: string;
  targetAddress: string;
  targetPort: string;
}

const THIS_COMPUTER_LISTENS: KindTexts = {
  hint: "This computer opens the listen port. SSH connects to the server-side address from the host you are logged into.",
  bindAddress: "Listen address",
  bindPort: "Listen port",
  targetAddress: "Server-side address",
  targetPort: "Server-side port",
};

const KIND_TEXTS: Readonly<Record<ForwardKind, KindTexts>> = {
  local: THIS_COMPUTER_LISTENS,
  dynamic: THIS_COMPUTER_LISTENS,
  remote: {
    hint: "The server opens the listen port. Incoming connections are delivered to the address on this computer.",
    bindAddress: "Server listen address",
    bindPort: "Server listen port",
    targetAddress: "Deliver to address",
    targetPort: "Deliver to port",
  },
};

interface RuleFormProps {
  values: RuleFormValues;
  onChange(values: RuleFormValues): void;
  editing: boolean;
  busy: boolean;
  // Submitting needs a chosen host.
  canSubmit: boolean;
  onSubmit(): void;
  onCancel(): void;
}

export function RuleForm({ values, onChange, editing, busy, canSubmit, onSubmit, onCancel }: RuleFormProps) {
  const texts = KIND_TEXTS[values.kind];
  const messages = portMessages(values);
  const portsAcceptable = messages.bindPort === null && messages.targetPort === null;
  const edit = (change: Partial<RuleFormValues>) => onChange({ ...values, ...change });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (portsAcceptable) onSubmit();
  };
  return (
    <form className="port-forwards-section port-forwards-add" onSubmit={submit} noValidate>
      <h4 className="port-forwards-heading">{editing ? "Edit rule" : "Add rule"}</h4>
      <p className="form-hint">{texts.hint}</p>
      <div className="port-forwards-fields">
        <Field label="Name" wide>
          <input className="app-input" placeholder="Postgres" value={values.label} onChange={(event) => edit({ label: event.target.value })} />
        </Field>
        <Field label="Direction" wide>
          <select className="filter-select" value={values.kind} onChange={(event) => edit({ kind: event.target.value as ForwardKind })}>
            <option value="local">Local — listen on this computer</option>
            <option value="remote">Remote — listen on the server</option>
            {values.kind === "dynamic" && <option value="dynamic">Dynamic — not supported</option>}
          </select>
        </Field>
        <Field label={texts.bindAddress}>
          <input className="app-input" value={values.bindHost} onChange={(event) => edit({ bindHost: event.target.value })} />
        </Field>
        <Field label={texts.bindPort} error={messages.bindPort}>
          <PortField text={values.bindPort} onChange={(bindPort) => edit({ bindPort })} />
        </Field>
        {values.kind !== "dynamic" && (
          <>
            <Field label={texts.targetAddress}>
              <input className="app-input" value={values.targetHost} onChange={(event) => edit({ targetHost: event.target.value })} />
            </Field>
            <Field label={texts.targetPort} error={messages.targetPort}>
              <PortField text={values.targetPort} onChange={(targetPort) => edit({ targetPort })} />
            </Field>
          </>
        )}
      </div>
      <label className="settings-toggle-row port-forwards-enabled">
        <input type="checkbox" checked={values.enabled} onChange={(event) => edit({ enabled: event.target.checked })} />
        <span>
          <strong>Enabled</strong>
          <small>Start this tunnel when the host connects</small>
        </span>
      </label>
      <div className="confirm-actions">
        {editing && (
          <Button variant="ghost" disabled={busy} onClick={onCancel}>
            Cancel
          </Button>
        )}
        <Button type="submit" disabled={busy || !canSubmit || !portsAcceptable}>
          {busy && <LoaderCircle className="spin" size={13} aria-hidden="true" />}
          {editing ? "Save rule" : "Add forward"}
        </Button>
      </div>
    </form>
  );
}

function Field({ label, wide = false, error = null, children }: { label: string; wide?: boolean; error?: string | null; children: ReactNode }) {
  return (
    <label className={wide ? "field-label port-forwards-field-wide" : "field-label"}>
      <span>{label}</span>
      {children}
      {error !== null && (
        <span className="field-error" role="alert">
          {error}
        </span>
      )}
    </label>
  );
}

// A port input holding what is typed; the form says under it what is wrong with the text. Leaving
// the field shows an acceptable text as the port it saves (2222.9 as 2222); any other text stays.
function PortField({ text, onChange }: { text: string; onChange(text: string): void }) {
  return (
    <input
      className="app-input"
      type="number"
      min={1}
      max={65535}
      value={text}
      onChange={(event) => onChange(event.target.value)}
      onBlur={() => {
        if (portFieldMessage(text) !== null) return;
        const shown = String(portFromField(text));
        if (shown !== text) onChange(shown);
      }}
    />
  );
}
