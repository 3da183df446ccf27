// The "MCP servers" section of the advanced AI settings: the registered servers, an editor for one
// (or a new one, maybe from a recipe preset), its tool discovery and allow-list, and the
// environment secrets kept in the system's secret store. Every operation acts at once, one at a
// time, and reports in the section's message line.
import { LoaderCircle } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import {
  type McpServer,
  type McpToolInfo,
  type McpTransport,
  mcpEnvSetKey,
  mcpServersCreate,
  mcpServersDelete,
  mcpServersList,
  mcpServersTest,
  mcpServersUpdate,
} from "../bridge";
import { Button } from "../components/button";
import { cn } from "../lib/class_names";
import { messageOf } from "../stores/settings_store";
import {
  EMPTY_MCP_FORM,
  MCP_PRESETS,
  type McpForm,
  PRESET_GROUPS,
  argsText,
  canSave,
  formFromServer,
  presetForm,
  presetsIn,
  serverInput,
  toggleTool,
  toolAllowed,
  toolLine,
  withTransport,
} from "./mcp_settings_form";
import { Field } from "./settings_controls";
import "./mcp_settings_section.css";

export function McpSettingsSection() {
  const [servers, setServers] = useState<McpServer[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  // The selection as last set, for the checks that run after an await.
  const selectedRef = useRef<string | null>(null);
  const [form, setForm] = useState<McpForm>(EMPTY_MCP_FORM);
  const [typedArgs, setTypedArgs] = useState("");
  const [tools, setTools] = useState<McpToolInfo[]>([]);
  const [envName, setEnvName] = useState("");
  const [envValue, setEnvValue] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [presetId, setPresetId] = useState("");

  const select = (id: string | null) => {
    // A secret typed for one server is never stored under another.
    if (id !== selectedRef.current) setEnvValue("");
    selectedRef.current = id;
    setSelectedId(id);
  };

  const resetEditor = () => {
    select(null);
    setForm(EMPTY_MCP_FORM);
    setTypedArgs("");
    setTools([]);
  };

  const selectServer = (server: McpServer) => {
    select(server.id);
    const values = formFromServer(server);
    setForm(values);
    setTypedArgs(argsText(values.args));
    setTools([]);
    setMessage(null);
  };

  // Throws the command's failure for the caller to report.
  const reload = async () => {
    const listed = await mcpServersList();
    setServers(listed);
    const selected = selectedRef.current;
    if (selected !== null && !listed.some((server) => server.id === selected)) resetEditor();
  };

  useEffect(() => {
    reload().catch((error: unknown) => setMessage(messageOf(error) ?? "Could not load MCP servers."));
  }, []);

  // Runs one operation under the busy flag; its failure shows its message or the fallback.
  const run = async (fallback: string, operation: () => Promise<void>) => {
    setBusy(true);
    setMessage(null);
    try {
      await operation();
    } catch (error) {
      setMessage(messageOf(error) ?? fallback);
    } finally {
      setBusy(false);
    }
  };

  const choosePreset = (id: string) => {
    setPresetId(id);
    const preset = MCP_PRESETS.find((entry) => entry.id === id);
    if (preset === undefined) return;
    const values = presetForm(preset);
    select(null);
    setForm(values);
    setTypedArgs(argsText(values.args));
    setTools([]);
    setMessage(`Loaded ${preset.label} recipe — save, add secrets, then test/discover tools.`);
  };

  const save = () =>
    run("Could not save MCP server.", async () => {
      const input = serverInput(form, typedArgs);
      const selected = selectedRef.current;
      if (selected !== null) await mcpServersUpdate(selected, input);
      else select((await mcpServersCreate(input)).id);
      await reload();
      setMessage("MCP server saved.");
    });

  const test = async () => {
    const selected = selectedRef.current;
    if (selected === null) {
      setMessage("Save the server before testing.");
      return;
    }
    await run("MCP test failed.", async () => {
      const result = await mcpServersTest(selected);
      // A server picked while the test ran keeps its editor: these tools are not its own, and
      // ticking them would go into its allow-list.
      if (selectedRef.current === selected) setTools(result.tools);
      await reload();
      setMessage(result.ok ? `Discovered ${result.tools.length} tool(s).` : (result.error ?? "Test failed."));
    });
  };

  const saveAllowList = async () => {
    const selected = selectedRef.current;
    if (selected === null) return;
    await run("Could not save allow-list.", async () => {
      await mcpServersUpdate(selected, serverInput(form, typedArgs));
      await reload();
      setMessage("Tool allow-list saved.");
    });
  };

  const storeSecret = async () => {
    const selected = selectedRef.current;
    const name = envName.trim();
    const value = envValue.trim();
    if (selected === null || name === "" || value === "") return;
    await run("Could not store MCP env secret.", async () => {
      // The answer is the server with its new variable name; the value is never shown again. The
      // list takes the answer too: picking the server from a stale record and saving it would drop
      // the new name, and with it the stored secret.
      const stored = await mcpEnvSetKey(selected, name, value);
      setServers((current) => current.map((server) => (server.id === stored.id ? stored : server)));
      selectServer(stored);
      setEnvValue("");
      setMessage(`Stored secret for ${name}.`);
    });
  };

  const remove = async () => {
    const selected = selectedRef.current;
    if (selected === null) return;
    await run("Could not delete MCP server.", async () => {
      await mcpServersDelete(selected);
      // A server picked from the list meanwhile stays in the editor.
      if (selectedRef.current === selected) resetEditor();
      await reload();
      setMessage("MCP server removed.");
    });
  };

  const edit = (values: Partial<McpForm>) => setForm((current) => ({ ...current, ...values }));

  return (
    <section className="ai-mcp-settings" aria-label="MCP servers">
      <div className="ai-mcp-header">
        <h4 className="settings-section-title">MCP servers</h4>
        <p className="ai-mcp-hint">External tools join Harbrek through stdio or HTTP MCP servers. New tools are denied until allow-listed.</p>
      </div>
      <div className="ai-mcp-layout">
        <div className="ai-mcp-list">
          {servers.map((server) => (
            <button
              key={server.id}
              type="button"
              className={cn("ai-mcp-list-item", server.id === selectedId && "active")}
              onClick={() => selectServer(server)}
            >
              <strong>{server.name}</strong>
              <span>{server.enabled ? "Enabled" : "Disabled"}</span>
            </button>
          ))}
          <Button variant="secondary" size="small" disabled={busy} onClick={resetEditor}>
            Add server
          </Button>
        </div>
        <div className="ai-mcp-editor">
          <Field label="Recipe preset">
            <select className="filter-select ai-mcp-recipe-select" value={presetId} onChange={(event) => choosePreset(event.target.value)}>
              <option value="">Custom server</option>
              {PRESET_GROUPS.map((group) => (
                <optgroup key={group} label={group}>
                  {presetsIn(group).map((preset) => (
                    <option key={preset.id} value={preset.id}>
                      {preset.label}
                    </option>
                  ))}
                </optgroup>
              ))}
            </select>
          </Field>
          <Field label="Name">
            <input className="text-input" value={form.name} onChange={(event) => edit({ name: event.target.value })} />
          </Field>
          <Field label="Transport">
            <select
              className="filter-select ai-mcp-recipe-select"
              value={form.transport}
              onChange={(event) => setForm((current) => withTransport(current, event.target.value as McpTransport))}
            >
              <option value="stdio">stdio (local subprocess)</option>
              <option value="http">HTTP (remote server)</option>
            </select>
          </Field>
          {form.transport === "http" && (
            <Field label="Server URL">
              <input
                className="text-input"
                placeholder="https://mcp.example.com/sse"
                value={form.url ?? ""}
                onChange={(event) => edit({ url: event.target.value })}
              />
            </Field>
          )}
          <Field label="Command">
            <input className="text-input" placeholder="npx" value={form.command} onChange={(event) => edit({ command: event.target.value })} />
          </Field>
          <Field label="Arguments">
            <input
              className="text-input"
              placeholder="-y @modelcontextprotocol/server-everything"
              value={typedArgs}
              onChange={(event) => setTypedArgs(event.target.value)}
            />
          </Field>
          <Field label="Working directory">
            <input className="text-input" value={form.cwd} onChange={(event) => edit({ cwd: event.target.value })} />
          </Field>
          <label className="form-checkbox">
            <input type="checkbox" checked={form.enabled} onChange={(event) => edit({ enabled: event.target.checked })} />
            <span>Enabled</span>
          </label>
          <label className="form-checkbox">
            <input type="checkbox" checked={form.allowAllTools} onChange={(event) => edit({ allowAllTools: event.target.checked })} />
            <span>Allow all discovered tools (shows warning in audit)</span>
          </label>
          <div className="ai-mcp-actions">
            <Button size="small" disabled={busy || !canSave(form)} onClick={() => void save()}>
              {busy && <LoaderCircle className="spin" size={13} aria-hidden="true" />}
              Save
            </Button>
            <Button variant="secondary" size="small" disabled={busy || selectedId === null} onClick={() => void test()}>
              Test / discover tools
            </Button>
            {selectedId !== null && (
              <Button variant="danger" size="small" disabled={busy} onClick={() => void remove()}>
                Remove
              </Button>
            )}
          </div>
          {tools.length > 0 && (
            <div className="ai-mcp-tools">
              <h5>Discovered tools</h5>
              {tools.map((tool) => (
                <label key={tool.name} className="ai-mcp-tool">
                  <input
                    type="checkbox"
                    checked={toolAllowed(form, tool)}
                    disabled={form.allowAllTools}
                    onChange={() => setForm((current) => ({ ...current, allowedTools: toggleTool(current.allowedTools, tool.name) }))}
                  />
                  <span>
                    <strong>{toolLine(tool)}</strong>
                    {tool.description !== null && <small>{tool.description}</small>}
                  </span>
                </label>
              ))}
              <Button variant="secondary" size="small" disabled={busy || selectedId === null} onClick={() => void saveAllowList()}>
                Save allow-list
              </Button>
            </div>
          )}
          {selectedId !== null && (
            <div className="ai-mcp-env">
              <h5>Environment secret</h5>
              <div className="ai-mcp-env-row">
                <input
                  className="text-input"
                  placeholder="GITHUB_TOKEN"
                  aria-label="Environment variable name"
                  autoComplete="off"
                  value={envName}
                  onChange={(event) => setEnvName(event.target.value)}
                />
                <input
                  className="text-input"
                  type="password"
                  placeholder="secret value"
                  aria-label="Environment variable value"
                  autoComplete="off"
                  value={envValue}
                  onChange={(event) => setEnvValue(event.target.value)}
                />
                <Button
                  variant="secondary"
                  size="small"
                  disabled={busy || envName.trim() === "" || envValue.trim() === ""}
                  onClick={() => void storeSecret()}
                >
                  Store in keychain
                </Button>
              </div>
              {form.envKeys.length > 0 && <p className="ai-mcp-stored-keys">Stored keys: {form.envKeys.join(", ")}</p>}
            </div>
          )}
          {message !== null && (
            <p className="form-hint" role="status">
              {message}
            </p>
          )}
        </div>
      </div>
    </section>
  );
}
