// The hosts sidebar's frame: header with its manager buttons, the host list's place and the footer.
import { Code2, FolderTree, KeyRound, Plus } from "lucide-react";
import type { ReactNode } from "react";

export type SidebarDialog = "snippets" | "keys" | "groups" | "host-editor";

interface SidebarProps {
  buildVersion: string;
  onOpenDialog(dialog: SidebarDialog): void;
  // The host list, when there is one.
  children?: ReactNode;
}

export function Sidebar({ buildVersion, onOpenDialog, children }: SidebarProps) {
  const tools: [SidebarDialog, string, ReactNode][] = [
    ["snippets", "Manage snippets", <Code2 size={14} aria-hidden="true" />],
    ["keys", "Manage keys", <KeyRound size={14} aria-hidden="true" />],
    ["groups", "Manage groups", <FolderTree size={14} aria-hidden="true" />],
    ["host-editor", "Add host", <Plus size={14} aria-hidden="true" />],
  ];
  return (
    <aside className="sidebar" aria-label="Hosts sidebar">
      <div className="sidebar-header">
        <div className="sidebar-heading">
          <span className="eyebrow">Workspace</span>
          <h2>Connections</h2>
        </div>
        <div className="sidebar-tools">
          {tools.map(([dialog, label, icon]) => (
            <button
              key={dialog}
              type="button"
              className="small-icon-button"
              aria-label={label}
              title={label}
              onClick={() => onOpenDialog(dialog)}
            >
              {icon}
            </button>
          ))}
        </div>
      </div>
      <div className="sidebar-body">{children}</div>
      <div className="sidebar-footer">
        <p className="privacy-note">Your server data stays on this device.</p>
        <p className="version-label">Build {buildVersion}</p>
      </div>
    </aside>
  );
}
