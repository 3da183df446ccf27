// The deploy wizard's rules without the view: the form's defaults, the small-VPS adjustment, host
// and recipe changes, the release and Nginx choices, the derived route and public address, the
// snippet text and the profile input the form saves as.
import type {
  DeployEnvironment,
  DeployProfile,
  DeployProfileInput,
  DeployRecipe,
  DeployReleaseStrategy,
  DeploySyncStrategy,
  Host,
} from "../bridge";

// The form holds every key of the profile input; the exclude list keeps its lines as typed.
export type DeployForm = Required<DeployProfileInput>;

// The host picker's subset of a saved host.
export type WizardHost = Pick<Host, "id" | "label" | "username" | "address" | "tags">;

export const SMALL_VPS_TAG = "small-vps";
export const SMALL_VPS_BUILD_COMMAND = "npm run build";
export const DEFAULT_BRANCH = "main";
export const REQUIRED_FIELDS_ERROR = "Name, host, local path, and remote path are required.";

// "Approve & Run" starts the whole plan in every environment: no option promises more.
export const ENVIRONMENT_OPTIONS: { value: DeployEnvironment; label: string }[] = [
  { value: "development", label: "Development" },
  { value: "staging", label: "Staging" },
  { value: "production", label: "Production" },
];

export const SYNC_OPTIONS: { value: DeploySyncStrategy; label: string }[] = [
  { value: "sftp", label: "SFTP — uses this host’s SSH session" },
  { value: "rsync", label: "rsync — needs rsync on this computer" },
  { value: "git_push", label: "Git push — bare repo already on the server" },
];

export function emptyForm(): DeployForm {
  return {
    name: "",
    hostId: "",
    localPath: "",
    remotePath: "",
    environment: "development",
    branch: DEFAULT_BRANCH,
    syncStrategy: "sftp",
    releaseStrategy: "direct",
    excludePatterns: [],
    buildCommand: null,
    buildLocal: false,
    artifactPath: null,
    remoteBuildCommand: null,
    restartCommand: null,
    bareRepoUrl: null,
    hookInstallPath: null,
    healthCheckUrl: null,
    nginxEnabled: false,
    nginxServerName: null,
    nginxRoute: null,
  };
}

export function hostById(hosts: readonly WizardHost[], hostId: string): WizardHost | undefined {
  return hosts.find((host) => host.id === hostId);
}

// "label (username@address)" as the host select shows it.
export function hostOptionLabel(host: WizardHost): string {
  return `${host.label} (${host.username}@${host.address})`;
}

// A small VPS builds on this computer: compiling on the server can exhaust its memory.
export function applySmallVps(form: DeployForm, host: WizardHost | undefined): { form: DeployForm; changed: boolean } {
  if (host === undefined || !host.tags.includes(SMALL_VPS_TAG)) return { form, changed: false };
  const changed = !form.buildLocal || form.buildCommand !== SMALL_VPS_BUILD_COMMAND;
  return { form: { ...form, buildLocal: true, buildCommand: SMALL_VPS_BUILD_COMMAND }, changed };
}

// A new profile: the defaults, the preset host (else the first one) and its small-VPS adjustment.
export function newProfileForm(hosts: readonly WizardHost[], presetHostId: string | null | undefined): DeployForm {
  const hostId = presetHostId || hosts[0]?.id || "";
  return applySmallVps({ ...emptyForm(), hostId }, hostById(hosts, hostId)).form;
}

// An edited profile's 20 values, absent ones read as their defaults.
export function formFromProfile(profile: DeployProfile): DeployForm {
  const defaults = emptyForm();
  return {
    name: profile.name,
    hostId: profile.hostId,
    localPath: profile.localPath,
    remotePath: profile.remotePath,
    environment: profile.environment,
    branch: profile.branch,
    syncStrategy: profile.syncStrategy,
    releaseStrategy: profile.releaseStrategy ?? defaults.releaseStrategy,
    excludePatterns: [...(profile.excludePatterns ?? [])],
    buildCommand: profile.buildCommand ?? null,
    buildLocal: profile.buildLocal ?? false,
    artifactPath: profile.artifactPath ?? null,
    remoteBuildCommand: profile.remoteBuildCommand ?? null,
    restartCommand: profile.restartCommand ?? null,
    bareRepoUrl: profile.bareRepoUrl ?? null,
    hookInstallPath: profile.hookInstallPath ?? null,
    healthCheckUrl: profile.healthCheckUrl ?? null,
    nginxEnabled: profile.nginxEnabled ?? false,
    nginxServerName: profile.nginxServerName ?? null,
    nginxRoute: profile.nginxRoute ?? null,
  };
}

function isSet(value: string | null | undefined): boolean {
  return value !== null && value !== undefined && value !== "";
}

// An edited profile opens the "Build & restart commands" section when anything in it is set.
export function buildSectionStartsExpanded(form: DeployForm): boolean {
  return (
    isSet(form.buildCommand) ||
    isSet(form.restartCommand) ||
    isSet(form.remoteBuildCommand) ||
    isSet(form.artifactPath) ||
    form.buildLocal ||
    isSet(form.healthCheckUrl) ||
    form.excludePatterns.some((pattern) => pattern.trim() !== "") ||
    (isSet(form.branch) && form.branch !== DEFAULT_BRANCH)
  );
}

// A host change fills an empty Nginx server name with the new host's address; `expand` tells
// whether the small-VPS adjustment changed the build settings.
export function changeHost(form: DeployForm, hostId: string, hosts: readonly WizardHost[]): { form: DeployForm; expand: boolean } {
  const host = hostById(hosts, hostId);
  let next: DeployForm = { ...form, hostId };
  if (next.nginxEnabled && !isSet(next.nginxServerName)) next = { ...next, nginxServerName: host?.address ?? null };
  const adjusted = applySmallVps(next, host);
  return { form: adjusted.form, expand: adjusted.changed };
}

// A recipe's build settings, then the host's small-VPS adjustment on top.
export function applyRecipe(form: DeployForm, recipe: DeployRecipe, host: WizardHost | undefined): DeployForm {
  const next: DeployForm = {
    ...form,
    environment: recipe.environment,
    syncStrategy: recipe.syncStrategy,
    releaseStrategy: recipe.releaseStrategy,
    buildLocal: recipe.buildLocal,
    buildCommand: recipe.buildCommand,
    artifactPath: recipe.artifactPath,
    remoteBuildCommand: recipe.remoteBuildCommand,
    restartCommand: recipe.restartCommand,
    excludePatterns: [...recipe.excludePatterns],
  };
  return applySmallVps(next, host).form;
}

// Direct releases write in place, where a managed Nginx route has no release to point at.
export function selectRelease(form: DeployForm, releaseStrategy: DeployReleaseStrategy): DeployForm {
  if (releaseStrategy === "direct") return { ...form, releaseStrategy, nginxEnabled: false };
  return { ...form, releaseStrategy };
}

// Turning the route on fills what is still empty; turning it off keeps the fields for later.
export function setNginxEnabled(form: DeployForm, enabled: boolean, host: WizardHost | undefined): DeployForm {
  if (!enabled) return { ...form, nginxEnabled: false };
  return {
    ...form,
    nginxEnabled: true,
    nginxServerName: isSet(form.nginxServerName) ? form.nginxServerName : (host?.address ?? null),
    nginxRoute: isSet(form.nginxRoute) ? form.nginxRoute : derivedRoute(form.remotePath),
  };
}

function trimTrailingSlashes(path: string): string {
  return path.replace(/\/+$/, "");
}

// The last folder name of the remote folder as a URL path: "/srv/My App/" → "/My-App/".
export function derivedRoute(remotePath: string): string {
  const parts = trimTrailingSlashes(remotePath.trim())
    .split("/")
    .filter((part) => part !== "");
  const last = parts[parts.length - 1];
  const word = last === undefined ? "site" : last.replace(/[^A-Za-z0-9_-]+/g, "-");
  return `/${word}/`;
}

// Where the live release is reached on the server once the route is on.
export function publicAddress(form: DeployForm, host: WizardHost | undefined): string {
  const server = form.nginxServerName || host?.address || "your-server";
  const route = form.nginxRoute || derivedRoute(form.remotePath);
  return `http://${server}${route}`;
}

// The path after "Atomic target:": the remote folder's "current" link; the root folder's is
// "/current", an example path stands in only while nothing is typed.
export function atomicTargetPath(remotePath: string): string {
  const base = remotePath === "" ? "/remote/path" : trimTrailingSlashes(remotePath);
  return `${base}/current`;
}

// The exclude area's lines as typed; a carriage return before a line break goes.
export function excludesFromText(text: string): string[] {
  return text.split(/\r?\n/);
}

export function excludesToText(patterns: readonly string[]): string {
  return patterns.join("\n");
}

function trimmedOrNull(value: string | null): string | null {
  const trimmed = (value ?? "").trim();
  return trimmed === "" ? null : trimmed;
}

// The profile input the form saves as.
export function toProfileInput(form: DeployForm): DeployForm {
  const gitPush = form.syncStrategy === "git_push";
  const releaseStrategy: DeployReleaseStrategy = gitPush ? "direct" : form.releaseStrategy;
  return {
    name: form.name.trim(),
    hostId: form.hostId,
    localPath: form.localPath.trim(),
    remotePath: form.remotePath.trim(),
    environment: form.environment,
    branch: form.branch.trim() || DEFAULT_BRANCH,
    syncStrategy: form.syncStrategy,
    releaseStrategy,
    excludePatterns: form.excludePatterns.map((pattern) => pattern.trim()).filter((pattern) => pattern !== ""),
    buildCommand: trimmedOrNull(form.buildCommand),
    buildLocal: form.buildLocal,
    artifactPath: trimmedOrNull(form.artifactPath),
    remoteBuildCommand: trimmedOrNull(form.remoteBuildCommand),
    restartCommand: trimmedOrNull(form.restartCommand),
    bareRepoUrl: trimmedOrNull(form.bareRepoUrl),
    hookInstallPath: trimmedOrNull(form.hookInstallPath),
    healthCheckUrl: trimmedOrNull(form.healthCheckUrl),
    nginxEnabled: !gitPush && releaseStrategy === "atomic" && form.nginxEnabled,
    nginxServerName: trimmedOrNull(form.nginxServerName),
    nginxRoute: trimmedOrNull(form.nginxRoute),
  };
}

// The sentence shown instead of saving, or null when the input may be sent.
export function missingRequiredError(input: DeployProfileInput): string | null {
  const missing = [input.name, input.hostId, input.localPath, input.remotePath].some((value) => value === "");
  return missing ? REQUIRED_FIELDS_ERROR : null;
}

// The snippet box shows while either command is typed.
export function showsSnippetBox(form: DeployForm): boolean {
  return isSet(form.buildCommand) || isSet(form.restartCommand);
}

export function snippetCommand(form: DeployForm): string {
  const parts: string[] = [];
  if (isSet(form.buildCommand)) parts.push(`# local build\n${form.buildCommand}`);
  if (isSet(form.restartCommand)) parts.push(`# remote restart\n${form.restartCommand}`);
  return parts.join("\n");
}

export function snippetDescription(profileName: string): string {
  return `Generated from deploy profile "${profileName || "(unnamed)"}".`;
}
