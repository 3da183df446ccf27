// The "Manage keys" sheet: the key creation form and the saved keys with inline rename, delete and
// the secret-store status of each. It closes only by its "Close" button.
import { Fingerprint, KeyRound, Trash2, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { keysDelete, keysList, keysRename } from "../bridge";
import { FormError } from "../components/form_error";
import { messageOf } from "../stores/settings_store";
import { KeyCreateForm } from "./key_create_form";
import { type KeyRecord, algorithmName } from "./key_logic";

interface KeysSheetProps {
  open: boolean;
  onClose(): void;
  // After a key was added or deleted.
  onChanged?(): void;
}

export function KeysSheet({ open, onClose, onChanged }: KeysSheetProps) {
  const [keys, setKeys] = useState<KeyRecord[]>([]);
  const [message, setMessage] = useState<string | null>(null);
  const openRef = useRef(open);
  openRef.current = open;

  const load = useCallback(async () => {
    try {
      const answer = await keysList();
      if (!openRef.current) return;
      setKeys(answer);
      setMessage(null);
    } catch (error) {
      if (openRef.current) setMessage(messageOf(error) ?? "The key action failed.");
    }
  }, []);

  useEffect(() => {
    if (open) void load();
  }, [open, load]);

  if (!open) return null;

  const act = async (action: () => Promise<unknown>, changed: boolean) => {
    setMessage(null);
    try {
      await action();
    } catch (error) {
      setMessage(messageOf(error) ?? "The key action failed.");
      return;
    }
    await load();
    if (changed) onChanged?.();
  };

  const rename = (key: KeyRecord, typed: string) => {
    const name = typed.trim();
    if (name === "" || name === key.name) return;
    void act(() => keysRename({ id: key.id, name }), false);
  };

  return (
    <div className="theme-scrim">
      <div className="theme-sheet" role="dialog" aria-modal="true" aria-labelledby="keys-sheet-title">
        <div className="theme-sheet-header">
          <h2 id="keys-sheet-title">Manage keys</h2>
          <button type="button" className="small-icon-button" aria-label="Close" onClick={onClose}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
        <p className="field-hint">
          Private keys live in the operating system's keychain. Harbrek never stores them in the database or logs. If a listed key
          cannot connect after a reboot, import the same private key file again — Harbrek will restore it instead of creating a
          duplicate.
        </p>
        <FormError message={message} />
        <KeyCreateForm
          onCreated={() => {
            void load();
            onChanged?.();
          }}
        />
        <div className="theme-list">
          {keys.length === 0 ? (
            <p className="empty-state">No keys yet.</p>
          ) : (
            keys.map((key) => (
              <div key={key.id} className="theme-list-item">
                <KeyRound size={14} aria-hidden="true" />
                <div className="theme-list-copy">
                  <input
                    key={key.name}
                    className="theme-inline-input"
                    aria-label={`Name of ${key.name}`}
                    defaultValue={key.name}
                    onBlur={(event) => rename(key, event.target.value)}
                  />
                  <span className="key-meta">
                    {algorithmName(key.algorithm)} · <Fingerprint size={11} aria-hidden="true" />{" "}
                    <code className="key-fingerprint">{key.fingerprint}</code>
                  </span>
                  {!key.keychainAvailable && (
                    <span className="field-error">Private key missing from the keychain. Import the same file to restore it.</span>
                  )}
                </div>
                <button
                  type="button"
                  className="small-icon-button"
                  aria-label={`Delete ${key.name}`}
                  onClick={() => void act(() => keysDelete(key.id), true)}
                >
                  <Trash2 size={14} aria-hidden="true" />
                </button>
              </div>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
