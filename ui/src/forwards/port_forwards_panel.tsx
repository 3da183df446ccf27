// The Port forwards panel: a host's saved tunnel rules, and the live tunnels of the SSH session it
// was opened from, which it starts, stops and polls while that session is connected.
import { useEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import { portForwardsApplySession, portForwardsStartSession, portForwardsStopSession, portForwardsUpdate } from "../bridge";
import { Button } from "../components/button";
import { cn } from "../lib/class_names";
import { hostStore } from "../stores/host_store";
import { tabStore } from "../stores/tab_store";
import {
  type ActivePortForward,
  type PortForward,
  describeRule,
  hostsByLabel,
  inputWithEnabledFlipped,
  isLiveStatus,
  loadLive,
  statusLine,
} from "./forward_rules";
import { RuleForm } from "./rule_form";
import { HostSelect, RuleMessage, SavedRuleRow } from "./rule_parts";
import { useRuleEditor } from "./use_rule_editor";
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
  const [live, setLive] = useState<ActivePortForward[]>([]);
  const sortedHosts = useMemo(() => hostsByLabel(hosts), [hosts]);

  const effectiveHost = hostFixed ? hostId : chosenHostId;
  const editor = useRuleEditor(effectiveHost);
  const { busy, act, setMessage } = editor;
  // Answers that arrive for a session no longer linked are dropped.
  const link = useRef({ sessionId, connected });
  link.current = { sessionId, connected };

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
    editor.reset();
  }, [hostId]);

  useEffect(() => {
    void refreshLive();
    if (!connected) return;
    const timer = setInterval(() => void refreshLive(), POLL_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [sessionId, connected]);

  // A rule whose tunnel is live is restarted once saved, so that it runs on the new ports.
  const submit = () => {
    const wasLive = editor.editingId !== null && live.some((entry) => entry.forwardId === editor.editingId && isLiveStatus(entry.status));
    editor.save("Enter a name for this tunnel.", async (editedId) => {
      await Promise.all([editor.refreshRules(), refreshLive()]);
      const { sessionId: session, connected: up } = link.current;
      if (wasLive && editedId !== null && session !== null && up) {
        await portForwardsStopSession(session, editedId);
        await portForwardsStartSession(session, editedId);
        await sleep(SETTLE_MS);
        await refreshLive();
        return "Rule saved and the live tunnel was restarted.";
      }
      return editedId !== null ? "Rule saved." : "Port forward rule saved.";
    });
  };

  const toggleEnabled = (rule: PortForward) =>
    void act("Could not update port forward.", async () => {
      await portForwardsUpdate(rule.id, inputWithEnabledFlipped(rule));
      await editor.refreshRules();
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

  const refresh = () => void Promise.all([editor.refreshRules(), refreshLive()]);

  const liveOf = (rule: PortForward) => live.find((entry) => entry.forwardId === rule.id);

  return (
    <div className={cn("port-forwards-panel", className)}>
      <div className="port-forwards-toolbar">
        {!hostFixed && (
          <HostSelect
            className="port-forwards-host"
            hosts={sortedHosts}
            value={chosenHostId}
            disabled={busy}
            onChange={(chosen) => {
              setChosenHostId(chosen);
              editor.reset();
            }}
          />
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
        {editor.rules.length === 0 ? (
          <p className="form-hint">No saved rules for this host yet.</p>
        ) : (
          <ul className="port-forwards-list" aria-label="Saved rules">
            {editor.rules.map((rule) => {
              const entry = liveOf(rule);
              const running = entry !== undefined && isLiveStatus(entry.status);
              return (
                <SavedRuleRow
                  key={rule.id}
                  rule={rule}
                  busy={busy}
                  onEdit={() => editor.edit(rule)}
                  onRemove={() => editor.remove(rule)}
                  status={
                    connected &&
                    (entry !== undefined ? (
                      <span className={`port-forward-status is-${entry.status}`}>{statusLine(entry)}</span>
                    ) : (
                      <span className="port-forward-status is-stopped">stopped</span>
                    ))
                  }
                  toggle={
                    <label className="port-forwards-toggle" title="Auto-start on connect">
                      <input type="checkbox" checked={rule.enabled} disabled={busy} onChange={() => toggleEnabled(rule)} />
                      Enabled
                    </label>
                  }
                  tunnelActions={
                    connected &&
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
                    ))
                  }
                />
              );
            })}
          </ul>
        )}
      </section>

      <RuleForm
        values={editor.form}
        onChange={editor.setForm}
        editing={editor.editingId !== null}
        busy={busy}
        canSubmit={effectiveHost !== null}
        onSubmit={submit}
        onCancel={editor.reset}
      />
      <RuleMessage message={editor.message} />
    </div>
  );
}
