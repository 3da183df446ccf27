// Terminal output through the real window: the MB/s of terminal-sized output events that reach a
// handler in the page, against the rate at which the backend emits them. Run by hand (README.md).
import { randomBytes, randomUUID } from "node:crypto";
import path from "node:path";
import { launchProgram } from "../tests/e2e/webdriver.mjs";

const binary = path.resolve(process.argv[2] ?? "build/tests/e2e/harbrek-terminal-test");
const eventsPerRound = Number(process.argv[3] ?? 2000);
const rounds = 5;
// A local terminal's reader emits one event per read of at most 8192 bytes, as Base64.
const payload = { sessionId: randomUUID(), data: randomBytes(8192).toString("base64") };
const eventBytes = Buffer.byteLength(JSON.stringify(payload));
const roundBytes = eventBytes * eventsPerRound;

const megabytesPerSecond = (milliseconds) => roundBytes / 1e6 / (milliseconds / 1e3);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// One round: the backend emits eventsPerRound events from a runtime thread, each made from the raw
// output bytes by `method`: "typed" as the event emitter writes them (Base64 and JSON straight into
// one buffer), "record" as the program did before it (Base64 text, a JSON record, its writer), or
// "prewritten" (the text written once beforehand: the bridge's work alone). With a listener, the
// round lasts until the page's handler has seen the last event; a handler call that starts a new
// task starts a new delivery, which counts the delivery calls.
function emitRound(session, { listening, method }) {
  return session.run(
    async (payload, count, listening, method) => {
      const bridge = window.__harbrekTest.bridge;
      const event = listening ? "bench:data" : "bench:unheard";
      let handled = 0;
      let deliveries = 0;
      let inDelivery = false;
      let allHandled;
      const finished = new Promise((resolve) => (allHandled = resolve));
      const unsubscribe = await bridge.subscribe("bench:data", (output) => {
        if (!inDelivery) {
          inDelivery = true;
          deliveries++;
          queueMicrotask(() => (inDelivery = false));
        }
        if (output.data.length > 0 && ++handled === count) allHandled();
      });
      const start = performance.now();
      const answer = await bridge.invoke("test_emit_stream", { event, payload, count, method });
      if (listening) await finished;
      const roundMs = performance.now() - start;
      unsubscribe();
      return { emitMs: answer.elapsedMicroseconds / 1000, deliveredMs: listening ? roundMs : null, deliveries };
    },
    payload,
    eventsPerRound,
    listening,
    method,
  );
}

async function measure(session, options) {
  const results = [];
  for (let round = 0; round < rounds; round++) results.push(await emitRound(session, options));
  return {
    emitted: megabytesPerSecond(median(results.map((result) => result.emitMs))),
    delivered: options.listening ? megabytesPerSecond(median(results.map((result) => result.deliveredMs))) : null,
    perCall: options.listening ? median(results.map((result) => eventsPerRound / result.deliveries)) : null,
  };
}

const program = await launchProgram({ binary });
try {
  const { session } = program;
  await emitRound(session, { listening: true, method: "typed" }); // warm-up: JIT, first allocations
  const backend = await measure(session, { listening: false, method: "typed" });
  const before = await measure(session, { listening: false, method: "record" });
  const sink = await measure(session, { listening: true, method: "typed" });
  const bridge = await measure(session, { listening: true, method: "prewritten" });

  const line = (label, value) => console.log(`${label.padEnd(52)} ${value}`);
  const rate = (value) => `${value.toFixed(1)} MB/s`;
  line("event", `${eventBytes} bytes of JSON (8192 output bytes as Base64)`);
  line("round", `${eventsPerRound} events, ${(roundBytes / 1e6).toFixed(1)} MB; medians of ${rounds} rounds`);
  line("backend emission, nobody listening", rate(backend.emitted));
  line("  the same, written as before the event emitter", rate(before.emitted));
  line("backend emission / as before", (backend.emitted / before.emitted).toFixed(2));
  line("delivered to the page's handler", `${rate(sink.delivered)} (${sink.perCall.toFixed(1)} events per delivery call)`);
  line("  backend emission meanwhile", rate(sink.emitted));
  line("bridge alone (payload written once), delivered", `${rate(bridge.delivered)} (${bridge.perCall.toFixed(1)} events per delivery call)`);
  line("delivered / backend emission", (sink.delivered / backend.emitted).toFixed(2));
  line("bridge alone / backend emission", (bridge.delivered / backend.emitted).toFixed(2));
} finally {
  await program.stop();
}
