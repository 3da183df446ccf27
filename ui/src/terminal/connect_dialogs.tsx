// The dialogs of the SSH connect flow: the password prompt, the connect progress and the host-key
// prompt, each drawn from the connect store.
import { AlertTriangle, CheckCircle2, Circle, LoaderCircle, ShieldAlert, XCircle } from "lucide-react";
import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useState } from "react";
import { useStore } from "zustand";
import { AppDialog } from "../components/app_dialog";
import { Button } from "../components/button";
import { FormError } from "../components/form_error";
import { awaitingHostKey, connectStore } from "../stores/connect_store";
import { concerns } from "../stores/scoped_error";
import { acceptHostKey, connectHost, rejectHostKey } from "./connect_flow";
import { STEPS, type StepState, hasFailed, progressTarget, stepStates } from "./connect_steps";
import { isBlank } from "./password_cache";

export function PasswordPrompt() {
  const prompt = useStore(connectStore, (state) => state.passwordPrompt);
  const connecting = useStore(connectStore, (state) => state.connecting);
  const connectError = useStore(connectStore, (state) => state.connectError);
  const [password, setPassword] = useState("");

  // The typed value never outlives the prompt.
  useEffect(() => {
    if (prompt === null) setPassword("");
  }, [prompt]);

  const close = () => connectStore.setState({ passwordPrompt: null });
  const submit = () => {
    if (prompt === null || isBlank(password) || connecting) return;
    const { host, target } = prompt;
    setPassword("");
    void connectHost(host, password, target);
  };

  return (
    <AppDialog
      open={prompt !== null}
      onOpenChange={(open) => {
        if (!open) close();
      }}
      title={`Password for ${prompt?.host.label ?? "this host"}`}
      description="The password is sent to the remote host for this session and never written to disk."
      className="password-dialog"
    >
      <form
        className="host-editor"
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <label className="field-label">
          <span>Password</span>
          <input
            className="app-input"
            type="password"
            autoComplete="off"
            autoFocus
            value={password}
            onChange={(event) => setPassword(event.target.value)}
          />
        </label>
        <FormError message={concerns(connectError, prompt?.host.id ?? null) ? connectError.message : null} />
        <div className="confirm-actions">
          <Button variant="ghost" onClick={close}>
            Cancel
          </Button>
          <Button type="submit" disabled={isBlank(password) || connecting}>
            Connect
          </Button>
        </div>
      </form>
    </AppDialog>
  );
}

const STEP_ICONS: Readonly<Record<StepState, typeof Circle>> = {
  done: CheckCircle2,
  current: LoaderCircle,
  error: XCircle,
  pending: Circle,
};

export function ConnectProgressDialog() {
  const progress = useStore(connectStore, (state) => state.progress);
  const waiting = useStore(connectStore, awaitingHostKey);
  if (progress === null) return null;
  const failed = hasFailed(progress);
  const states = stepStates(progress, waiting);
  const close = () => connectStore.getState().closeProgress();
  return (
    <AppDialog
      open
      onOpenChange={(open) => {
        if (!open && failed) close();
      }}
      dismissible={failed}
      title={failed ? "Connection failed" : `Connecting to ${progress.hostLabel ?? "host"}`}
      description={progressTarget(progress, waiting)}
      className="connect-progress-dialog"
    >
      <ol className="connect-steps">
        {STEPS.map((step) => {
          const state = states[step.id];
          const Icon = STEP_ICONS[state];
          const label = step.id === "host_key" && state === "current" && waiting ? "Waiting for host key trust…" : step.label;
          return (
            <li key={step.id} className={`connect-step is-${state}`}>
              <Icon size={14} className={state === "current" ? "spin" : undefined} aria-hidden="true" />
              <span>{label}</span>
            </li>
          );
        })}
      </ol>
      {/* The failure once, as the session first reported it; the command's shorter wording of the
          same failure is the toolbar's, on the host's tab. */}
      <FormError message={progress.error} />
      {failed && (
        <div className="confirm-actions">
          <Button variant="secondary" onClick={close}>
            Close
          </Button>
        </div>
      )}
    </AppDialog>
  );
}

const CONFLICT_CHECK =
  "I verified this fingerprint change with the host operator and want to replace the previously trusted key.";

// A modal over everything, the progress dialog included: focus stays inside, Escape rejects.
export function HostKeyPrompt() {
  const challenge = useStore(connectStore, (state) => state.challenge);
  const [verified, setVerified] = useState(false);

  // A challenge of another session or fingerprint starts unticked.
  useEffect(() => setVerified(false), [challenge?.sessionId, challenge?.fingerprint]);

  const reject = () => {
    if (challenge !== null) void rejectHostKey(challenge);
  };
  const conflict = challenge?.conflict === true;
  return (
    <Dialog.Root
      open={challenge !== null}
      onOpenChange={(open) => {
        if (!open) reject();
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="host-key-overlay" />
        <Dialog.Content className="host-key-dialog" onInteractOutside={(event) => event.preventDefault()}>
          {challenge !== null && (
            <>
              <div className="host-key-heading">
                {conflict ? <ShieldAlert size={18} aria-hidden="true" /> : <AlertTriangle size={18} aria-hidden="true" />}
                <Dialog.Title className="host-key-title">
                  {conflict ? "The remote host key has changed" : "Trust this host for the first time?"}
                </Dialog.Title>
              </div>
              <Dialog.Description className="host-key-text">
                {conflict
                  ? `A trusted key was already saved for ${challenge.address}, but the server is now presenting a different ${challenge.algorithm} fingerprint. This can indicate an active attack. Reject unless you have verified the change with the host operator. Accepting replaces the previously trusted fingerprint.`
                  : `You are about to connect to ${challenge.address}. Verify the fingerprint out-of-band before trusting it.`}
              </Dialog.Description>
              <dl className="host-key-facts">
                <dt>Host</dt>
                <dd>{challenge.address}</dd>
                <dt>Algorithm</dt>
                <dd>{challenge.algorithm}</dd>
                <dt>Type</dt>
                <dd>{challenge.keyType}</dd>
                <dt>Fingerprint</dt>
                <dd>
                  <code className="host-key-fingerprint">{challenge.fingerprint}</code>
                </dd>
              </dl>
              {conflict && (
                <label className="host-key-check">
                  <input type="checkbox" checked={verified} onChange={(event) => setVerified(event.target.checked)} />
                  <span>{CONFLICT_CHECK}</span>
                </label>
              )}
              <div className="confirm-actions">
                <Button variant="ghost" onClick={reject}>
                  Reject
                </Button>
                <Button
                  variant={conflict ? "danger" : "default"}
                  disabled={conflict && !verified}
                  onClick={() => void acceptHostKey(challenge)}
                >
                  {conflict ? "Replace trusted key & connect" : "Trust & connect"}
                </Button>
              </div>
            </>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
