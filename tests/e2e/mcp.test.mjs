// The "MCP servers" settings in the real window: registering the reference "everything" server as a
// local subprocess, discovering its tools and allow-listing one, a server that cannot start, the
// HTTP form's URL check, the GitHub recipe with its pinned release and its variable names, a
// secret that lands in the Secret Service and nowhere in the data folder and survives the server's
// next save, and a test's tools kept to the server tested.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { button } from "./page.mjs";
import { startSecretService } from "./peers.mjs";
import { startUi } from "./ui_actions.mjs";

// server-everything of tests/support/mcp, started with node over standard streams.
const everything = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  "../support/mcp/node_modules/@modelcontextprotocol/server-everything/dist/index.js",
);
const missingProgram = "harbrek-e2e-no-such-program";

const dialog = "//div[contains(@class,'settings-dialog')]";
const section = `${dialog}//section[contains(@class,'ai-mcp-settings') and @aria-label='MCP servers']`;
const labelled = (label, tag = "input") => `${section}//label[span[normalize-space()=${JSON.stringify(label)}]]/${tag}`;
const checkbox = (label) => `${section}//label[contains(@class,'form-checkbox')][span[normalize-space()=${JSON.stringify(label)}]]/input`;
const control = (name) => `${section}//button[normalize-space()=${JSON.stringify(name)}]`;
const listItems = `${section}//button[contains(@class,'ai-mcp-list-item')]`;
const listItem = (name) => `${listItems}[strong[normalize-space()=${JSON.stringify(name)}]]`;
const toolRows = `${section}//div[contains(@class,'ai-mcp-tools')]/label`;
const toolBox = (name) => `${toolRows}[starts-with(normalize-space(.//strong), ${JSON.stringify(`${name} · `)})]/input`;
const envName = `${section}//input[@placeholder='GITHUB_TOKEN']`;
const envValue = `${section}//input[@placeholder='secret value']`;
const storedKeys = `${section}//p[starts-with(normalize-space(), 'Stored keys:')]`;
const allowAll = "Allow all discovered tools (shows warning in audit)";

// Every file under the folder, with its path.
function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.join(entry.parentPath, entry.name));
}

describe("the MCP servers settings", () => {
  let program;
  let page;
  let ui;
  let keyring;

  before(async () => {
    ({ program, page, ui } = await startUi());
    keyring = await startSecretService(program);
  });

  after(async () => {
    await program?.stop();
    await keyring?.stop();
  });

  const servers = () => page.run(() => window.__harbrekTest.bridge.mcpServersList());
  const serverNamed = async (name) => (await servers()).find((server) => server.name === name);
  // The section's message line once it matches: a text or a pattern.
  const message = (expected) =>
    page.waitFor(
      `the message ${expected}`,
      (path, text, pattern) => {
        const shown = document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.textContent;
        if (shown === undefined) return false;
        return (pattern === null ? shown === text : new RegExp(pattern).test(shown)) && shown;
      },
      `${section}//p[contains(@class,'form-hint')]`,
      typeof expected === "string" ? expected : null,
      typeof expected === "string" ? null : expected.source,
    );
  // Each tool row's box: [row text, checked, disabled].
  const toolBoxes = () =>
    page.run(() =>
      [...document.querySelectorAll(".ai-mcp-settings .ai-mcp-tools > label")].map((row) => {
        const box = row.querySelector("input");
        return [row.querySelector("strong").textContent, box.checked, box.disabled];
      }),
    );
  const openSection = async () => {
    await page.click(button("Open settings"));
    await page.click(`${dialog}//button[contains(@class,'settings-nav-item') and normalize-space()='Harbrek AI']`);
    await page.click(`${dialog}//summary[normalize-space()='Advanced AI settings']`);
    await page.find(control("Add server"));
  };
  const closeDialog = async () => {
    await page.click(`${dialog}//button[normalize-space()='Cancel']`);
    await ui.gone("the settings dialog to close", dialog);
  };

  it("registers server-everything, discovers its tools and allow-lists one", async () => {
    await openSection();
    await page.click(control("Add server"));
    await ui.type(labelled("Name"), "everything");
    assert.equal(await ui.value(labelled("Transport", "select")), "stdio");
    await ui.type(labelled("Command"), "node");
    await ui.type(labelled("Arguments"), `${everything} stdio`);
    await page.click(control("Save"));
    await message("MCP server saved.");
    assert.deepEqual(await ui.texts(listItems), ["everything Disabled"]);

    await page.click(control("Test / discover tools"));
    const discovered = await message(/^Discovered \d+ tool\(s\)\.$/);
    const rows = await toolBoxes();
    assert.equal(discovered, `Discovered ${rows.length} tool(s).`);
    const lines = rows.map(([line]) => line);
    assert.ok(lines.includes("get-env · read"), lines.join("\n"));
    assert.ok(lines.includes("echo · external_network · approval required"), lines.join("\n"));
    assert.ok(rows.every(([, checked, disabled]) => !checked && !disabled));

    await page.click(toolBox("get-env"));
    await page.click(control("Save allow-list"));
    await message("Tool allow-list saved.");
    assert.deepEqual((await serverNamed("everything")).allowedTools, ["get-env"]);

    await page.click(checkbox(allowAll));
    assert.deepEqual((await toolBoxes()).filter(([, checked, disabled]) => !checked || !disabled), []);
    await page.click(checkbox(allowAll));
    const ticked = (await toolBoxes()).filter(([, checked]) => checked).map(([line]) => line);
    assert.deepEqual(ticked, ["get-env · read"]);
    await closeDialog();
    assert.equal((await serverNamed("everything")).allowAllTools, false);
  });

  it("saves split arguments, reports a server that cannot start and refuses an HTTP URL of spaces", async () => {
    await openSection();
    await page.click(listItem("everything"));
    await page.click(control("Test / discover tools"));
    await message(/^Discovered \d+ tool\(s\)\.$/);
    assert.ok((await toolBoxes()).length > 0);

    await ui.type(labelled("Command"), missingProgram);
    await ui.type(labelled("Arguments"), "-y   pkg   --flag");
    await page.click(control("Save"));
    await message("MCP server saved.");
    const saved = await serverNamed("everything");
    assert.deepEqual([saved.command, saved.args], [missingProgram, ["-y", "pkg", "--flag"]]);

    await page.click(control("Test / discover tools"));
    await message(/^Could not start MCP server: ./);
    assert.equal(await ui.exists(toolRows), false);

    await page.click(control("Add server"));
    await ui.type(labelled("Name"), "remote");
    await ui.select(labelled("Transport", "select"), "HTTP (remote server)");
    await ui.type(labelled("Server URL"), "   ");
    assert.equal(await ui.disabled(control("Save")), true);
    await ui.type(labelled("Server URL"), "https://mcp.example.com/sse");
    assert.equal(await ui.disabled(control("Save")), false);
    await closeDialog();
    assert.deepEqual((await servers()).map((server) => server.name), ["everything"]);
  });

  it("the GitHub recipe runs a pinned release and keeps a stored secret in the Secret Service only", async () => {
    const secret = "s3cret-value-1";
    await openSection();
    // The presets sit in groups, a level below the select.
    await page.click(`${labelled("Recipe preset", "select")}//option[normalize-space()='GitHub']`);
    await message("Loaded GitHub recipe — save, add secrets, then test/discover tools.");
    assert.deepEqual(
      [await ui.value(labelled("Name")), await ui.value(labelled("Command")), await ui.value(labelled("Arguments"))],
      ["GitHub", "npx", "-y @modelcontextprotocol/server-github@2025.4.8"],
    );
    await page.click(control("Save"));
    await message("MCP server saved.");
    await closeDialog();

    await openSection();
    await page.click(listItem("GitHub"));
    assert.deepEqual(await ui.texts(storedKeys), ["Stored keys: GITHUB_PERSONAL_ACCESS_TOKEN"]);
    const { id } = await serverNamed("GitHub");
    assert.equal(keyring.lookup("Harbrek", `mcp:${id}:env:GITHUB_PERSONAL_ACCESS_TOKEN`), null);

    await ui.type(envName, "API_TOKEN");
    await ui.type(envValue, secret);
    await page.click(control("Store in keychain"));
    await message("Stored secret for API_TOKEN.");
    assert.deepEqual([await ui.value(envName), await ui.value(envValue)], ["API_TOKEN", ""]);
    assert.deepEqual(await ui.texts(storedKeys), ["Stored keys: GITHUB_PERSONAL_ACCESS_TOKEN, API_TOKEN"]);
    assert.equal(keyring.lookup("Harbrek", `mcp:${id}:env:API_TOKEN`), secret);
    assert.deepEqual((await serverNamed("GitHub")).envKeys, ["GITHUB_PERSONAL_ACCESS_TOKEN", "API_TOKEN"]);
    // Picked from the list again and saved, the server keeps the new name and its secret.
    await page.click(listItem("GitHub"));
    assert.deepEqual(await ui.texts(storedKeys), ["Stored keys: GITHUB_PERSONAL_ACCESS_TOKEN, API_TOKEN"]);
    await page.click(control("Save"));
    await message("MCP server saved.");
    assert.deepEqual((await serverNamed("GitHub")).envKeys, ["GITHUB_PERSONAL_ACCESS_TOKEN", "API_TOKEN"]);
    assert.equal(keyring.lookup("Harbrek", `mcp:${id}:env:API_TOKEN`), secret);
    // A value typed but not stored does not follow the user to another server.
    await ui.type(envValue, "meant-for-github");
    await page.click(listItem("everything"));
    assert.equal(await ui.value(envValue), "");
    await page.click(listItem("GitHub"));
    await page.waitFor("GitHub's stored keys", (path) => document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue !== null, storedKeys);
    // Picking from the list scrolled the dialog up to it; the editor's buttons are below.
    await page.run((path) => {
      document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.scrollIntoView({ block: "center" });
    }, control("Remove"));

    const files = filesUnder(path.join(path.dirname(program.downloadDir), "data"));
    assert.ok(files.some((file) => path.basename(file) === "harbrek.db"), `no database among ${files.join(", ")}`);
    assert.deepEqual(files.filter((file) => readFileSync(file).includes(secret)), []);

    await page.click(control("Remove"));
    await message("MCP server removed.");
    assert.deepEqual(
      [await ui.value(labelled("Name")), await ui.value(labelled("Command")), await ui.value(labelled("Arguments"))],
      ["", "", ""],
    );
    assert.equal(await ui.exists(control("Remove")), false);
    assert.equal(await ui.exists(envName), false);
    assert.deepEqual(await ui.texts(listItems), ["everything Disabled"]);
    assert.equal(await serverNamed("GitHub"), undefined);
    await closeDialog();
  });

  it("a server picked while another's test runs is not shown that test's tools", async () => {
    // server-everything started a second late: the test still runs when the other server is picked.
    const dir = mkdtempSync(path.join(tmpdir(), "harbrek-e2e-mcp-"));
    const script = path.join(dir, "slow-everything.sh");
    writeFileSync(script, `sleep 1\nexec node ${JSON.stringify(everything)} stdio\n`);
    await page.run(
      (args) =>
        window.__harbrekTest.bridge.mcpServersCreate({
          name: "slow",
          transport: "stdio",
          url: null,
          command: "sh",
          args,
          cwd: null,
          enabled: false,
          allowedTools: [],
          allowAllTools: false,
          envKeys: [],
        }),
      [script],
    );
    try {
      await openSection();
      await page.click(listItem("slow"));
      await page.click(control("Test / discover tools"));
      await page.click(listItem("everything"));
      await message(/^Discovered \d+ tool\(s\)\.$/);
      assert.equal(await ui.value(labelled("Name")), "everything");
      assert.equal(await ui.exists(toolRows), false);

      await page.click(listItem("slow"));
      await page.click(control("Remove"));
      await message("MCP server removed.");
      await closeDialog();
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
