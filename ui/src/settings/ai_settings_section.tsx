// The "Harbrek AI" page of the settings dialog: the assistant switch, provider and model, the API
// keys, the self-hosted endpoint and the advanced options. It edits a copy of the stored AI settings
// and writes it when the dialog saves; tests, model loads and key removals act at once.
import { type Ref, useEffect, useImperativeHandle, useRef, useState } from "react";
import { useStore } from "zustand";
import { aiProviderClearKey, aiProviderListModels, aiProviderSetKey, aiProviderTest, aiStatus } from "../bridge";
import { Button } from "../components/button";
import { cn } from "../lib/class_names";
import { aiPanelStore } from "../stores/ai_panel_store";
import { messageOf } from "../stores/settings_store";
import {
  type AiForm,
  COMPATIBLE_PROVIDER,
  KEY_PROVIDERS,
  MIN_CONTEXT_BUDGET,
  OVERRIDE_MODES,
  applyModelList,
  applyTestResult,
  budgetFrom,
  canLoadModels,
  formFromSettings,
  hasStoredKey,
  isKeyProvider,
  keysToSave,
  overrideOptions,
  providerOptions,
  settingsUpdate,
  withProvider,
  withStatusModels,
} from "./ai_settings_form";
import { AgentRuntimesSection } from "./agent_runtimes_section";
import { AuditLogSection } from "./audit_log_section";
import { McpSettingsSection } from "./mcp_settings_section";
import { Field, Toggle } from "./settings_controls";
import "./ai_settings_section.css";

// What the settings dialog calls on "Save changes" while this page is shown. save fails with the
// message the page also shows.
export interface AiSettingsHandle {
  save(): Promise<void>;
}

// ai_status never lists the self-hosted provider among those with a key, so the page remembers
// for its own life that it stored a token, until the token is cleared.
let compatibleTokenStored = false;

const BASE_URL_EXAMPLE = "http://127.0.0.1:11434/v1";

export function AISettingsSection({ ref }: { ref?: Ref<AiSettingsHandle> }) {
  const settings = useStore(aiPanelStore, (state) => state.settings);
  const status = useStore(aiPanelStore, (state) => state.status);
  const storeError = useStore(aiPanelStore, (state) => state.error);
  const [form, setForm] = useState<AiForm | null>(null);
  // The form as last changed, for the steps of an operation that run after awaits.
  const formRef = useRef<AiForm | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [loadingModels, setLoadingModels] = useState<string | null>(null);
  const [tokenStored, setTokenStored] = useState(compatibleTokenStored);

  const change = (edit: (current: AiForm) => AiForm) => {
    if (formRef.current === null) return;
    formRef.current = edit(formRef.current);
    setForm(formRef.current);
  };

  // The stored settings fill the form once; later changes of the store leave it alone.
  useEffect(() => {
    if (formRef.current !== null || settings === null) return;
    formRef.current = formFromSettings(settings, { knownModels: withStatusModels({}, status), typedKeys: {} });
    setForm(formRef.current);
  }, [settings]);

  useEffect(() => {
    change((current) => ({ ...current, knownModels: withStatusModels(current.knownModels, status) }));
  }, [status]);

  const markTokenStored = (stored: boolean) => {
    compatibleTokenStored = stored;
    setTokenStored(stored);
  };

  const reloadStatus = async () => aiPanelStore.getState().setStatus(await aiStatus());

  const writeSettings = async () => {
    const stored = aiPanelStore.getState().settings;
    if (stored === null || formRef.current === null) throw new Error("Settings not loaded.");
    return aiPanelStore.getState().updateSettings(settingsUpdate(formRef.current, stored));
  };

  // A quiet load shows no message, whatever happens.
  const loadModels = async (provider: string, quiet: boolean) => {
    if (formRef.current === null) return;
    if (!canLoadModels(formRef.current, aiPanelStore.getState().status, provider)) {
      if (!quiet) setMessage("Enter an OpenAI-compatible base URL first (include /v1).");
      return;
    }
    setLoadingModels(provider);
    try {
      // The backend lists the self-hosted models at the base URL it has stored.
      if (provider === COMPATIBLE_PROVIDER) await writeSettings();
      const models = await aiProviderListModels(provider);
      change((current) => ({ ...current, knownModels: { ...current.knownModels, [provider]: models } }));
      await reloadStatus();
      change((current) => applyModelList(current, provider, models));
      if (!quiet) setMessage(`${provider}: loaded ${models.length} model(s).`);
    } catch (error) {
      if (!quiet) setMessage(messageOf(error) ?? "Could not load models.");
    } finally {
      setLoadingModels(null);
    }
  };

  const chooseProvider = (provider: string) => {
    const known = formRef.current?.knownModels[provider] ?? [];
    change((current) => withProvider(current, provider));
    if (isKeyProvider(provider) && hasStoredKey(aiPanelStore.getState().status, provider) && known.length === 0) {
      void loadModels(provider, true);
    }
  };

  // Tests the stored key (not the typed one) and makes the provider the default.
  const testKey = async (provider: string) => {
    try {
      const result = await aiProviderTest(provider);
      change((current) => applyTestResult(current, provider, result, "make-default"));
      await reloadStatus();
      setMessage(`${provider} OK — ${result.models.length} model(s) loaded.`);
    } catch (error) {
      setMessage(messageOf(error) ?? "Test failed.");
    }
  };

  const clearKey = async (provider: string) => {
    try {
      await aiProviderClearKey(provider);
      await aiPanelStore.getState().refresh();
      setMessage(`${provider} key removed.`);
    } catch (error) {
      setMessage(messageOf(error) ?? "Could not clear key.");
    }
  };

  const testConnection = async () => {
    try {
      await writeSettings();
      const result = await aiProviderTest(COMPATIBLE_PROVIDER);
      change((current) => applyTestResult(current, COMPATIBLE_PROVIDER, result, "make-default"));
      await reloadStatus();
      setMessage(`Self-hosted connection OK — ${result.models.length} model(s).`);
    } catch (error) {
      setMessage(messageOf(error) ?? "Test failed.");
    }
  };

  const clearToken = async () => {
    try {
      await aiProviderClearKey(COMPATIBLE_PROVIDER);
      markTokenStored(false);
      await aiPanelStore.getState().refresh();
      setMessage("Self-hosted token removed.");
    } catch (error) {
      setMessage(messageOf(error) ?? "Could not clear token.");
    }
  };

  // Writes the settings, then stores and tests every typed key in turn. A failure stops there:
  // later keys stay typed and unsaved.
  const save = async () => {
    setMessage(null);
    let done = "Harbrek AI settings saved.";
    try {
      const saved = await writeSettings();
      change((current) => formFromSettings(saved, current));
      for (const { provider, key } of keysToSave(formRef.current!)) {
        await aiProviderSetKey(provider, key);
        if (provider === COMPATIBLE_PROVIDER) markTokenStored(true);
        change((current) => ({ ...current, typedKeys: { ...current.typedKeys, [provider]: "" } }));
        const result = await aiProviderTest(provider);
        change((current) =>
          applyTestResult(current, provider, result, current.defaultProvider === provider ? "make-default" : "keep-default"),
        );
        await reloadStatus();
        done = `${provider} key saved — ${result.models.length} model(s) available.`;
      }
      setMessage(done);
    } catch (error) {
      const text = messageOf(error) ?? "Could not save AI settings.";
      setMessage(text);
      throw new Error(text);
    }
  };

  useImperativeHandle(ref, () => ({ save }));

  if (form === null) {
    if (storeError === null) return <p className="form-hint">Loading Harbrek AI settings…</p>;
    return (
      <div className="ai-settings-unloaded">
        <p className="form-error" role="alert">
          {storeError}
        </p>
        <Button variant="secondary" size="small" onClick={() => void aiPanelStore.getState().refresh()}>
          Try again
        </Button>
      </div>
    );
  }

  const edit = (values: Partial<AiForm>) => change((current) => ({ ...current, ...values }));
  const typeKey = (provider: string, key: string) =>
    change((current) => ({ ...current, typedKeys: { ...current.typedKeys, [provider]: key } }));
  const defaultModels = form.knownModels[form.defaultProvider] ?? [];
  const compatibleModels = form.knownModels[COMPATIBLE_PROVIDER] ?? [];
  const hasBaseUrl = form.openaiCompatibleBaseUrl.trim() !== "";
  const overrides = overrideOptions(form);

  return (
    <div className="ai-settings">
      <div className="settings-toggle-group">
        <Toggle
          title="Enable Harbrek AI"
          hint="Turn off anytime — terminal stays fully usable"
          checked={form.enabled}
          onChange={(enabled) => edit({ enabled })}
        />
      </div>
      <div className="settings-fields is-two-col">
        <Field label="Provider">
          <select className="filter-select" value={form.defaultProvider} onChange={(event) => chooseProvider(event.target.value)}>
            {providerOptions(status).map((provider) => (
              <option key={provider.id} value={provider.id}>
                {provider.label}
              </option>
            ))}
          </select>
        </Field>
        <div className="ai-settings-model-row">
          <Field label="Model">
            <select
              className="filter-select"
              value={form.defaultModel}
              disabled={defaultModels.length === 0}
              onChange={(event) => edit({ defaultModel: event.target.value })}
            >
              {defaultModels.length === 0 ? (
                <option value={form.defaultModel}>Test provider to load models</option>
              ) : (
                defaultModels.map((model) => (
                  <option key={model} value={model}>
                    {model}
                  </option>
                ))
              )}
            </select>
          </Field>
          <Button
            variant="secondary"
            size="small"
            disabled={loadingModels !== null || !(isKeyProvider(form.defaultProvider) && hasStoredKey(status, form.defaultProvider))}
            onClick={() => void loadModels(form.defaultProvider, false)}
          >
            {loadingModels === form.defaultProvider ? "…" : "Refresh"}
          </Button>
        </div>
      </div>
      <div className="ai-provider-keys">
        {KEY_PROVIDERS.map((provider) => {
          const stored = hasStoredKey(status, provider);
          return (
            <div key={provider} className="ai-provider-key-card">
              <div className="ai-provider-key-head">
                <strong>{provider}</strong>
                <span className={cn("ai-key-pill", stored && "is-saved")}>{stored ? "Key saved" : "No key"}</span>
              </div>
              <input
                className="text-input"
                type="password"
                placeholder="Paste API key"
                autoComplete="off"
                value={form.typedKeys[provider] ?? ""}
                onChange={(event) => typeKey(provider, event.target.value)}
              />
              <div className="ai-provider-key-actions">
                <Button variant="secondary" size="small" onClick={() => void testKey(provider)}>
                  Test
                </Button>
                <Button variant="ghost" size="small" className="px-2.5" onClick={() => void clearKey(provider)}>
                  Clear
                </Button>
              </div>
            </div>
          );
        })}
      </div>
      <details className="settings-advanced">
        <summary>Advanced AI settings</summary>
        <div className="settings-advanced-body ai-settings-advanced">
          <div className="settings-toggle-group">
            <Toggle
              title="Preview context before send"
              checked={form.previewContext}
              onChange={(previewContext) => edit({ previewContext })}
            />
            <Toggle
              title="Local-only mode (self-hosted / echo)"
              checked={form.localOnly}
              onChange={(localOnly) => edit({ localOnly })}
            />
            <Toggle
              title="Include host notes in context"
              checked={form.includeHostNotes}
              onChange={(includeHostNotes) => edit({ includeHostNotes })}
            />
          </div>
          <div className="settings-fields is-two-col">
            <Field label="Context character budget">
              <input
                className="text-input"
                type="number"
                min={MIN_CONTEXT_BUDGET}
                step={1000}
                value={form.contextCharBudget}
                onChange={(event) => edit({ contextCharBudget: budgetFrom(event.target.value) })}
              />
            </Field>
            {OVERRIDE_MODES.map((mode) => (
              <Field key={mode.id} label={`${mode.label} model override`}>
                <select
                  className="filter-select"
                  value={form.modeModels[mode.id] ?? ""}
                  onChange={(event) => {
                    const { [mode.id]: _dropped, ...others } = form.modeModels;
                    const chosen = event.target.value;
                    edit({ modeModels: chosen === "" ? others : { ...others, [mode.id]: chosen } });
                  }}
                >
                  <option value="">Default ({form.defaultModel === "" ? "from provider" : form.defaultModel})</option>
                  {overrides.map((model) => (
                    <option key={model} value={model}>
                      {model}
                    </option>
                  ))}
                </select>
              </Field>
            ))}
          </div>
          <div className="settings-subsection ai-self-hosted">
            <h4 className="settings-section-title">Self-hosted (OpenAI-compatible)</h4>
            <div className="settings-fields is-two-col">
              <Field label="Base URL" wide>
                <input
                  className="text-input"
                  placeholder={BASE_URL_EXAMPLE}
                  value={form.openaiCompatibleBaseUrl}
                  onChange={(event) => edit({ openaiCompatibleBaseUrl: event.target.value })}
                />
              </Field>
              <div className="ai-settings-model-row">
                <Field label="Model">
                  <select
                    className="filter-select"
                    value={form.openaiCompatibleModel}
                    disabled={compatibleModels.length === 0 && form.openaiCompatibleModel === ""}
                    onChange={(event) => edit({ openaiCompatibleModel: event.target.value })}
                  >
                    {compatibleModels.length === 0 ? (
                      <option value={form.openaiCompatibleModel}>
                        {form.openaiCompatibleModel === "" ? "Enter model or refresh" : form.openaiCompatibleModel}
                      </option>
                    ) : (
                      compatibleModels.map((model) => (
                        <option key={model} value={model}>
                          {model}
                        </option>
                      ))
                    )}
                  </select>
                </Field>
                <Button
                  variant="secondary"
                  size="small"
                  disabled={!hasBaseUrl || loadingModels !== null}
                  onClick={() => void loadModels(COMPATIBLE_PROVIDER, false)}
                >
                  Refresh
                </Button>
              </div>
              <Field label="Bearer token (optional)">
                <input
                  className="text-input"
                  type="password"
                  autoComplete="off"
                  placeholder={
                    tokenStored || hasStoredKey(status, COMPATIBLE_PROVIDER) ? "Token saved (enter to replace)" : "Optional auth token"
                  }
                  value={form.typedKeys[COMPATIBLE_PROVIDER] ?? ""}
                  onChange={(event) => typeKey(COMPATIBLE_PROVIDER, event.target.value)}
                />
              </Field>
            </div>
            <div className="ai-settings-actions">
              <Button variant="secondary" size="small" disabled={!hasBaseUrl} onClick={() => void testConnection()}>
                Test connection
              </Button>
              <Button variant="ghost" size="small" className="px-2.5" onClick={() => void clearToken()}>
                Clear token
              </Button>
            </div>
          </div>
          <AgentRuntimesSection />
          <McpSettingsSection />
          <AuditLogSection />
        </div>
      </details>
      {message !== null && (
        <p className="settings-inline-message" role="status">
          {message}
        </p>
      )}
    </div>
  );
}
