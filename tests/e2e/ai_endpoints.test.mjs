// Where the test program's assistant and updater go: every provider at the base HARBREK_TEST_AI_BASE
// names (trusting the authority of HARBREK_TEST_AI_CA), the updater at HARBREK_TEST_UPDATE_* into
// the launch's install target, and without them at a closed loopback port, so no window test can
// reach a real provider or release server.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { startAiPeer, startSecretService, startUpdateServer } from "./peers.mjs";
import { launchProgram } from "./webdriver.mjs";

const models = { data: [{ id: "gpt-4o-mini" }, { id: "gpt-4o" }] };

// Saves the provider's key and makes the call, in the page; answers {ok, value} or {ok: false, error}.
function callWithKey(program, provider, key, call) {
  return program.session.run(
    async (provider, key, call) => {
      const bridge = window.__harbrekTest.bridge;
      await bridge.aiProviderSetKey(provider, key);
      try {
        return { ok: true, value: await bridge[call](provider) };
      } catch (error) {
        return { ok: false, error: String(error?.message ?? error) };
      }
    },
    provider,
    key,
    call,
  );
}

// The key travels in a header or, for some APIs, the query.
const carriesKey = (request, key) =>
  request.path.includes(key) || request.headers.some(([, value]) => value.includes(key));

// Calls a plugin command of the shell, in the page; answers {ok, value} or {ok: false, error}.
function callPlugin(program, plugin, command, args = {}) {
  return program.session.run(
    async (plugin, command, args) => {
      try {
        return { ok: true, value: await window.__HARBREK_BRIDGE__.plugin(plugin, command, args) };
      } catch (error) {
        return { ok: false, error: String(error?.message ?? error) };
      }
    },
    plugin,
    command,
    args,
  );
}

describe("the assistant's endpoints and the updater aimed at peers", () => {
  let peer;
  let updates;
  let program;
  let keyring;

  before(async () => {
    peer = await startAiPeer(
      [
        { path: "/v1/models", headers: [["Content-Type", "application/json"]], pieces: [JSON.stringify(models)] },
        { status: 500, pieces: ["not scripted"] },
      ],
      { https: true },
    );
    updates = await startUpdateServer({ sized: false });
    program = await launchProgram({
      environment: {
        HARBREK_TEST_AI_BASE: peer.baseUrl,
        HARBREK_TEST_AI_CA: peer.caFile,
        HARBREK_TEST_UPDATE_ENDPOINT: updates.endpoint,
        HARBREK_TEST_UPDATE_KEY: updates.publicKeyBase64,
        HARBREK_TEST_UPDATE_CA: updates.caFile,
      },
    });
    keyring = await startSecretService(program);
  });

  after(async () => {
    await program?.stop();
    await keyring?.stop();
    await peer?.stop();
    await updates?.stop();
  });

  it("the updater finds the peer's release and installs its package into the install target", async () => {
    assert.equal(readFileSync(program.installTarget, "utf8"), "old program\n");
    const found = await callPlugin(program, "updater", "check");
    assert.deepEqual(found, { ok: true, value: { version: "1.2.1", currentVersion: "1.2.0", notes: null, date: null } });
    const installed = await callPlugin(program, "updater", "download_and_install", { progressEvent: "e2e:update-progress" });
    assert.deepEqual(installed, { ok: true, value: null });
    assert.ok(readFileSync(program.installTarget).equals(updates.packageBytes), "the install target is not the package");
    // The page may check on its own at start as well: only the manifest and then the package.
    const paths = updates.requests().map((request) => request.path);
    assert.deepEqual([...new Set(paths)], ["/latest.json", "/unsized/package.bin"], JSON.stringify(paths));
  });

  it("the OpenAI provider test lists the peer's models over https with the saved key", async () => {
    const outcome = await callWithKey(program, "openai", "sk-e2e-openai", "aiProviderTest");
    assert.deepEqual(outcome, { ok: true, value: { ok: true, models: ["gpt-4o", "gpt-4o-mini"], defaultModel: "gpt-4o-mini" } });
    const listing = peer.requests().find((request) => carriesKey(request, "sk-e2e-openai"));
    assert.equal(listing?.path, "/v1/models");
  });

  it("every other provider calls the same base", async (t) => {
    const cases = [
      { provider: "anthropic", call: "aiProviderListModels", path: "/v1/models" },
      { provider: "openrouter", call: "aiProviderListModels", path: "/api/v1/models" },
      { provider: "gemini", call: "aiProviderTest", path: "/v1beta/models/" },
    ];
    for (const { provider, call, path } of cases) {
      await t.test(provider, async () => {
        const key = `sk-e2e-${provider}`;
        await callWithKey(program, provider, key, call);
        const reached = peer.requests().filter((request) => carriesKey(request, key));
        assert.equal(reached.length > 0, true, `no request with ${provider}'s key reached the peer`);
        assert.ok(reached.every((request) => request.path.startsWith(path)), JSON.stringify(reached.map((r) => r.path)));
      });
    }
  });
});

describe("the assistant's endpoints without an override", () => {
  let program;
  let keyring;

  before(async () => {
    program = await launchProgram();
    keyring = await startSecretService(program);
  });

  after(async () => {
    await program?.stop();
    await keyring?.stop();
  });

  it("a provider test is refused by the closed loopback port instead of reaching a real host", async () => {
    const outcome = await callWithKey(program, "openai", "sk-e2e-nowhere", "aiProviderTest");
    assert.equal(outcome.ok, false);
    assert.match(outcome.error, /127\.0\.0\.1 port 1\b/);
  });
});
