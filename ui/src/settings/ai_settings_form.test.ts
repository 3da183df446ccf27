// The "Harbrek AI" page's rules: start values, the update it writes, model choices after loads and
// tests, the override options and the keys Save stores.
import { describe, expect, it } from "vitest";
import type { AiSettings, AiStatus } from "../bridge";
import {
  type AiForm,
  EMPTY_FORM,
  applyModelList,
  applyTestResult,
  budgetFrom,
  canLoadModels,
  chooseModel,
  formFromSettings,
  keysToSave,
  overrideOptions,
  providerOptions,
  settingsUpdate,
  withProvider,
  withStatusModels,
} from "./ai_settings_form";

const stored: AiSettings = {
  id: "default",
  enabled: true,
  defaultProvider: "openai",
  defaultModel: "gpt-4o",
  localOnly: false,
  previewContext: true,
  redactionMode: "strict",
  config: {
    providerModels: { openai: ["gpt-4o"] },
    includeHostNotes: true,
    contextCharBudget: 24000,
    modeModels: { plan: "gpt-4o" },
    openaiCompatibleBaseUrl: "http://127.0.0.1:11434/v1",
    openaiCompatibleModel: "llama3",
    autoContinueAfterPlan: true,
  },
  updatedAt: 1,
};

const form = (values: Partial<AiForm>): AiForm => ({ ...EMPTY_FORM, ...values });

const status = (providersWithKeys: string[], providers: AiStatus["providers"] = []): AiStatus => ({
  enabled: true,
  localOnly: false,
  providers,
  providersWithKeys,
});

describe("the Harbrek AI settings form", () => {
  it("starts from the stored values, taking the start values for what is missing", () => {
    const partial = { ...stored, defaultProvider: null, defaultModel: null, config: {} } as unknown as AiSettings;
    expect(formFromSettings(partial)).toEqual({ ...EMPTY_FORM, enabled: true, previewContext: true });
    const full = formFromSettings(stored, { knownModels: { echo: ["echo"] }, typedKeys: { gemini: "g-1" } });
    expect(full).toMatchObject({
      defaultProvider: "openai",
      defaultModel: "gpt-4o",
      includeHostNotes: true,
      contextCharBudget: 24000,
      modeModels: { plan: "gpt-4o" },
      openaiCompatibleModel: "llama3",
      knownModels: { echo: ["echo"] },
      typedKeys: { gemini: "g-1" },
    });
  });

  it("writes the budget at least 4000 and 16000 for a field that is not a number", () => {
    const cases: [string, number][] = [
      ["1000", 4000],
      ["4000", 4000],
      ["20000", 20000],
      ["", 16000],
      ["  ", 16000],
      ["abc", 16000],
      ["0", 4000],
    ];
    for (const [typed, sent] of cases) {
      expect(settingsUpdate(form({ contextCharBudget: budgetFrom(typed) }), stored).contextCharBudget, JSON.stringify(typed)).toBe(sent);
    }
    expect(settingsUpdate(form({ contextCharBudget: Number.NaN }), stored).contextCharBudget).toBe(16000);
  });

  it("sends trimmed texts or null, only the overrides that name a model, and the stored redaction mode", () => {
    const update = settingsUpdate(
      form({
        defaultProvider: "",
        defaultModel: "  ",
        modeModels: { ask: "", analyze: "  ", plan: "gpt-4o", fix: "o4-mini" },
        openaiCompatibleBaseUrl: " http://127.0.0.1:8080/v1 ",
        openaiCompatibleModel: "",
      }),
      stored,
    );
    expect(update).toEqual({
      enabled: false,
      defaultProvider: null,
      defaultModel: null,
      localOnly: false,
      previewContext: true,
      redactionMode: "strict",
      includeHostNotes: false,
      contextCharBudget: 16000,
      modeModels: { plan: "gpt-4o", fix: "o4-mini" },
      openaiCompatibleBaseUrl: "http://127.0.0.1:8080/v1",
      openaiCompatibleModel: null,
    });
    expect(settingsUpdate(form({ defaultModel: " gpt-4o " }), stored).defaultModel).toBe("gpt-4o");
  });

  it("chooses the wanted model, else the second candidate, else the first listed, else nothing", () => {
    const cases: [string[], string | null, string | null, string][] = [
      [["a", "b", "c"], "b", "c", "b"],
      [["a", "b", "c"], "x", "c", "c"],
      [["a", "b", "c"], "x", "y", "a"],
      [["a", "b"], null, null, "a"],
      [[], "a", "b", ""],
    ];
    for (const [list, wanted, second, chosen] of cases) expect(chooseModel(list, wanted, second), `${wanted}/${second}`).toBe(chosen);
  });

  it("a key card's test makes its provider the default even when another was chosen", () => {
    const before = form({ defaultProvider: "echo", defaultModel: "echo", knownModels: { echo: ["echo"] } });
    const tested = applyTestResult(before, "openai", { ok: true, models: ["gpt-4o", "gpt-4o-mini"], defaultModel: "gpt-4o-mini" }, "make-default");
    expect(tested).toMatchObject({
      defaultProvider: "openai",
      defaultModel: "gpt-4o-mini",
      knownModels: { echo: ["echo"], openai: ["gpt-4o", "gpt-4o-mini"] },
    });
  });

  it("a key saved for another provider leaves the default alone; for the default one its model is chosen again", () => {
    const before = form({ defaultProvider: "openai", defaultModel: "gpt-4o", knownModels: { openai: ["gpt-4o"] } });
    const other = applyTestResult(before, "gemini", { ok: true, models: ["gemini-1.5-pro"], defaultModel: "gemini-1.5-pro" }, "keep-default");
    expect(other).toMatchObject({ defaultProvider: "openai", defaultModel: "gpt-4o" });
    expect(other.knownModels.gemini).toEqual(["gemini-1.5-pro"]);
    const same = applyTestResult(before, "openai", { ok: true, models: ["gpt-4o-mini", "o4-mini"], defaultModel: "o4-mini" }, "keep-default");
    expect(same).toMatchObject({ defaultProvider: "openai", defaultModel: "o4-mini" });
  });

  it("a self-hosted test chooses the self-hosted model and, made the default, the default model", () => {
    const before = form({ defaultProvider: "echo", defaultModel: "echo", openaiCompatibleModel: "qwen" });
    const result = { ok: true as const, models: ["llama3", "qwen"], defaultModel: "llama3" };
    expect(applyTestResult(before, "openai_compatible", result, "keep-default")).toMatchObject({
      defaultProvider: "echo",
      defaultModel: "echo",
      openaiCompatibleModel: "qwen",
    });
    expect(applyTestResult(before, "openai_compatible", result, "make-default")).toMatchObject({
      defaultProvider: "openai_compatible",
      defaultModel: "llama3",
      openaiCompatibleModel: "qwen",
    });
    expect(applyTestResult(form({ openaiCompatibleModel: "gone" }), "openai_compatible", result, "keep-default").openaiCompatibleModel).toBe(
      "llama3",
    );
  });

  it("a loaded list re-chooses the self-hosted model and the default provider's model only", () => {
    const before = form({ defaultProvider: "openai", defaultModel: "gpt-4-turbo", openaiCompatibleModel: "local" });
    expect(applyModelList(before, "openai", ["gpt-4o", "gpt-4o-mini"])).toMatchObject({ defaultModel: "gpt-4o", openaiCompatibleModel: "local" });
    expect(applyModelList(before, "openai_compatible", ["llama3"])).toMatchObject({ defaultModel: "gpt-4-turbo", openaiCompatibleModel: "llama3" });
    expect(applyModelList(before, "gemini", ["gemini-2.0-flash"]).defaultModel).toBe("gpt-4-turbo");
  });

  it("choosing a provider takes its first known model, or none", () => {
    const before = form({ defaultProvider: "echo", defaultModel: "echo", knownModels: { openai: ["gpt-4o", "o4-mini"] } });
    expect(withProvider(before, "openai")).toMatchObject({ defaultProvider: "openai", defaultModel: "gpt-4o" });
    expect(withProvider(before, "gemini")).toMatchObject({ defaultProvider: "gemini", defaultModel: "" });
  });

  it("merges the status's non-empty model lists and offers its providers, else the built-in list", () => {
    const listed = status([], [
      { id: "openai", label: "OpenAI", needsApiKey: true, defaultModel: "gpt-4o-mini", models: ["gpt-4o-mini"] },
      { id: "gemini", label: "Google Gemini", needsApiKey: true, defaultModel: "gemini-2.0-flash", models: [] },
    ]);
    expect(withStatusModels({ openai: ["old"], gemini: ["kept"] }, listed)).toEqual({ openai: ["gpt-4o-mini"], gemini: ["kept"] });
    expect(providerOptions(listed).map((provider) => provider.id)).toEqual(["openai", "gemini"]);
    expect(providerOptions(null).map((provider) => provider.label)).toEqual([
      "OpenAI",
      "Anthropic",
      "OpenRouter",
      "OpenAI-compatible",
      "Google Gemini",
      "Echo (offline)",
    ]);
  });

  it("offers every known, overridden and default model once, in alphabetical order", () => {
    const options = overrideOptions(
      form({
        defaultProvider: "openai",
        defaultModel: "custom-default",
        knownModels: { openai: ["gpt-4o", "Gpt-3"], echo: ["echo"], openai_compatible: ["gpt-4o"] },
        modeModels: { plan: "zeta", fix: "" },
      }),
    );
    expect(options).toEqual(["custom-default", "echo", "Gpt-3", "gpt-4o", "zeta"]);
  });

  it("loads models for a key provider with a stored key, or the self-hosted one with a base URL", () => {
    const keys = status(["gemini"]);
    const cases: [string, Partial<AiForm>, boolean][] = [
      ["gemini", {}, true],
      ["openai", {}, false],
      ["echo", {}, false],
      ["openai_compatible", { openaiCompatibleBaseUrl: "  " }, false],
      ["openai_compatible", { openaiCompatibleBaseUrl: "http://127.0.0.1:11434/v1" }, true],
    ];
    for (const [provider, values, allowed] of cases) expect(canLoadModels(form(values), keys, provider), provider).toBe(allowed);
  });

  it("stores the typed keys trimmed, in the card order with the self-hosted token last", () => {
    const typed = form({ typedKeys: { openai_compatible: " tok ", gemini: " g-1 ", anthropic: "   ", openai: "sk-1" } });
    expect(keysToSave(typed)).toEqual([
      { provider: "openai", key: "sk-1" },
      { provider: "gemini", key: "g-1" },
      { provider: "openai_compatible", key: "tok" },
    ]);
  });
});
