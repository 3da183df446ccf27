// The deploy wizard ("Link project" / "Edit deploy profile"): links a local project folder to a
// saved host as a deploy profile, or edits one. It only stores the profile; nothing is copied until
// a plan is approved in the deploy panel.
import { type FormEvent, type ReactNode, useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { type DeployProfile, type DeployRecipe, deployProfilesCreate, deployProfilesUpdate, deployRecipesList } from "../bridge";
import { dialogOpen } from "../bridge/plugins";
import { AppDialog } from "../components/app_dialog";
import { Button } from "../components/button";
import { FormError } from "../components/form_error";
import { cn } from "../lib/class_names";
import { hostStore } from "../stores/host_store";
import { messageOf } from "../stores/settings_store";
import { snippetStore } from "../stores/snippet_store";
import {
  type DeployForm,
  ENVIRONMENT_OPTIONS,
  SYNC_OPTIONS,
  applyRecipe,
  atomicTargetPath,
  buildSectionStartsExpanded,
  changeHost,
  emptyForm,
  excludesFromText,
  excludesToText,
  formFromProfile,
  hostById,
  hostOptionLabel,
  missingRequiredError,
  newProfileForm,
  publicAddress,
  selectRelease,
  setNginxEnabled,
  showsSnippetBox,
  snippetCommand,
  snippetDescription,
  toProfileInput,
} from "./wizard_logic";
import "./deploy_wizard.css";

interface DeployWizardProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  // The profile to edit; null links a new project.
  profile: DeployProfile | null;
  // The host a new link starts with; else the first saved host.
  presetHostId: string | null;
  onSaved(profile: DeployProfile): void;
}

export function DeployWizard({ open, onOpenChange, profile, presetHostId, onSaved }: DeployWizardProps) {
  const hosts = useStore(hostStore, (state) => state.hosts);
  const [form, setForm] = useState<DeployForm>(emptyForm);
  const [recipes, setRecipes] = useState<DeployRecipe[]>([]);
  const [recipeId, setRecipeId] = useState("");
  const [snippetName, setSnippetName] = useState("");
  const [saving, setSaving] = useState(false);
  const [savingSnippet, setSavingSnippet] = useState(false);
  const [snippetSaved, setSnippetSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [buildOpen, setBuildOpen] = useState(false);
  const recipeRequest = useRef(0);

  const editing = profile !== null;

  // Closing resets everything; opening (and a change of what it opens on) starts it again.
  useEffect(() => {
    const request = ++recipeRequest.current;
    setRecipeId("");
    setSnippetName("");
    setSaving(false);
    setSavingSnippet(false);
    setSnippetSaved(false);
    setError(null);
    if (!open) {
      setForm(emptyForm());
      setBuildOpen(false);
      return;
    }
    if (profile !== null) {
      const edited = formFromProfile(profile);
      setForm(edited);
      setBuildOpen(buildSectionStartsExpanded(edited));
    } else {
      setForm(newProfileForm(hosts, presetHostId));
      setBuildOpen(false);
    }
    // A failing list leaves no recipe selector.
    setRecipes([]);
    deployRecipesList().then(
      (answer) => {
        if (request === recipeRequest.current) setRecipes(answer);
      },
      () => undefined,
    );
  }, [open, profile, hosts, presetHostId]);

  const edit = (changes: Partial<DeployForm>) => setForm((current) => ({ ...current, ...changes }));
  const chosenHost = hostById(hosts, form.hostId);

  const pickHost = (hostId: string) => {
    const changed = changeHost(form, hostId, hosts);
    setForm(changed.form);
    if (changed.expand) setBuildOpen(true);
  };

  // "Blank" only clears the choice; the form keeps its values.
  const chooseRecipe = (id: string) => {
    setRecipeId(id);
    const recipe = recipes.find((entry) => entry.id === id);
    if (recipe !== undefined) setForm(applyRecipe(form, recipe, chosenHost));
  };

  const browse = async () => {
    try {
      const chosen = await dialogOpen({ directory: true, multiple: false });
      if (typeof chosen === "string") edit({ localPath: chosen });
    } catch (failure) {
      setError(messageOf(failure) ?? String(failure));
    }
  };

  const saveSnippet = async () => {
    setSavingSnippet(true);
    try {
      await snippetStore.getState().create({
        name: snippetName.trim(),
        command: snippetCommand(form),
        description: snippetDescription(form.name),
        tags: ["deploy"],
      });
      setSnippetSaved(true);
    } catch (failure) {
      setError(messageOf(failure) ?? String(failure));
    } finally {
      setSavingSnippet(false);
    }
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    setError(null);
    setSaving(true);
    try {
      const input = toProfileInput(form);
      const missing = missingRequiredError(input);
      if (missing !== null) {
        setError(missing);
        return;
      }
      const saved = profile === null ? await deployProfilesCreate(input) : await deployProfilesUpdate(profile.id, input);
      onSaved(saved);
    } catch (failure) {
      setError(messageOf(failure) ?? String(failure));
    } finally {
      setSaving(false);
    }
  };

  const gitPush = form.syncStrategy === "git_push";
  const atomic = form.releaseStrategy === "atomic";
  const chosenRecipe = recipes.find((entry) => entry.id === recipeId);
  const text = (value: string | null) => value ?? "";
  const nullable = (value: string) => (value === "" ? null : value);

  return (
    <AppDialog
      open={open}
      onOpenChange={onOpenChange}
      title={editing ? "Edit deploy profile" : "Link project"}
      description={
        editing ? "Update where this project is copied and how it restarts." : "Choose a folder and a host. Nothing is copied until you approve the plan."
      }
      className="deploy-wizard-dialog"
    >
      <form className="deploy-wizard" onSubmit={(event) => void submit(event)}>
        <div className="deploy-wizard-body">
          <div className="deploy-wizard-grid">
            <Field label="Name">
              <input className="app-input" required placeholder="api-prod" value={form.name} onChange={(event) => edit({ name: event.target.value })} />
            </Field>
            <Field label="Environment">
              <select
                className="text-input"
                value={form.environment}
                onChange={(event) => edit({ environment: event.target.value as DeployForm["environment"] })}
              >
                {ENVIRONMENT_OPTIONS.map((option) => (
                  <option key={option.value} value={option.value}>
                    {option.label}
                  </option>
                ))}
              </select>
            </Field>
            <Field label="Host">
              <select className="text-input" required value={form.hostId} onChange={(event) => pickHost(event.target.value)}>
                <option value="" disabled>
                  Select a host
                </option>
                {hosts.map((host) => (
                  <option key={host.id} value={host.id}>
                    {hostOptionLabel(host)}
                  </option>
                ))}
              </select>
            </Field>
            <Field label="How to copy">
              <select
                className="text-input"
                value={form.syncStrategy}
                onChange={(event) => edit({ syncStrategy: event.target.value as DeployForm["syncStrategy"] })}
              >
                {SYNC_OPTIONS.map((option) => (
                  <option key={option.value} value={option.value}>
                    {option.label}
                  </option>
                ))}
              </select>
            </Field>
            <Field label="Local folder" wide group>
              <div className="deploy-wizard-browse">
                <input
                  className="app-input"
                  required
                  aria-label="Local folder"
                  placeholder="/home/you/projects/api"
                  value={form.localPath}
                  onChange={(event) => edit({ localPath: event.target.value })}
                />
                <Button variant="secondary" onClick={() => void browse()}>
                  Browse
                </Button>
              </div>
            </Field>
            <Field label="Remote folder" wide>
              <input className="app-input" required placeholder="/srv/api" value={form.remotePath} onChange={(event) => edit({ remotePath: event.target.value })} />
            </Field>
            {gitPush && (
              <>
                <Field label="Bare repo URL" wide hint="Harbrek pushes the branch here. The server hook updates the live folder.">
                  <input
                    className="app-input"
                    required
                    placeholder="ssh://deploy@server.example.com/var/repo/my-app.git"
                    value={text(form.bareRepoUrl)}
                    onChange={(event) => edit({ bareRepoUrl: nullable(event.target.value) })}
                  />
                </Field>
                <Field label="Hook path (optional)" wide>
                  <input
                    className="app-input"
                    placeholder="/var/repo/my-app.git/hooks/post-receive"
                    value={text(form.hookInstallPath)}
                    onChange={(event) => edit({ hookInstallPath: nullable(event.target.value) })}
                  />
                </Field>
              </>
            )}
          </div>

          {!gitPush && (
            <div className="deploy-release-section" role="group" aria-label="Release strategy">
              <span className="deploy-wizard-label">Release strategy</span>
              <div className="deploy-release-cards">
                <button
                  type="button"
                  className={cn("deploy-release-card", !atomic && "is-selected")}
                  aria-pressed={!atomic}
                  onClick={() => setForm(selectRelease(form, "direct"))}
                >
                  <strong>Direct</strong>
                  <span>Writes files straight into the remote folder. Simplest. A failed transfer can leave the folder half-updated. Fine for dev/testing.</span>
                </button>
                <button
                  type="button"
                  className={cn("deploy-release-card", atomic && "is-selected")}
                  aria-pressed={atomic}
                  onClick={() => setForm(selectRelease(form, "atomic"))}
                >
                  <strong>
                    Atomic <span className="deploy-release-badge">recommended</span>
                  </strong>
                  <span>
                    Zero-downtime. Uploads to <code>releases/&lt;id&gt;</code> then flips a <code>current</code> symlink in one step. A failed health check
                    auto-rolls back. Instant rollback.
                  </span>
                </button>
              </div>
              {atomic && (
                <p className="deploy-release-atomic-note">
                  Atomic target: <code>{atomicTargetPath(form.remotePath)}</code>
                </p>
              )}
              {atomic && (
                <div className={cn("deploy-nginx-setup", form.nginxEnabled && "is-enabled")}>
                  <label className="deploy-nginx-toggle">
                    <input type="checkbox" checked={form.nginxEnabled} onChange={(event) => setForm(setNginxEnabled(form, event.target.checked, chosenHost))} />
                    <span>
                      <strong>Configure Nginx route automatically</strong>
                      <span>Creates a separate Harbrek-owned config, validates it, then safely reloads Nginx. Existing site files are never edited.</span>
                    </span>
                  </label>
                  {form.nginxEnabled && (
                    <>
                      <div className="deploy-nginx-fields">
                        <Field label="Server name or IP">
                          <input
                            className="app-input"
                            required
                            placeholder="example.com or 203.0.113.10"
                            value={text(form.nginxServerName)}
                            onChange={(event) => edit({ nginxServerName: nullable(event.target.value) })}
                          />
                        </Field>
                        <Field label="Public URL path">
                          <input
                            className="app-input"
                            required
                            placeholder="/my-site/"
                            value={text(form.nginxRoute)}
                            onChange={(event) => edit({ nginxRoute: nullable(event.target.value) })}
                          />
                        </Field>
                      </div>
                      <p className="deploy-nginx-preview">
                        Public address: <code>{publicAddress(form, chosenHost)}</code>
                      </p>
                      <p className="field-hint">Requires root SSH or passwordless sudo. The Nginx step is shown separately for approval in every deploy plan.</p>
                    </>
                  )}
                </div>
              )}
            </div>
          )}

          <div className="deploy-wizard-grid">
            <Field
              label="Health check URL"
              optional
              wide
              hint="Checked after deploy. With Atomic, a failing check auto-reverts to the previous release. Leave blank to skip."
            >
              <input
                className="app-input"
                placeholder="http://server.example.com/health"
                value={text(form.healthCheckUrl)}
                onChange={(event) => edit({ healthCheckUrl: nullable(event.target.value) })}
              />
            </Field>
          </div>

          <section className={cn("deploy-wizard-section", buildOpen && "is-open")}>
            <button type="button" className="deploy-wizard-section-toggle" aria-expanded={buildOpen} onClick={() => setBuildOpen(!buildOpen)}>
              <span>Build &amp; restart commands</span>
              <span className="deploy-wizard-optional">optional</span>
            </button>
            {buildOpen && (
              <div className="deploy-wizard-grid">
                {!editing && recipes.length > 0 && (
                  <Field label="Start from a recipe" wide hint={chosenRecipe?.summary}>
                    <select className="text-input" value={recipeId} onChange={(event) => chooseRecipe(event.target.value)}>
                      <option value="">Blank</option>
                      {recipes.map((recipe) => (
                        <option key={recipe.id} value={recipe.id}>
                          {recipe.name}
                        </option>
                      ))}
                    </select>
                  </Field>
                )}
                <Field label="Branch">
                  <input className="app-input" value={form.branch} onChange={(event) => edit({ branch: event.target.value })} />
                </Field>
                <Field label="Local build command">
                  <input
                    className="app-input"
                    placeholder="npm run build"
                    value={text(form.buildCommand)}
                    onChange={(event) => edit({ buildCommand: nullable(event.target.value) })}
                  />
                </Field>
                <Field
                  label="Artifact path"
                  wide
                  hint={
                    <>
                      Subfolder inside Local path that contains the build output (e.g. <code>dist/</code>). Leave blank if Local path already points at the
                      final files.
                    </>
                  }
                >
                  <input
                    className="app-input"
                    placeholder="dist/"
                    value={text(form.artifactPath)}
                    onChange={(event) => edit({ artifactPath: nullable(event.target.value) })}
                  />
                </Field>
                <Field label="Remote build command">
                  <input
                    className="app-input"
                    placeholder="npm ci --omit=dev"
                    value={text(form.remoteBuildCommand)}
                    onChange={(event) => edit({ remoteBuildCommand: nullable(event.target.value) })}
                  />
                </Field>
                <Field label="Restart command">
                  <input
                    className="app-input"
                    placeholder="sudo systemctl restart my-app"
                    value={text(form.restartCommand)}
                    onChange={(event) => edit({ restartCommand: nullable(event.target.value) })}
                  />
                </Field>
                <div className="form-field deploy-wizard-field deploy-wizard-field--wide deploy-wizard-field--toggle" role="radiogroup" aria-label="Deployment build mode">
                  <span className="deploy-wizard-label">Deployment build mode</span>
                  <label className="deploy-wizard-radio">
                    <input type="radio" name="deploy-build-mode" checked={form.buildLocal} onChange={() => edit({ buildLocal: true })} />
                    <span>
                      <strong>Build locally</strong>
                      <span>Build here, then transfer production output only.</span>
                    </span>
                  </label>
                  <label className="deploy-wizard-radio">
                    <input type="radio" name="deploy-build-mode" checked={!form.buildLocal} onChange={() => edit({ buildLocal: false })} />
                    <span>
                      <strong>Build on server</strong>
                      <span>Transfer source and build inputs, then build on the server.</span>
                    </span>
                  </label>
                </div>
                <Field
                  label="Skip these paths (one per line)"
                  wide
                  hint=".env files and private keys are already skipped. On a small VPS, build on this computer and copy only the output folder."
                >
                  <textarea
                    className="text-input"
                    rows={3}
                    placeholder={"node_modules/\n.git/"}
                    value={excludesToText(form.excludePatterns)}
                    onChange={(event) => edit({ excludePatterns: excludesFromText(event.target.value) })}
                  />
                </Field>
                {showsSnippetBox(form) && (
                  <div className="deploy-wizard-snippet deploy-wizard-field--wide">
                    <span className="deploy-wizard-label">Save the build and restart commands as a snippet</span>
                    <div className="deploy-wizard-browse">
                      <input className="app-input" placeholder="Snippet name" value={snippetName} onChange={(event) => setSnippetName(event.target.value)} />
                      <Button
                        variant="secondary"
                        disabled={snippetName.trim() === "" || savingSnippet || snippetSaved}
                        onClick={() => void saveSnippet()}
                      >
                        {snippetSaved ? "Saved" : "Save snippet"}
                      </Button>
                    </div>
                  </div>
                )}
              </div>
            )}
          </section>

          <FormError message={error} />
        </div>
        <div className="deploy-wizard-footer">
          <p className="form-hint">
            {editing ? "Changes apply the next time you deploy." : "After linking, open the project and choose Build plan. Nothing runs until you approve."}
          </p>
          <div className="deploy-wizard-actions">
            <Button variant="ghost" onClick={() => onOpenChange(false)}>
              Cancel
            </Button>
            <Button type="submit" disabled={saving || hosts.length === 0}>
              {editing ? "Save changes" : "Link project"}
            </Button>
          </div>
        </div>
      </form>
    </AppDialog>
  );
}

interface FieldProps {
  label: string;
  wide?: boolean;
  // A muted "(optional)" after the label.
  optional?: boolean;
  hint?: ReactNode;
  // A field of several controls is a group, not a label.
  group?: boolean;
  children: ReactNode;
}

function Field({ label, wide = false, optional = false, hint, group = false, children }: FieldProps) {
  const className = cn("form-field deploy-wizard-field", wide && "deploy-wizard-field--wide");
  const content = (
    <>
      <span className="deploy-wizard-label">
        {label}
        {optional && <span className="deploy-wizard-optional"> (optional)</span>}
      </span>
      {children}
      {hint !== undefined && <span className="field-hint">{hint}</span>}
    </>
  );
  if (group) {
    return (
      <div className={className} role="group" aria-label={label}>
        {content}
      </div>
    );
  }
  return <label className={className}>{content}</label>;
}
