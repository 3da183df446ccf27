// The "Named workspaces" subsection of General settings: saves the page's arrangement under a name
// and puts a saved one back. A load replaces the tabs and the AI thread but never connects or runs.
import { LoaderCircle } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { aiChatList, aiMemoryList } from "../bridge/ai_chat";
import { type Workspace, workspacesCreate, workspacesDelete, workspacesList, workspacesUpdate } from "../bridge/workspaces";
import { Button } from "../components/button";
import { Input } from "../components/input";
import { cn } from "../lib/class_names";
import { writeStorage } from "../lib/storage";
import { activeDeployProfileStore } from "../stores/active_deploy_profile_store";
import { aiPanelStore } from "../stores/ai_panel_store";
import { messageOf } from "../stores/settings_store";
import { shellStore } from "../stores/shell_store";
import { readPins, replacePins } from "../stores/snippet_store";
import { tabStore } from "../stores/tab_store";
import { TABS_STORAGE_KEY } from "../tabs/stored_tabs";
import {
  buildSnapshot,
  keptConversationIds,
  loadedMessage,
  restorePlan,
  savedMessage,
  tabCount,
  updatedMessage,
} from "./workspace_snapshot";
import "./workspaces_section.css";

async function currentSnapshot() {
  const conversations = await aiChatList();
  const { activeHostId, aiPanelWidth, sidebarCollapsed } = shellStore.getState();
  const globalMemory = await aiMemoryList("global", null);
  const hostMemory = activeHostId === null ? [] : await aiMemoryList("host", activeHostId);
  const { tabs, activeTabId } = tabStore.getState();
  const { panelOpen, conversationId } = aiPanelStore.getState();
  return buildSnapshot({
    tabs,
    activeTabId,
    activeHostId,
    aiPanelOpen: panelOpen,
    aiPanelWidth,
    conversationIds: conversations.map((conversation) => conversation.id),
    activeConversationId: conversationId,
    pinnedSnippetIds: readPins(),
    globalMemoryIds: globalMemory.map((entry) => entry.id),
    hostMemoryIds: hostMemory.map((entry) => entry.id),
    sidebarCollapsed,
    activeDeployProfileId: activeDeployProfileStore.getState().profileId,
  });
}

async function applySnapshot(snapshot: unknown): Promise<void> {
  const plan = restorePlan(snapshot);
  // The sessions that were open keep running in the backend; only their tabs go.
  tabStore.setState({ tabs: [], sessions: {}, activeTabId: null, activeSessionId: null });
  tabStore.getState().restore(plan.descriptors, plan.activeTabId);
  writeStorage(TABS_STORAGE_KEY, JSON.stringify({ tabs: plan.descriptors, activeSessionId: plan.activeTabId }));
  const shell = shellStore.getState();
  if (plan.activeHostId !== null) shell.setActiveHost(plan.activeHostId);
  if (plan.sidebarCollapsed !== null) shellStore.setState({ sidebarCollapsed: plan.sidebarCollapsed });
  if (plan.aiPanelWidth !== null) shell.setAiPanelWidth(plan.aiPanelWidth);
  replacePins(plan.pinnedSnippetIds);
  const panel = aiPanelStore.getState();
  if (plan.activeConversationId !== null) await panel.loadConversation(plan.activeConversationId);
  else panel.clearThread();
  // Loading a conversation opens the panel; the saved state decides last.
  aiPanelStore.getState().setPanelOpen(plan.aiPanelOpen);
  if (plan.aiConversationIds.length > 0) {
    const existing = (await aiChatList()).map((conversation) => conversation.id);
    // The store has no operation for the workspace's thread list.
    aiPanelStore.setState({ workspaceConversationIds: keptConversationIds(plan.aiConversationIds, existing) });
  }
  activeDeployProfileStore.getState().set(plan.activeDeployProfileId);
}

export function WorkspacesSection() {
  const [workspaces, setWorkspaces] = useState<Workspace[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const selectedRef = useRef(selectedId);
  selectedRef.current = selectedId;

  const clearSelection = useCallback(() => {
    setSelectedId(null);
    setName("");
    setDescription("");
  }, []);

  // Throws on failure, for the caller to word; keeps the last list.
  const refresh = useCallback(async () => {
    const list = await workspacesList();
    setWorkspaces(list);
    const selected = selectedRef.current;
    if (selected !== null && !list.some((workspace) => workspace.id === selected)) clearSelection();
  }, [clearSelection]);

  useEffect(() => {
    refresh().catch((error: unknown) => setMessage(messageOf(error) ?? "Could not load workspaces."));
  }, [refresh, selectedId]);

  const select = (workspace: Workspace) => {
    setSelectedId(workspace.id);
    setName(workspace.name);
    setDescription(workspace.description ?? "");
  };

  const save = async () => {
    const trimmed = name.trim();
    if (trimmed === "") {
      setMessage("Enter a workspace name.");
      return;
    }
    setBusy(true);
    setMessage(null);
    try {
      const snapshot = await currentSnapshot();
      const note = description.trim() === "" ? null : description.trim();
      if (selectedId !== null) {
        await workspacesUpdate(selectedId, { name: trimmed, description: note, snapshot });
        setMessage(updatedMessage(trimmed));
      } else {
        const created = await workspacesCreate({ name: trimmed, description: note, snapshot });
        selectedRef.current = created.id;
        setSelectedId(created.id);
        setMessage(savedMessage(created.name));
      }
      await refresh();
    } catch (error) {
      setMessage(messageOf(error) ?? "Could not save workspace.");
    } finally {
      setBusy(false);
    }
  };

  const load = async () => {
    const workspace = workspaces.find((entry) => entry.id === selectedId);
    if (workspace === undefined) return;
    setBusy(true);
    setMessage(null);
    try {
      await applySnapshot(workspace.snapshot);
      setMessage(loadedMessage(workspace.name));
    } catch (error) {
      setMessage(messageOf(error) ?? "Could not load workspace.");
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    const id = selectedId;
    if (id === null) return;
    setBusy(true);
    setMessage(null);
    try {
      await workspacesDelete(id);
      selectedRef.current = null;
      clearSelection();
      await refresh();
      setMessage("Workspace removed.");
    } catch (error) {
      setMessage(messageOf(error) ?? "Could not remove workspace.");
    } finally {
      setBusy(false);
    }
  };

  const selected = selectedId !== null;
  return (
    <div className="settings-subsection ai-workspaces-section">
      <h4>Named workspaces</h4>
      <p className="form-hint">Save tab layout, AI threads, and snippet pins. Restore never auto-connects SSH or auto-runs plans.</p>
      <div className="ai-workspaces-layout">
        <div className="ai-workspaces-list">
          {workspaces.map((workspace) => (
            <button
              key={workspace.id}
              type="button"
              className={cn("ai-workspaces-list-item", workspace.id === selectedId && "active")}
              onClick={() => select(workspace)}
            >
              <strong>{workspace.name}</strong>
              <span>{tabCount(workspace.snapshot)} tabs</span>
            </button>
          ))}
          <Button variant="ghost" size="small" disabled={busy} onClick={clearSelection}>
            New workspace
          </Button>
        </div>
        <div className="ai-workspaces-editor">
          <label className="form-field">
            <span>Name</span>
            <Input value={name} placeholder="Production" onChange={(event) => setName(event.target.value)} />
          </label>
          <label className="form-field">
            <span>Description</span>
            <Input value={description} placeholder="Optional note" onChange={(event) => setDescription(event.target.value)} />
          </label>
          <div className="ai-workspaces-actions">
            <Button size="small" disabled={busy || name.trim() === ""} onClick={() => void save()}>
              {busy && <LoaderCircle className="spin" size={14} />}
              {selected ? "Update snapshot" : "Save current"}
            </Button>
            {selected && (
              <>
                <Button variant="ghost" size="small" disabled={busy} onClick={() => void load()}>
                  Load
                </Button>
                <Button variant="ghost" size="small" disabled={busy} onClick={() => void remove()}>
                  Remove
                </Button>
              </>
            )}
          </div>
          {message !== null && <p className="form-hint">{message}</p>}
        </div>
      </div>
    </div>
  );
}
