// The "Harbrek AI" settings page's rules: the form's start values, the model choice, the update it
// writes, the override options and what a provider test changes.
import type { AiSettings, AiSettingsUpdate, AiStatus, ProviderInfo, ProviderTestResult } from "../bridge";

export const COMPATIBLE_PROVIDER = "openai_compatible";
// The providers with a key card, in the order of the cards.
export const KEY_PROVIDERS: readonly string[] = ["openai", "anthropic", "openrouter", "gemini"];
// Save stores typed keys in this order; the self-hosted token comes last.
export const SAVED_KEY_ORDER: readonly string[] = [...KEY_PROVIDERS, COMPATIBLE_PROVIDER];

export const DEFAULT_CONTEXT_BUDGET = 16000;
export const MIN_CONTEXT_BUDGET = 4000;

// The provider list offered while the status has none.
export const BUILT_IN_PROVIDERS: readonly ProviderInfo[] = [
  { id: "openai", label: "OpenAI", needsApiKey: true, defaultModel: "gpt-4o-mini", models: [] },
  { id: "anthropic", label: "Anthropic", needsApiKey: true, defaultModel: "claude-3-5-haiku-latest", models: [] },
  { id: "openrouter", label: "OpenRouter", needsApiKey: true, defaultModel: "openai/gpt-4o-mini", models: [] },
  { id: COMPATIBLE_PROVIDER, label: "OpenAI-compatible", needsApiKey: false, defaultModel: "local", models: [] },
  { id: "gemini", label: "Google Gemini", needsApiKey: true, defaultModel: "gemini-2.0-flash", models: [] },
  { id: "echo", label: "Echo (offline)", needsApiKey: false, defaultModel: "echo", models: ["echo"] },
];

// The modes a model override can be set for, with their labels.
export const OVERRIDE_MODES: readonly { id: string; label: string }[] = [
  { id: "ask", label: "Chat" },
  { id: "analyze", label: "Diagnose" },
  { id: "plan", label: "Plan" },
  { id: "fix", label: "Agent" },
];

export type ModelLists = Record<string, string[]>;

export interface AiForm {
  enabled: boolean;
  defaultProvider: string;
  defaultModel: string;
  localOnly: boolean;
  previewContext: boolean;
  includeHostNotes: boolean;
  contextCharBudget: number;
  modeModels: Record<string, string>;
  openaiCompatibleBaseUrl: string;
  openaiCompatibleModel: string;
  // Provider id to the models known for it.
  knownModels: ModelLists;
  // Provider id to the key typed and not yet saved.
  typedKeys: Record<string, string>;
}

export const EMPTY_FORM: Readonly<AiForm> = Object.freeze({
  enabled: false,
  defaultProvider: "echo",
  defaultModel: "",
  localOnly: false,
  previewContext: true,
  includeHostNotes: false,
  contextCharBudget: DEFAULT_CONTEXT_BUDGET,
  modeModels: {},
  openaiCompatibleBaseUrl: "",
  openaiCompatibleModel: "",
  knownModels: {},
  typedKeys: {},
});

// The stored settings' values in the form; the known models and typed keys stay as they are.
// Missing values take the start values.
export function formFromSettings(settings: AiSettings, kept: Pick<AiForm, "knownModels" | "typedKeys"> = EMPTY_FORM): AiForm {
  const config: Partial<AiSettings["config"]> = settings.config ?? {};
  return {
    enabled: settings.enabled ?? EMPTY_FORM.enabled,
    defaultProvider: settings.defaultProvider ?? EMPTY_FORM.defaultProvider,
    defaultModel: settings.defaultModel ?? EMPTY_FORM.defaultModel,
    localOnly: settings.localOnly ?? EMPTY_FORM.localOnly,
    previewContext: settings.previewContext ?? EMPTY_FORM.previewContext,
    includeHostNotes: config.includeHostNotes ?? EMPTY_FORM.includeHostNotes,
    contextCharBudget: config.contextCharBudget ?? EMPTY_FORM.contextCharBudget,
    modeModels: { ...(config.modeModels ?? {}) },
    openaiCompatibleBaseUrl: config.openaiCompatibleBaseUrl ?? EMPTY_FORM.openaiCompatibleBaseUrl,
    openaiCompatibleModel: config.openaiCompatibleModel ?? EMPTY_FORM.openaiCompatibleModel,
    knownModels: kept.knownModels,
    typedKeys: kept.typedKeys,
  };
}

// The status's non-empty model lists replace the known ones of those providers.
export function withStatusModels(known: ModelLists, status: AiStatus | null): ModelLists {
  const merged = { ...known };
  for (const provider of status?.providers ?? []) {
    if (provider.models.length > 0) merged[provider.id] = [...provider.models];
  }
  return merged;
}

// The wanted model when the list has it, else the second candidate when listed, else the list's
// first entry, else nothing.
export function chooseModel(list: readonly string[], wanted: string | null | undefined, second?: string | null): string {
  if (wanted != null && list.includes(wanted)) return wanted;
  if (second != null && list.includes(second)) return second;
  return list[0] ?? "";
}

export function providerOptions(status: AiStatus | null): readonly ProviderInfo[] {
  return status !== null && status.providers.length > 0 ? status.providers : BUILT_IN_PROVIDERS;
}

export function isKeyProvider(provider: string): boolean {
  return KEY_PROVIDERS.includes(provider);
}

export function hasStoredKey(status: AiStatus | null, provider: string): boolean {
  return status?.providersWithKeys.includes(provider) ?? false;
}

// The budget field's value: what was typed, or the default when it is not a number.
export function budgetFrom(typed: string): number {
  const value = Number(typed);
  return typed.trim() === "" || !Number.isFinite(value) ? DEFAULT_CONTEXT_BUDGET : value;
}

function trimmedOrNull(text: string): string | null {
  const trimmed = text.trim();
  return trimmed === "" ? null : trimmed;
}

// What the form writes; the redaction mode is the stored one.
export function settingsUpdate(form: AiForm, stored: AiSettings): AiSettingsUpdate {
  const budget = Number.isFinite(form.contextCharBudget) ? form.contextCharBudget : DEFAULT_CONTEXT_BUDGET;
  const modeModels: Record<string, string> = {};
  for (const [mode, model] of Object.entries(form.modeModels)) {
    if (model.trim() !== "") modeModels[mode] = model;
  }
  return {
    enabled: form.enabled,
    defaultProvider: form.defaultProvider === "" ? null : form.defaultProvider,
    defaultModel: trimmedOrNull(form.defaultModel),
    localOnly: form.localOnly,
    previewContext: form.previewContext,
    redactionMode: stored.redactionMode,
    includeHostNotes: form.includeHostNotes,
    contextCharBudget: Math.max(budget, MIN_CONTEXT_BUDGET),
    modeModels,
    openaiCompatibleBaseUrl: trimmedOrNull(form.openaiCompatibleBaseUrl),
    openaiCompatibleModel: trimmedOrNull(form.openaiCompatibleModel),
  };
}

// The options of a model override select after its "Default (…)" entry: every model the form
// knows of, once each, in the locale's alphabetical order.
export function overrideOptions(form: AiForm): string[] {
  const all = new Set<string>();
  for (const models of Object.values(form.knownModels)) for (const model of models) all.add(model);
  for (const model of form.knownModels[form.defaultProvider] ?? []) all.add(model);
  for (const model of Object.values(form.modeModels)) all.add(model);
  all.add(form.defaultModel);
  all.delete("");
  return [...all].sort((a, b) => a.localeCompare(b));
}

export type MakeDefault = "make-default" | "keep-default";

// A passed test: its models become the provider's known models and the affected model choices are
// made again from them. Made the default, the provider also becomes the default provider.
export function applyTestResult(form: AiForm, provider: string, result: ProviderTestResult, makeDefault: MakeDefault): AiForm {
  const next: AiForm = { ...form, knownModels: { ...form.knownModels, [provider]: [...result.models] } };
  if (provider === COMPATIBLE_PROVIDER) {
    next.openaiCompatibleModel = chooseModel(result.models, form.openaiCompatibleModel, result.defaultModel);
  }
  if (makeDefault === "make-default" || form.defaultProvider === provider) {
    next.defaultProvider = provider;
    next.defaultModel = chooseModel(result.models, form.defaultModel, result.defaultModel);
  }
  return next;
}

// A loaded model list: the provider's known models, and the model choices that depend on it.
export function applyModelList(form: AiForm, provider: string, models: readonly string[]): AiForm {
  const next: AiForm = { ...form, knownModels: { ...form.knownModels, [provider]: [...models] } };
  if (provider === COMPATIBLE_PROVIDER) next.openaiCompatibleModel = chooseModel(models, form.openaiCompatibleModel);
  if (provider === form.defaultProvider) next.defaultModel = chooseModel(models, form.defaultModel);
  return next;
}

// Choosing a provider in the "Provider" select.
export function withProvider(form: AiForm, provider: string): AiForm {
  return { ...form, defaultProvider: provider, defaultModel: form.knownModels[provider]?.[0] ?? "" };
}

// Whether models of the provider can be loaded: a key provider needs its key stored, the
// self-hosted one a base URL.
export function canLoadModels(form: AiForm, status: AiStatus | null, provider: string): boolean {
  if (provider === COMPATIBLE_PROVIDER) return form.openaiCompatibleBaseUrl.trim() !== "";
  return isKeyProvider(provider) && hasStoredKey(status, provider);
}

// The typed keys that Save stores, in its order, trimmed.
export function keysToSave(form: AiForm): { provider: string; key: string }[] {
  return SAVED_KEY_ORDER.map((provider) => ({ provider, key: (form.typedKeys[provider] ?? "").trim() })).filter(
    (entry) => entry.key !== "",
  );
}
