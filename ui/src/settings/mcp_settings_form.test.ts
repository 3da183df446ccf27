// The "MCP servers" section's rules: the arguments text, the presets' pinned packages, the input
// Save sends, when Save may run, the allow-list and a tool's row.
import { describe, expect, it } from "vitest";
import type { McpServer, McpToolInfo } from "../bridge";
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
  splitArgs,
  toggleTool,
  toolAllowed,
  toolLine,
  withTransport,
} from "./mcp_settings_form";

const form = (values: Partial<McpForm>): McpForm => ({ ...EMPTY_MCP_FORM, ...values });

const tool = (values: Partial<McpToolInfo>): McpToolInfo => ({
  serverId: "s1",
  serverName: "everything",
  name: "echo",
  qualifiedName: "mcp_s1__echo",
  description: null,
  riskClass: "read",
  requiresApproval: false,
  allowed: false,
  ...values,
});

describe("the MCP servers form", () => {
  it("splits the arguments text at runs of white space", () => {
    const cases: [string, string[]][] = [
      ["-y   pkg   --flag", ["-y", "pkg", "--flag"]],
      ["  /srv/index.js\tstdio \n", ["/srv/index.js", "stdio"]],
      ["", []],
      ["   ", []],
    ];
    for (const [typed, args] of cases) expect(splitArgs(typed), JSON.stringify(typed)).toEqual(args);
    expect(splitArgs(argsText(["-y", "pkg", "--flag"]))).toEqual(["-y", "pkg", "--flag"]);
  });

  it("fills a new server from a preset that runs one exact release", () => {
    for (const preset of MCP_PRESETS) {
      const filled = presetForm(preset);
      expect(filled, preset.id).toEqual({
        ...EMPTY_MCP_FORM,
        name: preset.label,
        command: "npx",
        args: ["-y", `${preset.packageName}@${preset.version}`],
        envKeys: preset.envKeys,
      });
      expect(filled.args[1], preset.id).toMatch(/^@modelcontextprotocol\/server-[a-z]+@\d+\.\d+\.\d+$/);
    }
    expect(presetForm(MCP_PRESETS[0]).args).toEqual(["-y", "@modelcontextprotocol/server-github@2025.4.8"]);
  });

  it("offers the presets by group in their order, only those with a published package", () => {
    expect(PRESET_GROUPS.map((group) => [group, presetsIn(group).map((preset) => [preset.label, preset.envKeys])])).toEqual([
      ["Reference connectors", [["GitHub", ["GITHUB_PERSONAL_ACCESS_TOKEN"]]]],
      [
        "Gallery",
        [
          ["PostgreSQL", ["POSTGRES_CONNECTION_STRING"]],
          ["Redis", ["REDIS_URL"]],
          ["Slack", ["SLACK_BOT_TOKEN"]],
        ],
      ],
    ]);
  });

  it("reads a stored server, taking stdio, no URL and no directory for what it lacks", () => {
    const stored = {
      id: "s1",
      name: "everything",
      command: "node",
      args: ["/srv/index.js", "stdio"],
      enabled: true,
      allowedTools: ["echo"],
      allowAllTools: false,
      envKeys: ["API_TOKEN"],
    } as unknown as McpServer;
    expect(formFromServer(stored)).toEqual({
      name: "everything",
      transport: "stdio",
      url: null,
      command: "node",
      args: ["/srv/index.js", "stdio"],
      cwd: "",
      enabled: true,
      allowedTools: ["echo"],
      allowAllTools: false,
      envKeys: ["API_TOKEN"],
    });
    const remote = { ...stored, transport: "http", url: "https://mcp.example.com/sse", cwd: "/srv" } as McpServer;
    expect(formFromServer(remote)).toMatchObject({ transport: "http", url: "https://mcp.example.com/sse", cwd: "/srv" });
  });

  it("keeps the URL typed for HTTP and drops it for stdio", () => {
    expect(withTransport(form({}), "http").url).toBe("");
    expect(withTransport(form({ transport: "http", url: "https://a/sse" }), "http").url).toBe("https://a/sse");
    const back = withTransport(form({ transport: "http", url: "https://a/sse" }), "stdio");
    expect([back.transport, back.url]).toEqual(["stdio", null]);
    expect(withTransport(back, "http").url).toBe("");
  });

  it("sends the URL only for HTTP and the URL and directory trimmed, null when empty", () => {
    const cases: [string, McpForm, string, object][] = [
      [
        "stdio",
        form({ name: " a ", command: " node ", cwd: "  /srv  ", envKeys: ["K"], allowedTools: ["echo"] }),
        " x  y ",
        { name: " a ", transport: "stdio", url: null, command: " node ", args: ["x", "y"], cwd: "/srv", envKeys: ["K"], allowedTools: ["echo"] },
      ],
      ["stdio keeps no URL", form({ transport: "stdio", url: "https://a/sse", command: "node" }), "", { url: null, args: [], cwd: null }],
      ["http", form({ transport: "http", url: "  https://a/sse  ", cwd: "   " }), "", { transport: "http", url: "https://a/sse", cwd: null }],
      ["http without URL", form({ transport: "http", url: "   " }), "", { transport: "http", url: null }],
    ];
    for (const [label, values, typed, sent] of cases) expect(serverInput(values, typed), label).toMatchObject(sent);
  });

  it("lets Save run with a name and the URL (HTTP) or the command (stdio)", () => {
    const cases: [string, McpForm, boolean][] = [
      ["stdio", form({ name: "a", command: "node" }), true],
      ["stdio, blank name", form({ name: "  ", command: "node" }), false],
      ["stdio, blank command", form({ name: "a", command: "  " }), false],
      ["stdio ignores the URL", form({ name: "a", command: "node", url: "   " }), true],
      ["http", form({ name: "a", transport: "http", url: "https://a/sse" }), true],
      ["http, URL of spaces", form({ name: "a", transport: "http", url: "   ", command: "node" }), false],
      ["http, no URL", form({ name: "a", transport: "http", url: null, command: "node" }), false],
      ["http needs no command", form({ name: "a", transport: "http", url: "https://a/sse", command: "" }), true],
    ];
    for (const [label, values, allowed] of cases) expect(canSave(values), label).toBe(allowed);
  });

  it("adds a ticked tool at the end of the allow-list once and takes an unticked one out", () => {
    expect(toggleTool(["a", "b"], "c")).toEqual(["a", "b", "c"]);
    expect(toggleTool(["a", "b", "c"], "b")).toEqual(["a", "c"]);
    expect(toggleTool(toggleTool([], "a"), "a")).toEqual([]);
    expect(toolAllowed(form({ allowedTools: ["b"] }), tool({ name: "a" }))).toBe(false);
    expect(toolAllowed(form({ allowedTools: ["a"] }), tool({ name: "a" }))).toBe(true);
    expect(toolAllowed(form({ allowAllTools: true }), tool({ name: "a" }))).toBe(true);
  });

  it("names a tool with its risk and whether it needs approval", () => {
    expect(toolLine(tool({ name: "get-env", riskClass: "read" }))).toBe("get-env · read");
    expect(toolLine(tool({ name: "echo", riskClass: "external_network", requiresApproval: true }))).toBe(
      "echo · external_network · approval required",
    );
  });
});
