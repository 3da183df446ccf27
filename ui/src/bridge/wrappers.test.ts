// Every command wrapper: the exact name and argument object it sends, and its behaviour in preview mode.
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fake_bridge";
import * as bridge from "./index";

afterEach(() => {
  vi.unstubAllGlobals();
});

interface Case {
  wrapper: string;
  call: () => Promise<unknown>;
  command: string;
  args: Record<string, unknown>;
}

// The wrappers send a record as it is given, so a few of its keys stand in for the whole record.
const partial = (fields: Record<string, unknown>): never => fields as never;

const request = partial({ hostId: "host_1", address: "10.0.0.5", port: 22 });
const input = partial({ name: "web" });
const endpoint = partial({ protocol: "sftp", path: "/srv", hostId: "host_1" });
const items = [{ path: "/srv/a.txt", name: "a.txt", kind: "file" }];
const plan = partial({ profileId: "p1", steps: [] });
const chat = partial({ mode: "ask", userMessage: "uptime?" });

// Several cases per wrapper where an optional value changes what is sent.
const cases: Case[] = [
  { wrapper: "healthCheck", call: () => bridge.healthCheck(), command: "health_check", args: {} },
  { wrapper: "buildInfo", call: () => bridge.buildInfo(), command: "build_info", args: {} },
  { wrapper: "sshConnect", call: () => bridge.sshConnect(request), command: "ssh_connect", args: { request } },
  { wrapper: "sshWrite", call: () => bridge.sshWrite("s1", "ls\r"), command: "ssh_write", args: { sessionId: "s1", data: "ls\r" } },
  { wrapper: "sshResize", call: () => bridge.sshResize("s1", 120, 40), command: "ssh_resize", args: { sessionId: "s1", cols: 120, rows: 40 } },
  { wrapper: "sshDisconnect", call: () => bridge.sshDisconnect("s1"), command: "ssh_disconnect", args: { sessionId: "s1" } },
  { wrapper: "sshAcceptHostKey", call: () => bridge.sshAcceptHostKey("s1"), command: "ssh_accept_host_key", args: { sessionId: "s1" } },
  { wrapper: "sshRejectHostKey", call: () => bridge.sshRejectHostKey("s1"), command: "ssh_reject_host_key", args: { sessionId: "s1" } },
  { wrapper: "sessionsList", call: () => bridge.sessionsList(), command: "sessions_list", args: {} },
  { wrapper: "localPtyOpen", call: () => bridge.localPtyOpen({ cols: 80, rows: 24 }), command: "local_pty_open", args: { request: { cols: 80, rows: 24 } } },
  {
    wrapper: "localPtyOpen",
    call: () => bridge.localPtyOpen({ cols: 80, rows: 24, shell: "/bin/zsh" }),
    command: "local_pty_open",
    args: { request: { cols: 80, rows: 24, shell: "/bin/zsh" } },
  },
  { wrapper: "localPtyWrite", call: () => bridge.localPtyWrite("l1", "pwd\r"), command: "local_pty_write", args: { sessionId: "l1", data: "pwd\r" } },
  { wrapper: "localPtyResize", call: () => bridge.localPtyResize("l1", 100, 30), command: "local_pty_resize", args: { sessionId: "l1", cols: 100, rows: 30 } },
  { wrapper: "localPtyClose", call: () => bridge.localPtyClose("l1"), command: "local_pty_close", args: { sessionId: "l1" } },
  { wrapper: "localPtyList", call: () => bridge.localPtyList(), command: "local_pty_list", args: {} },
  { wrapper: "keysList", call: () => bridge.keysList(), command: "keys_list", args: {} },
  { wrapper: "keysCreate", call: () => bridge.keysCreate({ name: "laptop" }), command: "keys_create", args: { input: { name: "laptop" } } },
  {
    wrapper: "keysImport",
    call: () => bridge.keysImport({ name: "ci", privateKey: "-----BEGIN OPENSSH PRIVATE KEY-----" }),
    command: "keys_import",
    args: { input: { name: "ci", privateKey: "-----BEGIN OPENSSH PRIVATE KEY-----" } },
  },
  { wrapper: "keysRename", call: () => bridge.keysRename({ id: "k1", name: "old" }), command: "keys_rename", args: { input: { id: "k1", name: "old" } } },
  { wrapper: "keysDelete", call: () => bridge.keysDelete("k1"), command: "keys_delete", args: { id: "k1" } },
  { wrapper: "keysPublicKey", call: () => bridge.keysPublicKey("k1"), command: "keys_public_key", args: { id: "k1" } },
  { wrapper: "knownHostsList", call: () => bridge.knownHostsList(), command: "known_hosts_list", args: {} },
  { wrapper: "knownHostsRemove", call: () => bridge.knownHostsRemove("kh1"), command: "known_hosts_remove", args: { id: "kh1" } },
  { wrapper: "hostsList", call: () => bridge.hostsList(), command: "hosts_list", args: {} },
  { wrapper: "hostsCreate", call: () => bridge.hostsCreate(input), command: "hosts_create", args: { input } },
  { wrapper: "hostsUpdate", call: () => bridge.hostsUpdate("host_1", input), command: "hosts_update", args: { id: "host_1", input } },
  { wrapper: "hostsDelete", call: () => bridge.hostsDelete("host_1"), command: "hosts_delete", args: { id: "host_1" } },
  { wrapper: "hostsReorder", call: () => bridge.hostsReorder(["host_2", "host_1"]), command: "hosts_reorder", args: { orderedIds: ["host_2", "host_1"] } },
  { wrapper: "hostsTouch", call: () => bridge.hostsTouch("host_1"), command: "hosts_touch", args: { id: "host_1" } },
  { wrapper: "groupsList", call: () => bridge.groupsList(), command: "groups_list", args: {} },
  { wrapper: "groupsCreate", call: () => bridge.groupsCreate(input), command: "groups_create", args: { input } },
  { wrapper: "groupsUpdate", call: () => bridge.groupsUpdate("group_1", input), command: "groups_update", args: { id: "group_1", input } },
  { wrapper: "groupsDelete", call: () => bridge.groupsDelete("group_1"), command: "groups_delete", args: { id: "group_1" } },
  { wrapper: "groupsReorder", call: () => bridge.groupsReorder(["group_1"]), command: "groups_reorder", args: { orderedIds: ["group_1"] } },
  { wrapper: "settingsGet", call: () => bridge.settingsGet(), command: "settings_get", args: {} },
  { wrapper: "settingsUpdate", call: () => bridge.settingsUpdate(partial({ theme: "light" })), command: "settings_update", args: { input: { theme: "light" } } },
  { wrapper: "snippetsList", call: () => bridge.snippetsList(), command: "snippets_list", args: {} },
  { wrapper: "snippetsCreate", call: () => bridge.snippetsCreate(input), command: "snippets_create", args: { input } },
  { wrapper: "snippetsUpdate", call: () => bridge.snippetsUpdate("snippet_1", input), command: "snippets_update", args: { id: "snippet_1", input } },
  { wrapper: "snippetsDelete", call: () => bridge.snippetsDelete("snippet_1"), command: "snippets_delete", args: { id: "snippet_1" } },
  { wrapper: "workspacesList", call: () => bridge.workspacesList(), command: "workspaces_list", args: {} },
  { wrapper: "workspacesCreate", call: () => bridge.workspacesCreate(input), command: "workspaces_create", args: { input } },
  {
    wrapper: "workspacesUpdate",
    call: () => bridge.workspacesUpdate("w1", { description: "Ops", snapshot: partial({ version: 1, tabs: [] }) }),
    command: "workspaces_update",
    args: { id: "w1", name: null, description: "Ops", snapshot: { version: 1, tabs: [] } },
  },
  {
    wrapper: "workspacesUpdate",
    call: () => bridge.workspacesUpdate("w1", { name: "Night shift" }),
    command: "workspaces_update",
    args: { id: "w1", name: "Night shift", description: null, snapshot: null },
  },
  { wrapper: "workspacesDelete", call: () => bridge.workspacesDelete("w1"), command: "workspaces_delete", args: { id: "w1" } },
  { wrapper: "deployProfilesList", call: () => bridge.deployProfilesList(), command: "deploy_profiles_list", args: {} },
  { wrapper: "deployProfilesCreate", call: () => bridge.deployProfilesCreate(input), command: "deploy_profiles_create", args: { input } },
  { wrapper: "deployProfilesUpdate", call: () => bridge.deployProfilesUpdate("p1", input), command: "deploy_profiles_update", args: { id: "p1", input } },
  { wrapper: "deployProfilesDelete", call: () => bridge.deployProfilesDelete("p1"), command: "deploy_profiles_delete", args: { id: "p1" } },
  { wrapper: "deployStatus", call: () => bridge.deployStatus("p1"), command: "deploy_status", args: { id: "p1" } },
  { wrapper: "deployDiff", call: () => bridge.deployDiff("p1", []), command: "deploy_diff", args: { id: "p1", paths: [] } },
  { wrapper: "deployCommit", call: () => bridge.deployCommit("p1", "Ship it"), command: "deploy_commit", args: { args: { profileId: "p1", message: "Ship it" } } },
  { wrapper: "deployPlanBuild", call: () => bridge.deployPlanBuild("p1", false), command: "deploy_plan_build", args: { args: { profileId: "p1", dryRun: false } } },
  {
    wrapper: "deployRunStart",
    call: () => bridge.deployRunStart("p1", plan, "user"),
    command: "deploy_run_start",
    args: { args: { profileId: "p1", plan, triggeredBy: "user" } },
  },
  { wrapper: "deployRunList", call: () => bridge.deployRunList("p1", 25), command: "deploy_run_list", args: { args: { profileId: "p1", limit: 25 } } },
  { wrapper: "deployRunCancel", call: () => bridge.deployRunCancel("r1"), command: "deploy_run_cancel", args: { runId: "r1" } },
  { wrapper: "deployRecipesList", call: () => bridge.deployRecipesList(), command: "deploy_recipes_list", args: {} },
  { wrapper: "deployRollbackPreview", call: () => bridge.deployRollbackPreview("p1"), command: "deploy_rollback_preview", args: { args: { profileId: "p1" } } },
  {
    wrapper: "deployRollbackPreview",
    call: () => bridge.deployRollbackPreview("p1", "r7"),
    command: "deploy_rollback_preview",
    args: { args: { profileId: "p1", beforeRunId: "r7" } },
  },
  { wrapper: "deployRollbackStart", call: () => bridge.deployRollbackStart("p1"), command: "deploy_rollback_start", args: { args: { profileId: "p1" } } },
  {
    wrapper: "deployRollbackStart",
    call: () => bridge.deployRollbackStart("p1", "r7"),
    command: "deploy_rollback_start",
    args: { args: { profileId: "p1", beforeRunId: "r7" } },
  },
  {
    wrapper: "deployRollbackStart",
    call: () => bridge.deployRollbackStart("p1", "r7", plan),
    command: "deploy_rollback_start",
    args: { args: { profileId: "p1", beforeRunId: "r7", plan } },
  },
  {
    wrapper: "deployRollbackStart",
    call: () => bridge.deployRollbackStart("p1", undefined, plan),
    command: "deploy_rollback_start",
    args: { args: { profileId: "p1", plan } },
  },
  { wrapper: "deployAuditExport", call: () => bridge.deployAuditExport("p1"), command: "deploy_audit_export", args: { args: { profileId: "p1" } } },
  {
    wrapper: "deployAuditExport",
    call: () => bridge.deployAuditExport("p1", { limit: 25 }),
    command: "deploy_audit_export",
    args: { args: { profileId: "p1", limit: 25 } },
  },
  {
    wrapper: "deployAuditExport",
    call: () => bridge.deployAuditExport("p1", { runId: "r7", limit: 1 }),
    command: "deploy_audit_export",
    args: { args: { profileId: "p1", runId: "r7", limit: 1 } },
  },
  { wrapper: "portForwardsList", call: () => bridge.portForwardsList("  host_1 "), command: "port_forwards_list", args: { hostId: "host_1" } },
  { wrapper: "portForwardsList", call: () => bridge.portForwardsList("  "), command: "port_forwards_list", args: { hostId: null } },
  { wrapper: "portForwardsList", call: () => bridge.portForwardsList(), command: "port_forwards_list", args: { hostId: null } },
  { wrapper: "portForwardsList", call: () => bridge.portForwardsList(null), command: "port_forwards_list", args: { hostId: null } },
  { wrapper: "portForwardsCreate", call: () => bridge.portForwardsCreate(input), command: "port_forwards_create", args: { input } },
  { wrapper: "portForwardsUpdate", call: () => bridge.portForwardsUpdate("f1", input), command: "port_forwards_update", args: { id: "f1", input } },
  { wrapper: "portForwardsDelete", call: () => bridge.portForwardsDelete("f1"), command: "port_forwards_delete", args: { id: "f1" } },
  { wrapper: "portForwardsActiveList", call: () => bridge.portForwardsActiveList("s1"), command: "port_forwards_active_list", args: { sessionId: "s1" } },
  {
    wrapper: "portForwardsStartSession",
    call: () => bridge.portForwardsStartSession("s1", "f1"),
    command: "port_forwards_start_session",
    args: { sessionId: "s1", forwardId: "f1" },
  },
  {
    wrapper: "portForwardsStopSession",
    call: () => bridge.portForwardsStopSession("s1", "f1"),
    command: "port_forwards_stop_session",
    args: { sessionId: "s1", forwardId: "f1" },
  },
  { wrapper: "portForwardsApplySession", call: () => bridge.portForwardsApplySession("s1"), command: "port_forwards_apply_session", args: { sessionId: "s1" } },
  { wrapper: "filesList", call: () => bridge.filesList(endpoint), command: "files_list", args: { endpoint } },
  {
    wrapper: "filesTransfer",
    call: () => bridge.filesTransfer({ source: endpoint, items, destination: { protocol: "local", path: "~" } }),
    command: "files_transfer",
    args: { request: { source: endpoint, items, destination: { protocol: "local", path: "~" } } },
  },
  { wrapper: "filesMkdir", call: () => bridge.filesMkdir(endpoint, "logs"), command: "files_mkdir", args: { request: { endpoint, name: "logs" } } },
  { wrapper: "filesDelete", call: () => bridge.filesDelete(endpoint, items), command: "files_delete", args: { request: { endpoint, items } } },
  { wrapper: "mcpServersList", call: () => bridge.mcpServersList(), command: "mcp_servers_list", args: {} },
  { wrapper: "mcpServersCreate", call: () => bridge.mcpServersCreate(input), command: "mcp_servers_create", args: { input } },
  { wrapper: "mcpServersUpdate", call: () => bridge.mcpServersUpdate("m1", input), command: "mcp_servers_update", args: { id: "m1", input } },
  { wrapper: "mcpServersDelete", call: () => bridge.mcpServersDelete("m1"), command: "mcp_servers_delete", args: { id: "m1" } },
  { wrapper: "mcpServersTest", call: () => bridge.mcpServersTest("m1"), command: "mcp_servers_test", args: { id: "m1" } },
  {
    wrapper: "mcpEnvSetKey",
    call: () => bridge.mcpEnvSetKey("m1", "GITHUB_TOKEN", "t0k3n"),
    command: "mcp_env_set_key",
    args: { serverId: "m1", key: "GITHUB_TOKEN", value: "t0k3n" },
  },
  { wrapper: "aiStatus", call: () => bridge.aiStatus(), command: "ai_status", args: {} },
  { wrapper: "aiSettingsGet", call: () => bridge.aiSettingsGet(), command: "ai_settings_get", args: {} },
  { wrapper: "aiSettingsUpdate", call: () => bridge.aiSettingsUpdate(partial({ enabled: true })), command: "ai_settings_update", args: { input: { enabled: true } } },
  {
    wrapper: "aiProviderSetKey",
    call: () => bridge.aiProviderSetKey("openai", "sk-test"),
    command: "ai_provider_set_key",
    args: { provider: "openai", apiKey: "sk-test" },
  },
  { wrapper: "aiProviderClearKey", call: () => bridge.aiProviderClearKey("openai"), command: "ai_provider_clear_key", args: { provider: "openai" } },
  { wrapper: "aiProviderTest", call: () => bridge.aiProviderTest("openai"), command: "ai_provider_test", args: { provider: "openai" } },
  { wrapper: "aiProviderListModels", call: () => bridge.aiProviderListModels("openai"), command: "ai_provider_list_models", args: { provider: "openai" } },
  { wrapper: "aiContextPreview", call: () => bridge.aiContextPreview(chat), command: "ai_context_preview", args: { request: chat } },
  { wrapper: "aiChatSend", call: () => bridge.aiChatSend(chat), command: "ai_chat_send", args: { request: chat } },
  { wrapper: "aiChatCancel", call: () => bridge.aiChatCancel("run-1"), command: "ai_chat_cancel", args: { runId: "run-1" } },
  { wrapper: "aiChatList", call: () => bridge.aiChatList(), command: "ai_chat_list", args: {} },
  { wrapper: "aiChatGet", call: () => bridge.aiChatGet("c1"), command: "ai_chat_get", args: { conversationId: "c1" } },
  { wrapper: "aiChatRename", call: () => bridge.aiChatRename("c1", "Disk alert"), command: "ai_chat_rename", args: { conversationId: "c1", title: "Disk alert" } },
  { wrapper: "aiChatSetPinned", call: () => bridge.aiChatSetPinned("c1", true), command: "ai_chat_set_pinned", args: { conversationId: "c1", pinned: true } },
  { wrapper: "aiChatDelete", call: () => bridge.aiChatDelete("c1"), command: "ai_chat_delete", args: { conversationId: "c1" } },
  { wrapper: "aiRunsList", call: () => bridge.aiRunsList(), command: "ai_runs_list", args: { limit: null, status: null, workspaceId: null } },
  {
    wrapper: "aiRunsList",
    call: () => bridge.aiRunsList({ limit: 100, status: "failed" }),
    command: "ai_runs_list",
    args: { limit: 100, status: "failed", workspaceId: null },
  },
  { wrapper: "aiRunGet", call: () => bridge.aiRunGet("run-1"), command: "ai_run_get", args: { runId: "run-1" } },
  {
    wrapper: "aiPlanApprove",
    call: () => bridge.aiPlanApprove({ planId: "plan-1", outcome: "approved" }),
    command: "ai_plan_approve",
    args: { decision: { planId: "plan-1", outcome: "approved" } },
  },
  {
    wrapper: "aiPlanExecute",
    call: () => bridge.aiPlanExecute({ planId: "plan-1", sessionId: "s1", sessionKind: "ssh", command: "df -h\n" }),
    command: "ai_plan_execute",
    args: { planId: "plan-1", sessionId: "s1", sessionKind: "ssh", command: "df -h\n", runId: null },
  },
  {
    wrapper: "aiPlanExecute",
    call: () => bridge.aiPlanExecute({ planId: "plan-1", sessionId: "l1", sessionKind: "local", command: "ls\n", runId: "run-1" }),
    command: "ai_plan_execute",
    args: { planId: "plan-1", sessionId: "l1", sessionKind: "local", command: "ls\n", runId: "run-1" },
  },
  {
    wrapper: "aiMcpPlanExecute",
    call: () => bridge.aiMcpPlanExecute({ planId: "plan-2", serverId: "m1", toolName: "list_issues", argumentsJson: "{\"state\":\"open\"}" }),
    command: "ai_mcp_plan_execute",
    args: { input: { planId: "plan-2", serverId: "m1", toolName: "list_issues", argumentsJson: "{\"state\":\"open\"}" } },
  },
  { wrapper: "aiMemoryList", call: () => bridge.aiMemoryList(), command: "ai_memory_list", args: { scope: null, scopeId: null } },
  { wrapper: "aiMemoryList", call: () => bridge.aiMemoryList("global"), command: "ai_memory_list", args: { scope: "global", scopeId: null } },
  { wrapper: "aiMemoryList", call: () => bridge.aiMemoryList("host", "host_1"), command: "ai_memory_list", args: { scope: "host", scopeId: "host_1" } },
  { wrapper: "aiMemoryCreate", call: () => bridge.aiMemoryCreate(input), command: "ai_memory_create", args: { input } },
  { wrapper: "aiMemoryUpdate", call: () => bridge.aiMemoryUpdate("mem1", input), command: "ai_memory_update", args: { id: "mem1", input } },
  { wrapper: "aiMemoryDelete", call: () => bridge.aiMemoryDelete("mem1"), command: "ai_memory_delete", args: { id: "mem1" } },
  { wrapper: "aiAuditList", call: () => bridge.aiAuditList(50), command: "ai_audit_list", args: { limit: 50 } },
  { wrapper: "aiTimelineList", call: () => bridge.aiTimelineList("s1", 100), command: "ai_timeline_list", args: { sessionId: "s1", limit: 100 } },
  {
    wrapper: "aiIncidentReportGenerate",
    call: () => bridge.aiIncidentReportGenerate("s1"),
    command: "ai_incident_report_generate",
    args: { sessionId: "s1", title: null, conversationId: null },
  },
  {
    wrapper: "aiIncidentReportGenerate",
    call: () => bridge.aiIncidentReportGenerate("s1", "Outage", "c1"),
    command: "ai_incident_report_generate",
    args: { sessionId: "s1", title: "Outage", conversationId: "c1" },
  },
  {
    wrapper: "aiIncidentReportExportPdf",
    call: () => bridge.aiIncidentReportExportPdf("# Outage", "outage.pdf"),
    command: "ai_incident_report_export_pdf",
    args: { markdown: "# Outage", filename: "outage.pdf" },
  },
  {
    wrapper: "aiIncidentReportShare",
    call: () => bridge.aiIncidentReportShare("# Outage", "outage.md"),
    command: "ai_incident_report_share",
    args: { markdown: "# Outage", filename: "outage.md" },
  },
  { wrapper: "aiIncidentReplayGenerate", call: () => bridge.aiIncidentReplayGenerate("run-1"), command: "ai_incident_replay_generate", args: { runId: "run-1" } },
  { wrapper: "aiRunbookList", call: () => bridge.aiRunbookList(), command: "ai_runbook_list", args: {} },
  { wrapper: "aiRunbookCreate", call: () => bridge.aiRunbookCreate(input), command: "ai_runbook_create", args: { input } },
  { wrapper: "aiRunbookDelete", call: () => bridge.aiRunbookDelete("rb1"), command: "ai_runbook_delete", args: { id: "rb1" } },
  { wrapper: "aiRunbookPrepareExecution", call: () => bridge.aiRunbookPrepareExecution(input), command: "ai_runbook_prepare_execution", args: { input } },
  { wrapper: "aiAgentRuntimesList", call: () => bridge.aiAgentRuntimesList(), command: "ai_agent_runtimes_list", args: {} },
  { wrapper: "aiAgentHandoffPreview", call: () => bridge.aiAgentHandoffPreview(input), command: "ai_agent_handoff_preview", args: { input } },
  { wrapper: "aiAgentHandoffDecide", call: () => bridge.aiAgentHandoffDecide(input), command: "ai_agent_handoff_decide", args: { input } },
  { wrapper: "aiAgentRunStart", call: () => bridge.aiAgentRunStart(input), command: "ai_agent_run_start", args: { input } },
  { wrapper: "aiAgentRunStop", call: () => bridge.aiAgentRunStop("run-1"), command: "ai_agent_run_stop", args: { runId: "run-1" } },
  { wrapper: "aiVerifiedChangePrepare", call: () => bridge.aiVerifiedChangePrepare(input), command: "ai_verified_change_prepare", args: { input } },
  { wrapper: "aiVerifiedChangeDecide", call: () => bridge.aiVerifiedChangeDecide(input), command: "ai_verified_change_decide", args: { input } },
  { wrapper: "aiFleetDriftPreview", call: () => bridge.aiFleetDriftPreview(input), command: "ai_fleet_drift_preview", args: { input } },
  { wrapper: "aiFleetDriftDecide", call: () => bridge.aiFleetDriftDecide(input), command: "ai_fleet_drift_decide", args: { input } },
  { wrapper: "toolkitsList", call: () => bridge.toolkitsList(), command: "toolkits_list", args: {} },
  { wrapper: "toolkitManifestPreview", call: () => bridge.toolkitManifestPreview("~/toolkits/linux-basics"), command: "toolkit_manifest_preview", args: { sourcePath: "~/toolkits/linux-basics" } },
  { wrapper: "toolkitLoad", call: () => bridge.toolkitLoad("~/toolkits/linux-basics"), command: "toolkit_load", args: { sourcePath: "~/toolkits/linux-basics" } },
  { wrapper: "toolkitLoadSample", call: () => bridge.toolkitLoadSample(), command: "toolkit_load_sample", args: {} },
  { wrapper: "toolkitUnload", call: () => bridge.toolkitUnload("kit-1"), command: "toolkit_unload", args: { id: "kit-1" } },
  { wrapper: "toolkitPromptsList", call: () => bridge.toolkitPromptsList(), command: "toolkit_prompts_list", args: {} },
  { wrapper: "marketplaceCatalogList", call: () => bridge.marketplaceCatalogList(), command: "marketplace_catalog_list", args: {} },
  { wrapper: "marketplaceInstallsList", call: () => bridge.marketplaceInstallsList(), command: "marketplace_installs_list", args: {} },
  { wrapper: "marketplaceInstall", call: () => bridge.marketplaceInstall("linux-basics"), command: "marketplace_install", args: { catalogId: "linux-basics" } },
];

const coreFunctions = new Set(["invoke", "isDesktopShell", "subscribe", "toAppCommandError", "AppCommandError"]);
const exportedWrappers = Object.entries(bridge)
  .filter(([name, value]) => typeof value === "function" && !coreFunctions.has(name))
  .map(([name]) => name);

describe("wrapper table", () => {
  it("covers every exported wrapper, one command each, 128 in all", () => {
    expect(new Set(cases.map((c) => c.wrapper))).toStrictEqual(new Set(exportedWrappers));
    expect(exportedWrappers).toHaveLength(128);
    const commandOf = new Map<string, string>();
    for (const c of cases) {
      expect(commandOf.get(c.wrapper) ?? c.command, c.wrapper).toBe(c.command);
      commandOf.set(c.wrapper, c.command);
    }
    expect(new Set(commandOf.values()).size).toBe(128);
  });

  it("names only commands of the backend table, each wrapper after its command in lower camel case", () => {
    const backend = new Set<string>(bridge.COMMANDS.map((c) => c.name));
    for (const c of cases) {
      expect(backend.has(c.command), c.command).toBe(true);
      expect(c.command.replace(/_([a-z])/g, (_m, letter: string) => letter.toUpperCase())).toBe(c.wrapper);
    }
  });
});

describe("inside the shell", () => {
  for (const c of cases) {
    it(`${c.wrapper} sends ${c.command} ${JSON.stringify(c.args)}`, async () => {
      const answer = { answered: c.command };
      const fake = installFakeBridge(() => Promise.resolve(answer));
      const result = await c.call();
      expect(fake.calls).toStrictEqual([{ command: c.command, args: c.args }]);
      // What crosses the bridge is plain JSON: nothing is lost in the shell's serialisation.
      expect(JSON.parse(JSON.stringify(fake.calls[0]!.args))).toStrictEqual(c.args);
      if (c.wrapper === "sshDisconnect") expect(result).toBeUndefined();
      else expect(result).toBe(answer);
    });
  }

  it("passes a backend failure of any wrapper on as an AppCommandError", async () => {
    installFakeBridge(() => Promise.reject({ code: "NOT_FOUND", message: "Session was not found." }));
    await expect(bridge.sshDisconnect("gone")).rejects.toMatchObject({
      name: "AppCommandError",
      code: "NOT_FOUND",
      message: "Session was not found.",
    });
  });
});

describe("preview mode", () => {
  const previewed = cases.filter((c) => c.wrapper !== "healthCheck" && c.wrapper !== "buildInfo");
  const environments: { name: string; install: () => void }[] = [
    { name: "without a window", install: () => {} },
    { name: "in a browser without the shell", install: () => vi.stubGlobal("window", {}) },
  ];

  for (const environment of environments) {
    describe(environment.name, () => {
      it("rejects every wrapper but the two system ones with PREVIEW", async () => {
        environment.install();
        expect(bridge.isDesktopShell()).toBe(false);
        for (const c of previewed) {
          const failure = await c.call().then(
            () => undefined,
            (error: unknown) => error,
          );
          expect(failure, c.wrapper).toBeInstanceOf(bridge.AppCommandError);
          expect(failure, c.wrapper).toMatchObject({
            name: "AppCommandError",
            code: "PREVIEW",
            message: "Desktop commands are available only when running inside the desktop application.",
          });
        }
      });

      it("answers health_check and build_info with their preview values", async () => {
        environment.install();
        await expect(bridge.healthCheck()).resolves.toBe(
          "Preview mode is ready. Launch the desktop shell to test the command bridge.",
        );
        await expect(bridge.buildInfo()).resolves.toStrictEqual({ version: "0.1.0-preview", desktopShell: false });
      });

      it("resolves a subscription to a no-op that never fires", async () => {
        environment.install();
        const handler = vi.fn();
        const unsubscribe = await bridge.subscribe(bridge.SSH_DATA_EVENT, handler);
        // A shell that appears afterwards does not know the subscription.
        const fake = installFakeBridge();
        fake.emit(bridge.SSH_DATA_EVENT, { sessionId: "s1", data: "x" });
        expect(unsubscribe()).toBeUndefined();
        expect(handler).not.toHaveBeenCalled();
        expect(fake.bridge.unlisten).not.toHaveBeenCalled();
      });
    });
  }
});
