// The Port forwards panel: a host's saved tunnel rules, and the live tunnels of the SSH session it
// was opened from, which it starts, stops and polls while that session is connected.
import { Pencil, Trash2 } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import {
  portForwardsApplySession,
  portForwardsCreate,
  portForwardsDelete,
  portForwardsStartSession,
  portForwardsStopSession,
  portForwardsUpdate,
} from "../bridge";
import { Button } from "../components/button";
import { cn } from "../lib/class_names";
import { hostStore } from "../stores/host_store";
import { messageOf } from "../stores/settings_store";
import { tabStore } from "../stores/tab_store";
import {
  type ActivePortForward,
  type PortForward,
  EMPTY_RULE_FORM,
  describeRule,
  describeSavedRule,
  formFromRule,
  hostOptionLabel,
  hostsByLabel,
  inputFromForm,
  inputWithEnabledFlipped,
  isLiveStatus,
  loadLive,
  loadRules,
  statusLine,
} from "./forward_rules";
import { RuleForm } from "./rule_form";
import "./port_forwards.css";

// How often the live tunnels of a connected session are read again.
const POLL_INTERVAL_MS = 3000;
// The session applies a start or restart on its own loop; this gives it time before the re-read.
const SETTLE_MS = 300;

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

interface PortForwardsPanelProps {
  hostId: string | null;
  // The SSH session the panel was opened from.
  sessionId: string | null;
  hostFixed: boolean;
  className?: string;
}

export function PortForwardsPanel({ hostId, sessionId, hostFixed, className }: PortForwardsPanelProps) {
  const hosts = useStore(hostStore, (state) => state.hosts);
  const sessionStatus = useStore(tabStore, (state) => (sessionId === null ? undefined : state.sessions[sessionId]?.status));
  const connected = sessionId !== null && sessionStatus === "connected";
  const [chosenHostId, setChosenHostId] = useState(hostId);
  const [rules, setRules] = useState<PortForward[]>([]);
  const [live, setLive] = useState<ActivePortForward[]>([]);
  const [form, setForm] = useState(EMPTY_RULE_FORM);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const sortedHosts = useMemo(() => hostsByLabel(hosts), [hosts]);

  const effectiveHost = hostFixed ? hostId : chosenHostId;
  // Answers that arrive for a host or session no longer shown are dropped.
  const shownHost = useRef(effectiveHost);
  shownHost.current = effectiveHost;
  const link = useRef({ sessionId, connected });
  link.current = { sessionId, connected };

  const refreshRules = async () => {
    const host = shownHost.current;
    if (host === null) {
      setRules([]);
      return;
    }
    try {
      const loaded = await loadRules(host);
      if (shownHost.current === host) setRules(loaded);
    } catch (error) {
      if (shownHost.current === host) setMessage(messageOf(error) ?? "Could not load port forwards.");
    }
  };

  // Failures leave the list as it was: the next poll tries again.
  const refreshLive = async () => {
    const { sessionId: session, connected: up } = link.current;
    if (session === null || !up) {
      setLive([]);
      return;
    }
    try {
      const loaded = await loadLive(session);
      if (link.current.sessionId === session) setLive(loaded);
    } catch {
      // ignored
    }
  };

  useEffect(() => {
    setChosenHostId(hostId);
    setEditingId(null);
    setForm(EMPTY_RULE_FORM);
    setMessage(null);
  }, [hostId]);

  useEffect(() => {
    void refreshRules();
  }, [effectiveHost]);

  useEffect(() => {
    void refreshLive();
    if (!connected) return;
    const timer = setInterval(() => void refreshLive(), POLL_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [sessionId, connected]);

  const leaveEditing = () => {
    setEditingId(null);
    setForm(EMPTY_RULE_FORM);
  };

  // Runs one action with the busy flag held and the message cleared; `fallback` is shown for a
  // failure without a message of its own.
  const act = async (fallback: string, action: () => Promise<void>) => {
    setBusy(true);
    setMessage(null);
    try {
      await action();
    } catch (error) {
      setMessage(messageOf(error) ?? fallback);
    } finally {
      setBusy(false);
    }
  };

  const submit = () => {
    const host = effectiveHost;
    if (host === null || form.label.trim() === "") {
      setMessage("Enter a name for this tunnel.");
      return;
    }
    const editedId = editingId;
    const input = inputFromForm(host, form);
    const wasLive = editedId !== null && live.some((entry) => entry.forwardId === editedId && isLiveStatus(entry.status));
    void act("Could not save the port forward.", async () => {
      if (editedId !== null) await portForwardsUpdate(editedId, input);
      else await portForwardsCreate(input);
      leaveEditing();
      await Promise.all([refreshRules(), refreshLive()]);
      const { sessionId: session, connected: up } = link.current;
      if (wasLive && session !== null && up) {
        await portForwardsStopSession(session, editedId);
        await portForwardsStartSession(session, editedId);
        await sleep(SETTLE_MS);
        await refreshLive();
        setMessage("Rule saved and the live tunnel was restarted.");
        return;
      }
      setMessage(editedId !== null ? "Rule saved." : "Port forward rule saved.");
    });
  };

  const toggleEnabled = (rule: PortForward) =>
    void act("Could not update port forward.", async () => {
      await portForwardsUpdate(rule.id, inputWithEnabledFlipped(rule));
      await refreshRules();
    });

  const remove = (rule: PortForward) =>
    void act("Could not remove port forward.", async () => {
      await portForwardsDelete(rule.id);
      if (editingId === rule.id) leaveEditing();
      await refreshRules();
      setMessage("Port forward removed.");
    });

  const start = (rule: PortForward) => {
    if (sessionId === null) return;
    void act("Could not start tunnel.", async () => {
      await portForwardsStartSession(sessionId, rule.id);
      await sleep(SETTLE_MS);
      const entries = await loadLive(sessionId);
      setLive(entries);
      const entry = entries.find((candidate) => candidate.forwardId === rule.id);
      if (entry?.status === "failed") setMessage(entry.error?.trim() ? entry.error : "The tunnel did not start.");
      else if (entry !== undefined && isLiveStatus(entry.status)) setMessage("Tunnel is listening.");
      else setMessage("Start requested. The row updates when the session applies it.");
    });
  };

  const stop = (forwardId: string) => {
    if (sessionId === null) return;
    void act("Could not stop tunnel.", async () => {
      await portForwardsStopSession(sessionId, forwardId);
      await refreshLive();
      setMessage("Tunnel stopped.");
    });
  };

  const applyEnabled = () => {
    if (sessionId === null || !connected) return;
    void act("Could not apply forwards.", async () => {
      await portForwardsApplySession(sessionId);
      await refreshLive();
      setMessage("Applied enabled forwards for this session.");
    });
  };

  const refresh = () => void Promise.all([refreshRules(), refreshLive()]);

  const liveOf = (rule: PortForward) => live.find((entry) => entry.forwardId === rule.id);

  return (
    <div className={cn("port-forwards-panel", className)}>
      <div className="port-forwards-toolbar">
        {!hostFixed && (
          <label className="field-label port-forwards-host">
            <span>Host</span>
            <select
              className="filter-select port-forwards-host-select"
              value={chosenHostId ?? ""}
              disabled={busy}
              onChange={(event) => {
                setChosenHostId(event.target.value === "" ? null : event.target.value);
                leaveEditing();
                setMessage(null);
              }}
            >
              {sortedHosts.length === 0 ? (
                <option value="">No hosts saved</option>
              ) : (
                sortedHosts.map((host) => (
                  <option key={host.id} value={host.id}>
                    {hostOptionLabel(host)}
                  </option>
                ))
              )}
            </select>
          </label>
        )}
        <div className="port-forwards-toolbar-actions">
          <Button variant="secondary" size="small" disabled={busy} onClick={refresh}>
            Refresh
          </Button>
          {connected && (
            <Button variant="secondary" size="small" disabled={busy} onClick={applyEnabled}>
              Apply enabled
            </Button>
          )}
        </div>
      </div>

      {sessionId !== null && !connected && (
        <p className="form-hint port-forwards-hint">
          Linked SSH session is not connected. Reconnect the terminal tab to manage live tunnels.
        </p>
      )}
      {sessionId === null && (
        <p className="form-hint port-forwards-hint">
          Open this panel from a connected SSH tab to start, stop, and monitor live tunnels. Enabled rules auto-start when you
          connect.
        </p>
      )}

      {connected && live.length > 0 && (
        <section className="port-forwards-section">
          <h4 className="port-forwards-heading">Active tunnels</h4>
          <ul className="port-forwards-list" aria-label="Active tunnels">
            {live.map((entry) => (
              <li key={entry.forwardId} className="port-forwards-row">
                <div className="port-forwards-row-copy">
                  <strong>{entry.label}</strong>
                  <span>{describeRule(entry)}</span>
                  <span className={`port-forward-status is-${entry.status}`}>{statusLine(entry)}</span>
                </div>
                <div className="port-forwards-row-actions">
                  <Button variant="secondary" size="small" disabled={busy} onClick={() => stop(entry.forwardId)}>
                    Stop
                  </Button>
                </div>
              </li>
            ))}
          </ul>
        </section>
      )}

      <section className="port-forwards-section">
        <h4 className="port-forwards-heading">Saved rules</h4>
        {rules.length === 0 ? (
          <p className="form-hint">No saved rules for this host yet.</p>
        ) : (
          <ul className="port-forwards-list" aria-label="Saved rules">
            {rules.map((rule) => {
              const entry = liveOf(rule);
              const running = entry !== undefined && isLiveStatus(entry.status);
              return (
                <li key={rule.id} className="port-forwards-row">
                  <div className="port-forwards-row-copy">
                    <strong>{rule.label}</strong>
                    <span>{describeSavedRule(rule)}</span>
                    {connected && entry !== undefined && (
                      <span className={`port-forward-status is-${entry.status}`}>{statusLine(entry)}</span>
                    )}
                    {connected && entry === undefined && <span className="port-forward-status is-stopped">stopped</span>}
                  </div>
                  <div className="port-forwards-row-actions">
                    <label className="port-forwards-toggle" title="Auto-start on connect">
                      <input type="checkbox" checked={rule.enabled} disabled={busy} onChange={() => toggleEnabled(rule)} />
                      Enabled
                    </label>
                    <Button
                      variant="ghost"
                      size="small"
                      disabled={busy}
                      onClick={() => {
                        setEditingId(rule.id);
                        setForm(formFromRule(rule));
                        setMessage(null);
                      }}
                    >
                      <Pencil size={13} aria-hidden="true" />
                      Edit
                    </Button>
                    {connected &&
                      (running ? (
                        <Button variant="secondary" size="small" disabled={busy} onClick={() => stop(rule.id)}>
                          Stop
                        </Button>
                      ) : (
                        <Button
                          variant="secondary"
                          size="small"
                          disabled={busy || rule.kind === "dynamic"}
                          title={rule.kind === "dynamic" ? "Dynamic SOCKS is not supported" : undefined}
                          onClick={() => start(rule)}
                        >
                          Start
                        </Button>
                      ))}
                    <Button variant="ghost" size="icon" aria-label={`Delete ${rule.label}`} disabled={busy} onClick={() => remove(rule)}>
                      <Trash2 size={13} aria-hidden="true" />
                    </Button>
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </section>

      <RuleForm
        values={form}
        onChange={setForm}
        editing={editingId !== null}
        busy={busy}
        canSubmit={effectiveHost !== null}
        onSubmit={submit}
        onCancel={() => {
          leaveEditing();
          setMessage(null);
        }}
      />
      {message !== null && (
        <p className="port-forwards-message" role="status">
          {message}
        </p>
      )}
    </div>
  );
}
