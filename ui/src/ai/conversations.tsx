// The stored conversations: the full list opened from the panel's header (open, pin, rename,
// delete), and the short list of the threads answered in this workspace.
import { Pencil, Pin, PinOff, Plus, Trash2, X } from "lucide-react";
import { type FormEvent, useCallback, useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { type StoredConversation, aiChatDelete, aiChatList, aiChatRename, aiChatSetPinned } from "../bridge";
import { Button } from "../components/button";
import { cn } from "../lib/class_names";
import { aiPanelStore } from "../stores/ai_panel_store";
import { messageOf } from "../stores/settings_store";
import { orderConversations } from "./panel_text";

// Submitting or leaving the field ends the edit once; the blur that follows a submit is no second end.
function RenameField({ title, onDone }: { title: string; onDone(text: string): void }) {
  const [text, setText] = useState(title);
  const ended = useRef(false);
  const end = () => {
    if (ended.current) return;
    ended.current = true;
    onDone(text);
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    end();
  };
  return (
    <form className="ai-conversation-rename" onSubmit={submit}>
      <input
        className="app-input"
        aria-label="Conversation title"
        autoFocus
        value={text}
        onChange={(event) => setText(event.target.value)}
        onBlur={end}
      />
    </form>
  );
}

export function ConversationsView({ onClose }: { onClose(): void }) {
  const current = useStore(aiPanelStore, (state) => state.conversationId);
  const [conversations, setConversations] = useState<StoredConversation[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<string | null>(null);

  const load = useCallback(async () => {
    try {
      setConversations(orderConversations(await aiChatList()));
    } catch (failure) {
      setError(messageOf(failure) ?? "Could not load conversations.");
    }
  }, []);

  useEffect(() => {
    void load();
  }, [load]);

  // Runs one change, then reads the list again; a failure shows its message.
  const change = async (action: () => Promise<unknown>, fallback: string) => {
    setError(null);
    try {
      await action();
    } catch (failure) {
      setError(messageOf(failure) ?? fallback);
    }
    await load();
  };

  const finishRename = (conversation: StoredConversation, text: string) => {
    setRenaming(null);
    const title = text.trim();
    if (title === "") return;
    void change(() => aiChatRename(conversation.id, title), "Could not rename conversation.");
  };

  const remove = (conversation: StoredConversation) =>
    void change(async () => {
      await aiChatDelete(conversation.id);
      if (aiPanelStore.getState().conversationId === conversation.id) aiPanelStore.getState().clearThread();
    }, "Could not delete conversation.");

  return (
    <section className="ai-conversations" aria-label="Conversations">
      <header className="ai-conversations-header">
        <strong>Conversations</strong>
        <div className="ai-conversations-actions">
          <Button
            variant="ghost"
            size="small"
            onClick={() => {
              aiPanelStore.getState().clearThread();
              onClose();
            }}
          >
            <Plus size={13} aria-hidden="true" />
            New conversation
          </Button>
          <Button variant="ghost" size="icon" aria-label="Close conversations" title="Close conversations" onClick={onClose}>
            <X size={14} aria-hidden="true" />
          </Button>
        </div>
      </header>
      {error !== null && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      {conversations.length === 0 ? (
        <p className="ai-muted">No conversations yet.</p>
      ) : (
        <ul className="ai-conversation-list">
          {conversations.map((conversation) => {
            const title = conversation.title || "Untitled conversation";
            return (
              <li key={conversation.id} className={cn("ai-conversation-row", conversation.id === current && "active")}>
                {renaming === conversation.id ? (
                  <RenameField title={conversation.title} onDone={(text) => finishRename(conversation, text)} />
                ) : (
                  <button
                    type="button"
                    className="ai-conversation-open"
                    aria-current={conversation.id === current ? "true" : undefined}
                    onClick={() => void aiPanelStore.getState().loadConversation(conversation.id)}
                  >
                    {conversation.pinned && <Pin size={12} className="ai-conversation-pin" aria-label="Pinned" />}
                    <span>{title}</span>
                  </button>
                )}
                <div className="ai-conversation-actions">
                  <Button
                    variant="ghost"
                    size="icon"
                    aria-label={`${conversation.pinned ? "Unpin" : "Pin"} ${title}`}
                    title={conversation.pinned ? "Unpin" : "Pin"}
                    onClick={() => void change(() => aiChatSetPinned(conversation.id, !conversation.pinned), "Could not update pin.")}
                  >
                    {conversation.pinned ? <PinOff size={13} aria-hidden="true" /> : <Pin size={13} aria-hidden="true" />}
                  </Button>
                  <Button variant="ghost" size="icon" aria-label={`Rename ${title}`} title="Rename" onClick={() => setRenaming(conversation.id)}>
                    <Pencil size={13} aria-hidden="true" />
                  </Button>
                  <Button variant="ghost" size="icon" aria-label={`Delete ${title}`} title="Delete" onClick={() => remove(conversation)}>
                    <Trash2 size={13} aria-hidden="true" />
                  </Button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

// The threads answered in this workspace, shown once there are two or more to switch between.
export function WorkspaceThreadList() {
  const ids = useStore(aiPanelStore, (state) => state.workspaceConversationIds);
  const current = useStore(aiPanelStore, (state) => state.conversationId);
  const [threads, setThreads] = useState<StoredConversation[]>([]);

  useEffect(() => {
    if (ids.length === 0) {
      setThreads([]);
      return;
    }
    let live = true;
    aiChatList().then(
      (all) => live && setThreads(all.filter((entry) => ids.includes(entry.id))),
      () => live && setThreads([]),
    );
    return () => {
      live = false;
    };
  }, [ids]);

  if (threads.length <= 1) return null;
  return (
    <nav className="ai-thread-list" aria-label="Workspace AI threads">
      <span className="ai-thread-list-title">Workspace AI threads</span>
      {threads.map((thread) => (
        <button
          key={thread.id}
          type="button"
          className={cn("ai-thread-list-entry", thread.id === current && "active")}
          aria-current={thread.id === current ? "true" : undefined}
          onClick={() => void aiPanelStore.getState().loadConversation(thread.id)}
        >
          {thread.title || "Untitled thread"}
        </button>
      ))}
    </nav>
  );
}
