// The key creation form: generates a new Ed25519 key or imports a private key from pasted text or
// a chosen file. Used by "Manage keys" and by the host editor's "Add a key" dialog.
import { useRef, useState } from "react";
import { keysCreate, keysImport } from "../bridge";
import { Button } from "../components/button";
import { FormError } from "../components/form_error";
import { cn } from "../lib/class_names";
import { messageOf } from "../stores/settings_store";
import {
  type KeyRecord,
  PUBLIC_KEY_FILE_MESSAGE,
  PUBLIC_KEY_TEXT_MESSAGE,
  holdsOnlyPublicKey,
  isPublicKeyFileName,
  nameFromFileName,
} from "./key_logic";

type Mode = "generate" | "import";

interface KeyCreateFormProps {
  idPrefix?: string;
  generateLabel?: string;
  importLabel?: string;
  onCreated(key: KeyRecord): void;
}

const KEY_PLACEHOLDER = "-----BEGIN OPENSSH PRIVATE KEY-----\n…\n-----END OPENSSH PRIVATE KEY-----";

export function KeyCreateForm({ idPrefix = "key", generateLabel = "Generate key", importLabel = "Import key", onCreated }: KeyCreateFormProps) {
  const [mode, setMode] = useState<Mode>("generate");
  const [name, setName] = useState("");
  const [privateKey, setPrivateKey] = useState("");
  const [fileName, setFileName] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const fileRef = useRef<HTMLInputElement>(null);

  const resetFile = () => {
    if (fileRef.current !== null) fileRef.current.value = "";
  };

  const chooseFile = async (file: File | undefined) => {
    if (file === undefined) return;
    if (isPublicKeyFileName(file.name)) {
      setMessage(PUBLIC_KEY_FILE_MESSAGE);
      setFileName(null);
      setPrivateKey("");
      resetFile();
      return;
    }
    setMessage(null);
    setBusy(true);
    try {
      let text: string;
      try {
        text = await file.text();
      } catch {
        setMessage("Could not read the selected key file.");
        setFileName(null);
        return;
      }
      if (text.trim() === "") {
        setMessage("The selected file is empty.");
        setFileName(null);
        return;
      }
      if (holdsOnlyPublicKey(text)) {
        setMessage(PUBLIC_KEY_TEXT_MESSAGE);
        setFileName(null);
        setPrivateKey("");
        return;
      }
      setPrivateKey(text);
      setFileName(file.name);
      setName((current) => (current.trim() === "" ? nameFromFileName(file.name) : current));
    } finally {
      setBusy(false);
    }
  };

  const clearFile = () => {
    setFileName(null);
    setPrivateKey("");
    resetFile();
  };

  const submit = async () => {
    const trimmedName = name.trim();
    if (trimmedName === "") {
      setMessage("Give the key a name first.");
      return;
    }
    if (mode === "import" && privateKey.trim() === "") {
      setMessage("Paste a private key or choose a key file first.");
      return;
    }
    setBusy(true);
    setMessage(null);
    try {
      const key =
        mode === "generate"
          ? await keysCreate({ name: trimmedName })
          : await keysImport({ name: trimmedName, privateKey: privateKey.trim() });
      setName("");
      setPrivateKey("");
      setFileName(null);
      resetFile();
      onCreated(key);
    } catch (error) {
      setMessage(messageOf(error) ?? "The key action failed.");
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="key-create-form">
      <div className="key-create-modes" role="group" aria-label="How to add a key">
        <button type="button" className={cn("theme-choice", mode === "generate" && "is-selected")} onClick={() => setMode("generate")}>
          Generate Ed25519
        </button>
        <button type="button" className={cn("theme-choice", mode === "import" && "is-selected")} onClick={() => setMode("import")}>
          Import existing
        </button>
      </div>
      <label className="field-label" htmlFor={`${idPrefix}-name`}>
        Display name
      </label>
      <input
        id={`${idPrefix}-name`}
        className="theme-field"
        placeholder="e.g. work-laptop"
        value={name}
        onChange={(event) => setName(event.target.value)}
      />
      {mode === "import" && (
        <>
          <div className="key-file-row">
            <input
              ref={fileRef}
              id={`${idPrefix}-file`}
              type="file"
              className="sr-only"
              tabIndex={-1}
              onChange={(event) => void chooseFile(event.target.files?.[0])}
            />
            <button type="button" className="theme-ghost-button" disabled={busy} onClick={() => fileRef.current?.click()}>
              Choose key file
            </button>
            {fileName !== null ? (
              <span className="theme-choice">
                {fileName}
                <button type="button" className="text-button" onClick={clearFile}>
                  Clear
                </button>
              </span>
            ) : (
              <span className="field-hint">or paste the key below</span>
            )}
          </div>
          <p className="field-hint">
            Choose the private key file (often named id_ed25519 / id_rsa with no extension). Do not select the .pub file.
          </p>
          <label className="field-label" htmlFor={`${idPrefix}-private`}>
            Private key contents
          </label>
          <textarea
            id={`${idPrefix}-private`}
            className="theme-field key-text"
            rows={6}
            placeholder={KEY_PLACEHOLDER}
            value={privateKey}
            onChange={(event) => {
              setPrivateKey(event.target.value);
              setFileName(null);
            }}
          />
        </>
      )}
      <FormError message={message} />
      <Button size="small" disabled={busy} onClick={() => void submit()}>
        {mode === "generate" ? generateLabel : importLabel}
      </Button>
    </div>
  );
}
