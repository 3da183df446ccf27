// The host editor dialog ("Add host" / "Edit host"): the host's fields with their validation, the
// saved-key choice with its stacked "Add a key" dialog, the tag editor, save and delete.
import { zodResolver } from "@hookform/resolvers/zod";
import { type KeyboardEvent, type ReactNode, useEffect, useRef, useState } from "react";
import { useForm } from "react-hook-form";
import { useStore } from "zustand";
import { keysList } from "../bridge";
import { AppDialog } from "../components/app_dialog";
import { Button } from "../components/button";
import { FormError } from "../components/form_error";
import { KeyCreateForm } from "../keys/key_create_form";
import { type KeyRecord, keyOptionLabel, keysByName } from "../keys/key_logic";
import { type Host, hostStore } from "../stores/host_store";
import { messageOf, settingsStore } from "../stores/settings_store";
import { type HostFormOutput, type HostFormValues, groupsByName, hostFormDefaults, hostFormSchema, hostInputFromForm, withTag } from "./host_schema";

interface HostEditorProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  // null: a new host.
  host: Host | null;
}

const ADD_KEY = "__add_key__";

export function HostEditor({ open, onOpenChange, host }: HostEditorProps) {
  const defaultPort = useStore(settingsStore, (state) => state.settings.defaultPort);
  const defaultUser = useStore(settingsStore, (state) => state.settings.defaultUser);
  const groups = useStore(hostStore, (state) => state.groups);
  const form = useForm<HostFormValues, unknown, HostFormOutput>({
    resolver: zodResolver(hostFormSchema),
    mode: "onChange",
    defaultValues: hostFormDefaults(host, { defaultPort, defaultUser }),
  });
  const { register, handleSubmit, reset, watch, setValue, formState } = form;
  const [saveError, setSaveError] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [tagText, setTagText] = useState("");
  const [addingKey, setAddingKey] = useState(false);
  const [keys, setKeys] = useState<KeyRecord[]>([]);
  const [keysLoading, setKeysLoading] = useState(false);
  const [keyLoadError, setKeyLoadError] = useState<string | null>(null);
  const keyRequest = useRef(0);

  const authMethod = watch("authMethod");
  const keyId = watch("keyId");
  const groupId = watch("groupId");
  const tags = watch("tags");

  useEffect(() => {
    if (!open) return;
    reset(hostFormDefaults(host, { defaultPort, defaultUser }));
    setSaveError(null);
    setConfirmDelete(false);
    setTagText("");
    setAddingKey(false);
  }, [open, host, defaultPort, defaultUser]);

  // Saved keys load at every opening and every change of the method; late answers are dropped.
  useEffect(() => {
    const request = ++keyRequest.current;
    if (!open) return;
    setKeysLoading(true);
    keysList().then(
      (answer) => {
        if (request !== keyRequest.current) return;
        setKeys(keysByName(answer));
        setKeyLoadError(null);
        setKeysLoading(false);
      },
      (error: unknown) => {
        if (request !== keyRequest.current) return;
        setKeys([]);
        setKeyLoadError(messageOf(error) ?? "Could not load saved keys.");
        setKeysLoading(false);
      },
    );
  }, [open, authMethod]);

  // The only saved key is chosen by itself.
  useEffect(() => {
    if (authMethod !== "key" || keysLoading || keys.length !== 1) return;
    if (keyId !== "" && keys.some((key) => key.id === keyId)) return;
    setValue("keyId", keys[0].id, { shouldValidate: true });
  }, [authMethod, keysLoading, keys, keyId]);

  const close = () => onOpenChange(false);

  const submit = handleSubmit(async (values) => {
    setSaveError(null);
    const input = hostInputFromForm(values, host?.proxyJumpHostId ?? null);
    try {
      if (host === null) await hostStore.getState().createHost(input);
      else await hostStore.getState().updateHost(host.id, input);
      close();
    } catch (error) {
      setSaveError(messageOf(error) ?? "Could not save the host.");
    }
  });

  const deleteHost = async () => {
    if (host === null) return;
    try {
      await hostStore.getState().deleteHost(host.id);
      close();
    } catch (error) {
      setSaveError(messageOf(error) ?? "Could not delete the host.");
    }
  };

  const addTag = () => {
    const next = withTag(tags, tagText);
    if (next !== null) setValue("tags", next, { shouldValidate: true, shouldDirty: true });
    setTagText("");
  };
  const onTagKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    addTag();
  };

  const keyCreated = (key: KeyRecord) => {
    setKeys((current) => keysByName([...current.filter((entry) => entry.id !== key.id), key]));
    setValue("keyId", key.id, { shouldValidate: true, shouldDirty: true });
    setKeyLoadError(null);
    setAddingKey(false);
  };

  const errors = formState.errors;
  const usesKey = authMethod === "key";
  const keyMissing = keyId !== "" && !keys.some((key) => key.id === keyId);
  const keyField = register("keyId");
  const methodField = register("authMethod", {
    onChange: (event: { target: { value: string } }) => {
      if (event.target.value !== "key") setValue("keyId", "", { shouldValidate: true });
    },
  });

  return (
    <AppDialog
      open={open}
      onOpenChange={onOpenChange}
      title={host === null ? "Add host" : "Edit host"}
      description={host === null ? "Save a new connection. Your credentials are never stored in this form." : "Update how this host appears in your sidebar."}
      className="host-editor-dialog"
    >
      <form className="host-editor" onSubmit={(event) => void submit(event)} noValidate>
        <div className="host-editor-grid">
          <Field label="Host label" span={3} error={errors.label?.message}>
            <input className="app-input" placeholder="e.g. Homelab" {...register("label")} />
          </Field>
          <Field label="Username" span={2} error={errors.username?.message}>
            <input className="app-input" placeholder="operator" autoComplete="off" {...register("username")} />
          </Field>
          <Field label="Port" span={1} error={errors.port?.message}>
            <input className="app-input" type="number" {...register("port")} />
          </Field>
          <Field label="Address" span={3} error={errors.address?.message}>
            <input className="app-input" placeholder="server.example.com" autoComplete="off" {...register("address")} />
          </Field>
          <Field label="Group" span={2}>
            <select className="text-input" {...register("groupId")} value={groupId}>
              <option value="">Ungrouped</option>
              {groupsByName(groups).map((group) => (
                <option key={group.id} value={group.id}>
                  {group.name}
                </option>
              ))}
            </select>
          </Field>
          <Field label="Color" span={1}>
            <input className="app-input" placeholder="#22D3EE" {...register("color")} />
          </Field>
          <Field label="Authentication" span={usesKey ? 3 : "full"}>
            <select className="text-input" {...methodField}>
              <option value="password">Password (asked on connect, not stored)</option>
              <option value="key">Private key (OS keychain)</option>
            </select>
          </Field>
          {usesKey && (
            <Field label="Private key" span={3} error={errors.keyId?.message ?? keyLoadError ?? undefined}>
              <select
                className="text-input"
                disabled={keysLoading}
                {...keyField}
                // Held by the form, not the element: the saved key's option arrives after the
                // element was filled, and an element alone would fall back to the empty option.
                value={keyId}
                onChange={(event) => {
                  if (event.target.value === ADD_KEY) {
                    event.target.value = keyId;
                    setAddingKey(true);
                    return;
                  }
                  void keyField.onChange(event);
                }}
              >
                <option value="">{keysLoading ? "Loading keys…" : keys.length === 0 ? "No saved keys yet" : "Select a saved key"}</option>
                {keyMissing && <option value={keyId}>Previously selected key (no longer available)</option>}
                {keys.map((key) => (
                  <option key={key.id} value={key.id}>
                    {keyOptionLabel(key)}
                  </option>
                ))}
                <option value={ADD_KEY}>Generate or import a key…</option>
              </select>
            </Field>
          )}
          <Field label="Tags" span={3} group>
            <div className="tag-editor">
              <input
                className="app-input"
                aria-label="Tags"
                placeholder="Press enter to add a tag"
                value={tagText}
                onChange={(event) => setTagText(event.target.value)}
                onKeyDown={onTagKey}
              />
              <Button variant="secondary" size="small" onClick={addTag}>
                Add
              </Button>
            </div>
            {tags.length > 0 && (
              <div className="tag-list" role="list" aria-label="Selected tags">
                {tags.map((tag) => (
                  <button
                    key={tag}
                    type="button"
                    role="listitem"
                    className="tag-chip"
                    onClick={() => setValue("tags", tags.filter((chosen) => chosen !== tag), { shouldValidate: true, shouldDirty: true })}
                  >
                    {`${tag} ×`}
                  </button>
                ))}
              </div>
            )}
          </Field>
          <Field label="Notes" span={3}>
            <textarea className="text-input" rows={1} placeholder="Anything to remember about this host" {...register("notes")} />
          </Field>
        </div>
        <FormError message={saveError} />
        <div className="host-editor-actions">
          {host !== null &&
            (confirmDelete ? (
              <div className="host-editor-confirm">
                <span>Delete this host? This cannot be undone.</span>
                <Button variant="ghost" size="small" onClick={() => setConfirmDelete(false)}>
                  Cancel
                </Button>
                <Button variant="danger" size="small" onClick={() => void deleteHost()}>
                  Delete host
                </Button>
              </div>
            ) : (
              <Button variant="ghost" size="small" onClick={() => setConfirmDelete(true)}>
                Delete
              </Button>
            ))}
          <div className="host-editor-actions-right">
            <Button variant="ghost" onClick={close}>
              Cancel
            </Button>
            <Button type="submit" disabled={!formState.isValid || formState.isSubmitting}>
              {host === null ? "Add host" : "Save changes"}
            </Button>
          </div>
        </div>
      </form>
      <AppDialog
        open={addingKey}
        onOpenChange={setAddingKey}
        stacked
        title="Add a key"
        description="Generate a new Ed25519 key or import one you already have. It is saved in the keychain and stays available in Manage keys."
        className="key-add-dialog"
      >
        <KeyCreateForm idPrefix="host-new-key" onCreated={keyCreated} />
      </AppDialog>
    </AppDialog>
  );
}

interface FieldProps {
  label: string;
  span: 1 | 2 | 3 | "full";
  error?: string;
  // A field of several controls is a group, not a label.
  group?: boolean;
  children: ReactNode;
}

// Whole class names: the style sheet keeps only the classes its build finds written in the sources.
const SPAN_CLASSES: Readonly<Record<FieldProps["span"], string>> = {
  1: "host-editor-span-1",
  2: "host-editor-span-2",
  3: "host-editor-span-3",
  full: "host-editor-full",
};

function Field({ label, span, error, group = false, children }: FieldProps) {
  const className = `field-label ${SPAN_CLASSES[span]}`;
  const content = (
    <>
      <span>{label}</span>
      {children}
      {error !== undefined && (
        <span className="field-error" role="alert">
          {error}
        </span>
      )}
    </>
  );
  if (group) {
    return (
      <div className={className} role="group" aria-label={label}>
        {content}
      </div>
    );
  }
  return <label className={className}>{content}</label>;
}
