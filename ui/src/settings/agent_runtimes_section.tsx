// The "Local agents" block of the advanced AI settings: which coding agents this computer has,
// found by a read-only look on PATH and in the usual install places.
import { LoaderCircle, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { aiAgentRuntimesList } from "../bridge";
import { Button } from "../components/button";
import { messageOf } from "../stores/settings_store";
import "./agent_runtimes_section.css";

interface RuntimeCard {
  id: string;
  label: string;
  runtimeKind: string;
  installed: boolean;
  executablePath: string | null;
}

function asCard(record: Record<string, unknown>): RuntimeCard {
  return {
    id: String(record.id ?? ""),
    label: String(record.label ?? record.id ?? ""),
    runtimeKind: String(record.runtimeKind ?? ""),
    installed: record.installed === true,
    executablePath: typeof record.executablePath === "string" ? record.executablePath : null,
  };
}

export function AgentRuntimesSection() {
  const [runtimes, setRuntimes] = useState<RuntimeCard[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const load = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const listed = await aiAgentRuntimesList();
      setRuntimes(listed.map(asCard));
    } catch (failure) {
      setError(messageOf(failure) ?? "Could not inspect local AI agents.");
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  return (
    <section className="ai-agent-runtimes" aria-label="Local agents">
      <div className="ai-agent-runtimes-header">
        <div className="ai-agent-runtimes-heading">
          <h4 className="settings-section-title">Local agents</h4>
          <p className="ai-agent-runtimes-hint">
            Detection is read-only: Harbrek only looks for these programs on this computer. Harbrek starts an agent
            only for a handoff you approve and never reads its credentials.
          </p>
        </div>
        <Button variant="ghost" size="small" disabled={loading} onClick={() => void load()}>
          {loading ? <LoaderCircle className="spin" size={13} /> : <RefreshCw size={13} />}
          Refresh
        </Button>
      </div>
      {error !== null && (
        <p className="ai-agent-runtimes-error" role="alert">
          {error}
        </p>
      )}
      {runtimes !== null && runtimes.length === 0 && error === null && (
        <p className="ai-agent-runtimes-empty">No supported agent definitions were returned.</p>
      )}
      {runtimes !== null && runtimes.length > 0 && (
        <ul className="ai-agent-runtimes-list">
          {runtimes.map((runtime) => (
            <li key={runtime.id} className="ai-agent-runtime" data-runtime={runtime.id}>
              <div className="ai-agent-runtime-title">
                <span className="ai-agent-runtime-label">{runtime.label}</span>
                <span className={runtime.installed ? "ai-agent-pill is-detected" : "ai-agent-pill is-missing"}>
                  {runtime.installed ? "Detected" : "Not found"}
                </span>
              </div>
              <span className="ai-agent-runtime-kind">
                {runtime.runtimeKind === "desktop" ? "Desktop application" : "CLI agent"}
              </span>
              <code className="ai-agent-runtime-path">{runtime.executablePath ?? "Install or add to PATH"}</code>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
