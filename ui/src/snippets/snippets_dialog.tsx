// The "Snippets" manager dialog: search and tag filter, the add/edit form, and the saved snippets
// with pin, run, edit and delete.
import { zodResolver } from "@hookform/resolvers/zod";
import { Pencil, Pin, Play, Plus, Trash2 } from "lucide-react";
import { type KeyboardEvent, useMemo, useState } from "react";
import { useForm } from "react-hook-form";
import { useStore } from "zustand";
import { AppDialog } from "../components/app_dialog";
import { Button } from "../components/button";
import { FormError } from "../components/form_error";
import { messageOf } from "../stores/settings_store";
import { readPins, snippetStore, toggleStoredPin } from "../stores/snippet_store";
import { type Snippet, filterSnippets, firstLine, snippetTags, withSnippetTag } from "./snippet_logic";
import { EMPTY_SNIPPET_FORM, type SnippetFormOutput, type SnippetFormValues, snippetFormSchema, snippetInputFromForm } from "./snippet_schema";

interface SnippetsDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  onRun(snippet: Snippet): void;
}

export function SnippetsDialog({ open, onOpenChange, onRun }: SnippetsDialogProps) {
  const snippets = useStore(snippetStore, (state) => state.snippets);
  const [query, setQuery] = useState("");
  const [tag, setTag] = useState<string | null>(null);
  const [editing, setEditing] = useState<Snippet | null>(null);
  const [tagText, setTagText] = useState("");
  const [message, setMessage] = useState<string | null>(null);
  const [pins, setPins] = useState<string[]>(() => readPins());
  const { register, handleSubmit, reset, watch, setValue, formState } = useForm<SnippetFormValues, unknown, SnippetFormOutput>({
    resolver: zodResolver(snippetFormSchema),
    mode: "onBlur",
    defaultValues: EMPTY_SNIPPET_FORM,
  });
  const tags = watch("tags");

  const shown = useMemo(() => filterSnippets(snippets, query, tag), [snippets, query, tag]);
  const allTags = useMemo(() => snippetTags(snippets), [snippets]);

  const emptyForm = () => {
    setEditing(null);
    reset(EMPTY_SNIPPET_FORM);
    setTagText("");
    setMessage(null);
  };

  const changeOpen = (next: boolean) => {
    if (!next) emptyForm();
    else setPins(readPins());
    onOpenChange(next);
  };

  const submit = handleSubmit(async (values) => {
    const input = snippetInputFromForm(values);
    try {
      if (editing !== null) await snippetStore.getState().update(editing.id, input);
      else await snippetStore.getState().create(input);
      emptyForm();
    } catch (error) {
      setMessage(messageOf(error) ?? "Could not save the snippet.");
    }
  });

  const addTag = () => {
    const next = withSnippetTag(tags, tagText);
    if (next !== null) setValue("tags", next);
    setTagText("");
  };
  const onTagKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    addTag();
  };

  const edit = (snippet: Snippet) => {
    setEditing(snippet);
    reset({ name: snippet.name, command: snippet.command, description: snippet.description, tags: [...snippet.tags] });
    setTagText("");
    setMessage(null);
  };

  const remove = (snippet: Snippet) => {
    if (!window.confirm(`Delete snippet “${snippet.name}”? This cannot be undone.`)) return;
    // A failed delete is not shown; the row stays.
    snippetStore.getState().remove(snippet.id).catch(() => {});
  };

  return (
    <AppDialog
      open={open}
      onOpenChange={changeOpen}
      title="Snippets"
      description="Save reusable commands. Use $1, $2… for placeholders that prompt before run."
      className="snippet-dialog"
    >
      <div className="snippet-toolbar">
        <input className="app-input" aria-label="Search snippets" placeholder="Search snippets" value={query} onChange={(event) => setQuery(event.target.value)} />
        <select
          className="filter-select"
          aria-label="Filter by tag"
          value={tag ?? ""}
          onChange={(event) => setTag(event.target.value === "" ? null : event.target.value)}
        >
          <option value="">All tags</option>
          {allTags.map((entry) => (
            <option key={entry} value={entry}>
              {entry}
            </option>
          ))}
        </select>
      </div>
      <form className="host-editor" onSubmit={(event) => void submit(event)} noValidate>
        <label className="field-label">
          <span>{editing !== null ? "Edit snippet" : "New snippet"}</span>
          <input className="app-input" placeholder="Restart nginx" {...register("name")} />
        </label>
        <label className="field-label">
          <span>Command</span>
          <textarea className="text-input snippet-command" rows={4} placeholder={"sudo systemctl restart $1\n"} {...register("command")} />
        </label>
        <label className="field-label">
          <span>Description</span>
          <input className="app-input" placeholder="Optional notes" {...register("description")} />
        </label>
        <div className="field-label" role="group" aria-label="Tags">
          <span>Tags</span>
          <div className="tag-row">
            {tags.map((chosen) => (
              <button key={chosen} type="button" className="tag-chip" onClick={() => setValue("tags", tags.filter((entry) => entry !== chosen))}>
                {`${chosen} ×`}
              </button>
            ))}
            <input className="app-input" placeholder="Add tag" aria-label="Add tag" value={tagText} onChange={(event) => setTagText(event.target.value)} onKeyDown={onTagKey} />
            <Button variant="secondary" size="small" aria-label="Add tag to snippet" onClick={addTag}>
              <Plus size={13} aria-hidden="true" />
            </Button>
          </div>
        </div>
        <FormError message={message} />
        <div className="confirm-actions">
          {editing !== null && (
            <Button variant="ghost" onClick={emptyForm}>
              Cancel
            </Button>
          )}
          <Button type="submit" disabled={formState.isSubmitting}>
            {editing !== null ? "Save snippet" : "Add snippet"}
          </Button>
        </div>
      </form>
      <div className="snippet-list" role="list" aria-label="Saved snippets">
        {shown.length === 0 ? (
          <p className="empty-state">No snippets yet.</p>
        ) : (
          shown.map((snippet) => {
            const pinned = pins.includes(snippet.id);
            return (
              <div key={snippet.id} className="snippet-row" role="listitem">
                <div className="snippet-row-copy">
                  <strong>{snippet.name}</strong>
                  <code>{firstLine(snippet.command)}</code>
                </div>
                <div className="snippet-row-actions">
                  <Button
                    variant={pinned ? "secondary" : "ghost"}
                    size="icon"
                    aria-label={`Pin ${snippet.name}`}
                    title={pinned ? "Unpin from workspace" : "Pin for workspace"}
                    onClick={() => setPins(toggleStoredPin(snippet.id))}
                  >
                    <Pin size={13} aria-hidden="true" />
                  </Button>
                  <Button variant="ghost" size="icon" aria-label={`Run ${snippet.name}`} onClick={() => onRun(snippet)}>
                    <Play size={13} aria-hidden="true" />
                  </Button>
                  <Button variant="ghost" size="icon" aria-label={`Edit ${snippet.name}`} onClick={() => edit(snippet)}>
                    <Pencil size={13} aria-hidden="true" />
                  </Button>
                  <Button variant="ghost" size="icon" aria-label={`Delete ${snippet.name}`} onClick={() => remove(snippet)}>
                    <Trash2 size={13} aria-hidden="true" />
                  </Button>
                </div>
              </div>
            );
          })
        )}
      </div>
    </AppDialog>
  );
}
