// What the AI panel's window tests share: aiming the assistant at the offline echo provider or at a
// scripted OpenAI-compatible peer, answers in that peer's chat-completions wire, the questions it
// was asked, and the panel's parts as the user sees them.
import { button } from "./page.mjs";
import { startAiPeer } from "./peers.mjs";

export const panel = "//aside[@aria-label='Harbrek AI']";
export const composer = `${panel}//textarea[@aria-label='Message Harbrek AI']`;
export const workflowSelect = `${panel}//select[@aria-label='AI workflow']`;
export const panelButton = (name) => `${panel}${button(name)}`;

// A streamed answer: each text one event, then "[DONE]" unless `done` is false; `extra` adds the
// peer's keys for the response (pause_ms, stall, report_close…).
export function streamedAnswer(deltas, { done = true, ...extra } = {}) {
  const pieces = deltas.map((delta) => `data: ${JSON.stringify({ choices: [{ delta: { content: delta } }] })}\n\n`);
  if (done) pieces.push("data: [DONE]\n\n");
  return { status: 200, headers: [["Content-Type", "text/event-stream"]], pieces, ...extra };
}

export const answer = (text) => streamedAnswer([text]);

// Switches the assistant on with these settings over the required ones, and has the panel's store
// read them.
export function useAssistant(page, settings) {
  return page.run(async (settings) => {
    const { bridge, stores } = window.__harbrekTest;
    await bridge.aiSettingsUpdate({ enabled: true, localOnly: false, previewContext: false, ...settings });
    await stores.aiPanel.getState().refresh();
  }, settings);
}

export const useEcho = (page) => useAssistant(page, { defaultProvider: "echo", defaultModel: null });

// A peer answering the chat requests with `answers` in order (the last again once they are used
// up), and the assistant aimed at it. The caller stops the peer.
export async function usePeer(page, answers) {
  const peer = await startAiPeer(answers);
  try {
    await useAssistant(page, { defaultProvider: "openai_compatible", defaultModel: null, openaiCompatibleBaseUrl: `${peer.baseUrl}/v1` });
    return peer;
  } catch (error) {
    await peer.stop();
    throw error;
  }
}

// The last user message of each chat request the peer received, in order.
export function askedTexts(peer) {
  return peer
    .requests()
    .filter((request) => request.path.endsWith("/chat/completions"))
    .map((request) => {
      const { messages } = JSON.parse(Buffer.from(request.body, "latin1").toString("utf8"));
      const last = messages.filter((message) => message.role === "user").at(-1);
      return typeof last?.content === "string" ? last.content : JSON.stringify(last?.content ?? null);
    });
}

export async function openPanel(page) {
  const open = await page.run(() => window.__harbrekTest.stores.aiPanel.getState().panelOpen);
  if (!open) await page.click(button("Toggle Harbrek AI"));
  await page.waitFor("the AI panel", () => document.querySelector("aside.ai-panel") !== null);
}

export async function closePanel(page) {
  await page.click(button("Toggle Harbrek AI"));
  await page.waitFor("the AI panel to close", () => document.querySelector("aside.ai-panel") === null);
}

// Waits until the panel follows no run and the thread holds `count` messages; answers the store's
// run fields and messages.
export function settled(page, count) {
  return page.waitFor(
    `the panel to settle with ${count} messages`,
    (count) => {
      const { busy, messages, error, activeRunStatus, pendingPlans } = window.__harbrekTest.stores.aiPanel.getState();
      return !busy && messages.length === count && { messages, error, activeRunStatus, pendingPlans };
    },
    count,
  );
}

// Waits until the list of this workspace's threads shows every one of them (it loads them after an
// answer, and the thread below moves when it grows).
export function threadListLoaded(page) {
  return page.waitFor("the workspace thread list", () => {
    const ids = window.__harbrekTest.stores.aiPanel.getState().workspaceConversationIds;
    const shown = document.querySelectorAll(".ai-panel .ai-thread-list-entry").length;
    return ids.length > 1 ? shown === ids.length : shown === 0;
  });
}

// Scrolls the thread until the element is fully in view: WebDriver scrolls the window, not the
// thread, and a control cut by the thread's edge takes no click or typing.
export async function showInThread(page, xpath) {
  await page.find(xpath);
  await page.run((path) => {
    const node = document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
    node.scrollIntoView({ block: "nearest" });
  }, xpath);
}

export async function clickInThread(page, xpath) {
  await showInThread(page, xpath);
  await page.click(xpath);
}

// The thread's rows as shown: the sender line and the rest of the row's text.
export function threadRows(page) {
  return page.run(() =>
    [...document.querySelectorAll(".ai-panel .ai-chat-row")].map((row) => {
      const sender = row.querySelector(".ai-chat-sender").textContent;
      return { sender, text: row.textContent.slice(sender.length).trim() };
    }),
  );
}

// The panel's own error line, or null.
export function panelError(page) {
  return page.run(() => document.querySelector(".ai-panel .ai-panel-error")?.textContent ?? null);
}
