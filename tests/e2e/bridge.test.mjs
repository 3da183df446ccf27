// The page's bridge module in the real window: the system wrappers, rejections as the page sees
// them, and backend events through subscribe and unsubscribe.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { launchProgram } from "./webdriver.mjs";

describe("the bridge in the real window", () => {
  let program;

  before(async () => {
    program = await launchProgram();
    // settle(): emits a marker event and waits for it. Events reach the page in emission order,
    // so once the marker is in, everything emitted before it has been delivered.
    await program.session.run(() => {
      let markers = 0;
      window.__e2eSettle = async () => {
        const bridge = window.__harbrekTest.bridge;
        const marker = ++markers;
        let arrived;
        const seen = new Promise((resolve) => (arrived = resolve));
        const unsubscribe = await bridge.subscribe("e2e:settled", (payload) => {
          if (payload.marker === marker) arrived();
        });
        await bridge.invoke("test_emit", { event: "e2e:settled", payload: { marker }, count: 1 });
        await seen;
        unsubscribe();
      };
    });
  });

  after(async () => {
    await program?.stop();
  });

  it("health_check and build_info answer through their wrappers", async () => {
    const answers = await program.session.run(async () => {
      const bridge = window.__harbrekTest.bridge;
      return { health: await bridge.healthCheck(), build: JSON.stringify(await bridge.buildInfo()) };
    });
    assert.deepEqual(answers, {
      health: "Desktop bridge is ready.",
      build: '{"version":"1.2.0","desktopShell":true}',
    });
  });

  it("rejections reach the page as AppCommandError with the backend's text", async (t) => {
    const cases = [
      { name: "a name that differs in case", command: "Hosts_list", args: undefined, message: "Command Hosts_list not found" },
      {
        name: "settings_update without its input",
        command: "settings_update",
        args: {},
        message: "invalid args `input` for command `settings_update`: command settings_update missing required key input",
      },
    ];
    for (const { name, command, args, message } of cases) {
      await t.test(name, async () => {
        const outcome = await program.session.run(
          async (command, args) => {
            const bridge = window.__harbrekTest.bridge;
            try {
              return { resolved: await bridge.invoke(command, args ?? undefined) };
            } catch (error) {
              return { isAppCommandError: error instanceof bridge.AppCommandError, code: error.code, message: error.message };
            }
          },
          command,
          args ?? null,
        );
        assert.deepEqual(outcome, { isAppCommandError: true, code: "UNKNOWN", message });
      });
    }
  });

  it("a handler receives the emitted payloads in order, and none after unsubscribe", async () => {
    const first = { sessionId: "4f1c", data: "aGVsbG8gd29ybGQ=", text: "ünïcödé \"quoted\"\nnext line" };
    const second = { n: 2, nested: { list: [1, null, true, 2.5], empty: {} } };
    const third = { n: 3 };
    const received = await program.session.run(
      async (first, second, third) => {
        const bridge = window.__harbrekTest.bridge;
        const payloads = [];
        const unsubscribe = await bridge.subscribe("e2e:data", (payload) => payloads.push(payload));
        await bridge.invoke("test_emit", { event: "e2e:data", payload: first, count: 2 });
        await bridge.invoke("test_emit", { event: "e2e:data", payload: second, count: 1 });
        await window.__e2eSettle();
        const whileSubscribed = payloads.splice(0);
        unsubscribe();
        await bridge.invoke("test_emit", { event: "e2e:data", payload: third, count: 1 });
        await window.__e2eSettle();
        return { whileSubscribed, afterUnsubscribe: payloads };
      },
      first,
      second,
      third,
    );
    assert.deepEqual(received, { whileSubscribed: [first, first, second], afterUnsubscribe: [] });
  });

  it("the events a command emitted before answering have reached the page when its answer does", async () => {
    // Calls in quick succession: each one's event would otherwise wait for the next batch while
    // its answer went at once.
    const seenAtAnswers = await program.session.run(async () => {
      const bridge = window.__harbrekTest.bridge;
      let seen = 0;
      const unsubscribe = await bridge.subscribe("e2e:before-answer", () => ++seen);
      const counts = [];
      for (let call = 0; call < 40; ++call) {
        await bridge.invoke("test_emit", { event: "e2e:before-answer", payload: { call }, count: 1 });
        counts.push(seen);
      }
      unsubscribe();
      return counts;
    });
    assert.deepEqual(seenAtAnswers, Array.from({ length: 40 }, (_, call) => call + 1));
  });

  it("handlers of one event stop one by one, and a new subscription hears the event again", async () => {
    const received = await program.session.run(async () => {
      const bridge = window.__harbrekTest.bridge;
      const heard = { first: [], second: [], later: [] };
      const emit = async (n) => {
        await bridge.invoke("test_emit", { event: "e2e:shared", payload: { n }, count: 1 });
        await window.__e2eSettle();
      };
      const stopFirst = await bridge.subscribe("e2e:shared", (payload) => heard.first.push(payload.n));
      const stopSecond = await bridge.subscribe("e2e:shared", (payload) => heard.second.push(payload.n));
      await emit(1);
      stopFirst();
      await emit(2);
      stopSecond();
      await emit(3);
      const stopLater = await bridge.subscribe("e2e:shared", (payload) => heard.later.push(payload.n));
      await emit(4);
      stopLater();
      return heard;
    });
    assert.deepEqual(received, { first: [1], second: [1, 2], later: [4] });
  });
});
