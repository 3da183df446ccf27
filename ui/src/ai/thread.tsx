// The thread: the messages in order, the thinking bar while an answer is awaited, then the pending
// cards that belong to no message. It keeps its end in view as it grows.
import { useEffect, useRef } from "react";
import { useStore } from "zustand";
import { aiPanelStore } from "../stores/ai_panel_store";
import { ChatMessageRow } from "./chat_message";
import { shownGenerateKind } from "./modes";
import { answersFollowUp, shownMessages, showsStepHint, standalonePlans, thinkingSteps } from "./panel_text";
import { DecidingPlanCard } from "./plan_card";
import { ThinkingBar } from "./thinking_bar";

// How near the end still counts as at the end: rounding of fractional heights.
const END_SLACK_PX = 24;

export function Thread() {
  const messages = useStore(aiPanelStore, (state) => state.messages);
  const pending = useStore(aiPanelStore, (state) => state.pendingPlans);
  const busy = useStore(aiPanelStore, (state) => state.busy);
  const busyId = useStore(aiPanelStore, (state) => state.planActionBusyId);
  const mode = useStore(aiPanelStore, (state) => state.mode);
  const analyzeKind = useStore(aiPanelStore, (state) => state.analyzeKind);
  const generateKind = useStore(aiPanelStore, (state) => state.generateKind);
  const streamingMessageId = useStore(aiPanelStore, (state) => state.streamingMessageId);
  const box = useRef<HTMLDivElement>(null);
  // Whether the end was in view at the last scroll: the thread then keeps it there when the panel
  // around it takes room (an error line, the thread list).
  const following = useRef(true);

  useEffect(() => {
    const thread = box.current;
    if (thread === null) return;
    thread.scrollTop = thread.scrollHeight;
    following.current = true;
  }, [messages, busy, pending.length]);

  useEffect(() => {
    const thread = box.current;
    if (thread === null) return;
    const observer = new ResizeObserver(() => {
      if (following.current) thread.scrollTop = thread.scrollHeight;
    });
    observer.observe(thread);
    return () => observer.disconnect();
  }, []);

  const noteScroll = () => {
    const thread = box.current;
    if (thread !== null) following.current = thread.scrollHeight - thread.scrollTop - thread.clientHeight < END_SLACK_PX;
  };

  const empty = messages.length === 0 && !busy;
  const standalone = standalonePlans(messages, pending);

  return (
    <div ref={box} className="ai-thread" onScroll={noteScroll}>
      {empty ? (
        <div className="ai-thread-empty">
          <strong>Start a conversation</strong>
          <p>
            Ask about your infrastructure, explain terminal output, or get a fix proposal. Commands always require your approval before they
            run.
          </p>
        </div>
      ) : (
        shownMessages(messages).map((message) => (
          <ChatMessageRow
            key={message.id}
            message={message}
            answersFollowUp={message.role === "assistant" && answersFollowUp(messages, message.id)}
          />
        ))
      )}
      {busy && (
        <ThinkingBar steps={thinkingSteps(mode, analyzeKind, shownGenerateKind(generateKind), answersFollowUp(messages, streamingMessageId))} />
      )}
      {showsStepHint(pending) && <p className="ai-plan-hint">Multi-step plan — approve and run each step in order on the target session.</p>}
      {standalone.map((plan) => (
        <DecidingPlanCard key={plan.id} card={plan} busy={busyId === plan.id} />
      ))}
    </div>
  );
}
