// The file manager of a host's Files tab: two panes, each on this computer, a saved server over SFTP
// or an FTP login, and the rail that copies the checked items of one pane into the folder open in
// the other. The backend does the file work; a server-to-server copy is staged on this computer.
import { ArrowLeft, ArrowRight, LoaderCircle } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { useStore } from "zustand";
import { isDesktopShell } from "../bridge";
import { FormError } from "../components/form_error";
import { cn } from "../lib/class_names";
import { hostStore } from "../stores/host_store";
import { copyItems } from "./copy_items";
import { FilePane } from "./file_pane";
import { localPane, sftpPane } from "./pane_state";
import { usePane } from "./use_pane";
import "./file_manager.css";

interface FileManagerProps {
  hostId: string;
  className?: string;
}

type Direction = "to-right" | "to-left";

export function FileManager({ hostId, className }: FileManagerProps) {
  const hosts = useStore(hostStore, (state) => state.hosts);
  const desktop = isDesktopShell();
  const left = usePane(localPane, hosts);
  const right = usePane(() => sftpPane(hostId), hosts);
  const [copying, setCopying] = useState<Direction | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);

  // A new host for the tab moves the right pane to it; its FTP login stays.
  const shownHost = useRef(hostId);
  const { update: updateRight } = right;
  useEffect(() => {
    if (shownHost.current === hostId) return;
    shownHost.current = hostId;
    updateRight((current) => sftpPane(hostId, current));
  }, [hostId, updateRight]);

  const copy = async (direction: Direction) => {
    const [source, destination] = direction === "to-right" ? [left, right] : [right, left];
    setError(null);
    setMessage(null);
    if (source.pane.selected.length > 0) setCopying(direction);
    const outcome = await copyItems(source.pane, destination.pane);
    setCopying(null);
    if (!outcome.ok) {
      setError(outcome.error);
      return;
    }
    setMessage(outcome.message);
    source.reload();
    destination.reload();
  };

  return (
    <div className={cn("file-manager", className)}>
      <p className="form-hint file-manager-intro">
        Each side can be this computer, a saved server (SFTP), or an FTP login. Check items, then copy them into the folder open on the
        other side. Server-to-server copies go through this app.
      </p>
      {!desktop && <p className="form-hint">Browsing and copying run in the Harbrek desktop app. This view shows the layout.</p>}
      <div className="file-manager-panes">
        <FilePane side="Left" handle={left} hosts={hosts} desktop={desktop} />
        <div className="file-transfer-rail">
          <button
            type="button"
            className="secondary-button is-small"
            aria-label="Copy to the right"
            title="Copy checked items from the left into the folder open on the right"
            disabled={copying !== null || left.pane.selected.length === 0}
            onClick={() => void copy("to-right")}
          >
            {copying === "to-right" ? <LoaderCircle className="spin" size={13} aria-hidden="true" /> : <ArrowRight size={13} aria-hidden="true" />}
            Copy
          </button>
          <button
            type="button"
            className="secondary-button is-small"
            aria-label="Copy to the left"
            title="Copy checked items from the right into the folder open on the left"
            disabled={copying !== null || right.pane.selected.length === 0}
            onClick={() => void copy("to-left")}
          >
            {copying === "to-left" ? <LoaderCircle className="spin" size={13} aria-hidden="true" /> : <ArrowLeft size={13} aria-hidden="true" />}
            Copy
          </button>
        </div>
        <FilePane side="Right" handle={right} hosts={hosts} desktop={desktop} />
      </div>
      <FormError message={error} />
      {message !== null && (
        <p className="form-hint file-manager-message" role="status">
          {message}
        </p>
      )}
    </div>
  );
}
