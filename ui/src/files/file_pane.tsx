// One side of the file manager: the endpoint select, the FTP login or SSH sign-in hint, the path
// field and breadcrumbs, the folder tools, the entry list and the pane's own error line.
import { ArrowUp, File, Folder, FolderPlus, Link2, RefreshCw, Trash2 } from "lucide-react";
import { useMemo } from "react";
import { filesDelete, filesMkdir } from "../bridge";
import { Button } from "../components/button";
import { FormError } from "../components/form_error";
import { cn } from "../lib/class_names";
import type { Host } from "../stores/host_store";
import { messageOf } from "../stores/settings_store";
import { isBlank } from "../terminal/password_cache";
import { type FileEntry, breadcrumbs, canGoUp, checkedItems, formatSize, isFolder, parentPath } from "./file_paths";
import { type Side, choiceOf, choiceValue, choose, paneEndpoint } from "./pane_state";
import type { PaneHandle } from "./use_pane";

interface FilePaneProps {
  side: Side;
  handle: PaneHandle;
  hosts: readonly Host[];
  desktop: boolean;
}

const byLabel = (a: Host, b: Host) => {
  const left = a.label.toLowerCase();
  const right = b.label.toLowerCase();
  return left < right ? -1 : left > right ? 1 : 0;
};

export function FilePane({ side, handle, hosts, desktop }: FilePaneProps) {
  const { pane, update, reload } = handle;
  const sortedHosts = useMemo(() => [...hosts].sort(byLabel), [hosts]);
  const host = pane.protocol === "sftp" ? hosts.find((entry) => entry.id === pane.hostId) : undefined;
  const ftpIdle = pane.protocol === "ftp" && !pane.connected;
  const allChecked = pane.entries.length > 0 && pane.entries.every((entry) => pane.selected.includes(entry.path));

  const open = (path: string) => update({ path, pathDraft: path, selected: [] });
  const toggle = (entry: FileEntry) =>
    update((current) => ({
      selected: current.selected.includes(entry.path)
        ? current.selected.filter((path) => path !== entry.path)
        : [...current.selected, entry.path],
    }));
  // Any edit of the login asks for "Connect" again.
  const editLogin = (change: Partial<typeof pane>) => update({ ...change, connected: false });

  const connectFtp = () =>
    update((current) => {
      const path = current.pathDraft.trim() === "" ? "/" : current.pathDraft;
      return { connected: true, path, pathDraft: path, refreshToken: current.refreshToken + 1 };
    });

  const makeFolder = async () => {
    const name = pane.folderName.trim();
    if (name === "") return;
    update({ busy: true, error: null });
    try {
      await filesMkdir(paneEndpoint(pane), name);
      update({ busy: false, folderName: "" });
      reload();
    } catch (error) {
      update({ busy: false, error: messageOf(error) ?? "Could not create the folder." });
    }
  };

  const deleteChecked = async () => {
    update({ busy: true, error: null });
    try {
      await filesDelete(paneEndpoint(pane), checkedItems(pane.entries, pane.selected));
      update({ busy: false });
      reload();
    } catch (error) {
      update({ busy: false, error: messageOf(error) ?? "Could not delete those items." });
    }
  };

  const crumbs = breadcrumbs(pane.path);
  const emptyText = !desktop
    ? "File listing runs in the desktop app."
    : pane.busy
      ? "Loading…"
      : pane.error !== null
        ? null
        : ftpIdle
          ? "Enter the FTP login, then connect."
          : "This folder is empty.";

  return (
    <section className="file-pane" aria-label={`${side} files`} aria-busy={pane.busy}>
      <div className="file-pane-head">
        <select
          className="filter-select"
          aria-label={side}
          value={choiceValue(pane)}
          onChange={(event) => update((current) => choose(current, choiceOf(event.target.value)))}
        >
          <option value="local">This computer</option>
          {sortedHosts.length === 0 ? (
            <option value="none" disabled>
              No saved servers
            </option>
          ) : (
            sortedHosts.map((entry) => (
              <option key={entry.id} value={`host:${entry.id}`}>
                {`${entry.label} · ${entry.username}@${entry.address} (SFTP)`}
              </option>
            ))
          )}
          <option value="ftp">FTP connection…</option>
        </select>
        <button
          type="button"
          className="small-icon-button"
          aria-label="Up one folder"
          title="Up one folder"
          disabled={pane.busy || !canGoUp(pane.path)}
          onClick={() => open(parentPath(pane.path))}
        >
          <ArrowUp size={15} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="small-icon-button"
          aria-label="Refresh"
          title="Refresh"
          disabled={pane.busy || ftpIdle}
          onClick={reload}
        >
          <RefreshCw size={15} aria-hidden="true" />
        </button>
      </div>

      {pane.protocol === "ftp" && (
        <form
          className="file-ftp-form"
          onSubmit={(event) => {
            event.preventDefault();
            if (!pane.busy && !isBlank(pane.address) && !isBlank(pane.username)) connectFtp();
          }}
        >
          <div className="file-ftp-fields">
            <label className="field-label file-ftp-address">
              <span>Address</span>
              <input
                className="text-input"
                placeholder="ftp.example.com"
                value={pane.address}
                onChange={(event) => editLogin({ address: event.target.value })}
              />
            </label>
            <label className="field-label file-ftp-port">
              <span>Port</span>
              <input className="text-input" inputMode="numeric" value={pane.port} onChange={(event) => editLogin({ port: event.target.value })} />
            </label>
            <label className="field-label">
              <span>Username</span>
              <input className="text-input" value={pane.username} onChange={(event) => editLogin({ username: event.target.value })} />
            </label>
            <label className="field-label">
              <span>Password</span>
              <input
                className="text-input"
                type="password"
                autoComplete="off"
                value={pane.ftpPassword}
                onChange={(event) => editLogin({ ftpPassword: event.target.value })}
              />
            </label>
          </div>
          <div className="file-ftp-actions">
            <Button type="submit" size="small" disabled={pane.busy || isBlank(pane.address) || isBlank(pane.username)}>
              Connect
            </Button>
            <p className="form-hint">Plain FTP. The password stays in this pane until you close it.</p>
          </div>
        </form>
      )}

      {host?.authMethod === "agent" && (
        <p className="form-hint">SSH agent login cannot transfer files. Save a key on this server instead.</p>
      )}
      {host?.authMethod === "password" && (
        <label className="field-label file-ssh-password">
          <span>SSH password</span>
          <input
            className="text-input"
            type="password"
            autoComplete="off"
            value={pane.password}
            onChange={(event) => update({ password: event.target.value })}
            onKeyDown={(event) => {
              if (event.key === "Enter") {
                event.preventDefault();
                reload();
              }
            }}
          />
        </label>
      )}

      <div className="file-pane-path">
        <input
          className="text-input"
          aria-label={`${side} folder`}
          value={pane.pathDraft}
          onChange={(event) => update({ pathDraft: event.target.value })}
          onKeyDown={(event) => {
            if (event.key !== "Enter") return;
            event.preventDefault();
            if (pane.pathDraft === pane.path) reload();
            else open(pane.pathDraft);
          }}
        />
        <nav className="sftp-breadcrumbs" aria-label={`${side} breadcrumbs`}>
          {crumbs.map((crumb, index) => (
            <span key={crumb.path} className="sftp-breadcrumb-item">
              {index > 1 && (
                <span className="sftp-breadcrumb-sep" aria-hidden="true">
                  /
                </span>
              )}
              <button
                type="button"
                className="sftp-breadcrumb-link"
                disabled={pane.busy || index === crumbs.length - 1}
                onClick={() => open(crumb.path)}
              >
                {crumb.label}
              </button>
            </span>
          ))}
        </nav>
      </div>

      <div className="file-pane-tools">
        <label className="file-select-all">
          <input
            type="checkbox"
            checked={allChecked}
            disabled={pane.entries.length === 0}
            onChange={() => update({ selected: allChecked ? [] : pane.entries.map((entry) => entry.path) })}
          />
          <span>Select all</span>
        </label>
        <span className="file-pane-count">{pane.selected.length > 0 ? `${pane.selected.length} selected` : "Check items to copy"}</span>
        <form
          className="file-new-folder"
          onSubmit={(event) => {
            event.preventDefault();
            void makeFolder();
          }}
        >
          <input
            className="text-input"
            aria-label={`${side} new folder name`}
            placeholder="New folder"
            value={pane.folderName}
            onChange={(event) => update({ folderName: event.target.value })}
          />
          <Button type="submit" variant="secondary" size="small" disabled={pane.busy || ftpIdle || isBlank(pane.folderName)}>
            <FolderPlus size={13} aria-hidden="true" />
            New folder
          </Button>
        </form>
        <Button
          variant="danger"
          size="small"
          disabled={pane.busy || pane.selected.length === 0}
          onClick={() => update({ confirmDelete: true })}
        >
          <Trash2 size={13} aria-hidden="true" />
          Delete
        </Button>
      </div>
      {pane.confirmDelete && (
        <div className="file-delete-confirm" role="group" aria-label={`${side} delete confirmation`}>
          <span>{`Delete ${pane.selected.length} items?`}</span>
          <Button variant="danger" size="small" disabled={pane.busy} onClick={() => void deleteChecked()}>
            Delete
          </Button>
          <Button variant="ghost" size="small" onClick={() => update({ confirmDelete: false })}>
            Cancel
          </Button>
        </div>
      )}

      <FormError message={pane.error} />

      {pane.entries.length === 0 && emptyText !== null && <p className="form-hint file-pane-empty">{emptyText}</p>}
      <ul className="file-pane-list">
        {pane.entries.map((entry) => {
          const checked = pane.selected.includes(entry.path);
          const Icon = isFolder(entry) ? Folder : entry.kind === "symlink" ? Link2 : File;
          return (
            <li key={entry.path} className={cn("file-pane-row", checked && "is-selected")}>
              <input type="checkbox" aria-label={`Select ${entry.name}`} checked={checked} onChange={() => toggle(entry)} />
              <button
                type="button"
                className="file-pane-name"
                disabled={pane.busy}
                onClick={() => (isFolder(entry) || entry.kind === "symlink" ? open(entry.path) : toggle(entry))}
              >
                <Icon size={14} aria-hidden="true" />
                <span>{entry.name}</span>
              </button>
              <span className="file-pane-meta">{entry.kind === "symlink" ? "link" : formatSize(entry.size)}</span>
            </li>
          );
        })}
      </ul>
      {pane.truncated && <p className="form-hint file-pane-foot">This folder has more entries than can be shown at once.</p>}
    </section>
  );
}
