// The groups manager dialog ("Workspace groups"): add, rename, recolour, delete and drag-reorder
// the host groups.
import { zodResolver } from "@hookform/resolvers/zod";
import { GripVertical, Pencil, Trash2 } from "lucide-react";
import { useState } from "react";
import { useForm } from "react-hook-form";
import { useStore } from "zustand";
import { AppDialog } from "../components/app_dialog";
import { Button } from "../components/button";
import { FormError } from "../components/form_error";
import { cn } from "../lib/class_names";
import { type Group, hostStore } from "../stores/host_store";
import { messageOf } from "../stores/settings_store";
import { moveOrder } from "./host_org";
import { type GroupFormValues, groupFormSchema } from "./host_schema";
import { NO_COLOR_DOT } from "./host_list";

interface GroupsManagerProps {
  open: boolean;
  onOpenChange(open: boolean): void;
}

const EMPTY_GROUP: GroupFormValues = { name: "", color: "" };
const PICKER_FALLBACK = "#22D3EE";
const COLOR_PATTERN = /^#[0-9a-fA-F]{6}$/;

export function GroupsManager({ open, onOpenChange }: GroupsManagerProps) {
  const groups = useStore(hostStore, (state) => state.groups);
  const { register, handleSubmit, reset, watch, setValue, formState } = useForm<GroupFormValues>({
    resolver: zodResolver(groupFormSchema),
    mode: "onBlur",
    defaultValues: EMPTY_GROUP,
  });
  const [editing, setEditing] = useState<Group | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const color = watch("color");

  const leaveEditing = () => {
    setEditing(null);
    reset(EMPTY_GROUP);
  };

  const changeOpen = (next: boolean) => {
    if (!next) leaveEditing();
    onOpenChange(next);
  };

  const submit = handleSubmit(async (values) => {
    const input = { name: values.name.trim(), color: values.color.trim() === "" ? null : values.color.trim() };
    try {
      if (editing !== null) {
        await hostStore.getState().updateGroup(editing.id, input);
        setEditing(null);
      } else {
        await hostStore.getState().createGroup(input);
      }
      reset(EMPTY_GROUP);
    } catch (error) {
      setMessage(messageOf(error) ?? (editing !== null ? "Could not update the group." : "Could not create the group."));
    }
  });

  const edit = (group: Group) => {
    reset({ name: group.name, color: group.color ?? "" });
    setMessage(null);
    setEditing(group);
  };

  const remove = async (group: Group) => {
    try {
      await hostStore.getState().deleteGroup(group.id);
      if (editing?.id === group.id) leaveEditing();
    } catch (error) {
      setMessage(messageOf(error) ?? "Could not delete the group.");
    }
  };

  const drop = async (target: Group) => {
    const dragged = dragging;
    setDragging(null);
    if (dragged === null) return;
    const order = moveOrder(groups, dragged, target.id);
    if (order === null) return;
    try {
      await hostStore.getState().reorderGroups(order);
    } catch (error) {
      setMessage(messageOf(error) ?? "Could not reorder groups.");
    }
  };

  const sorted = [...groups].sort((a, b) => a.sortOrder - b.sortOrder);
  const errors = formState.errors;

  return (
    <AppDialog
      open={open}
      onOpenChange={changeOpen}
      title="Workspace groups"
      description="Organize hosts by team or environment. Drag a row to change its order."
      className="group-manager-dialog"
    >
      <form className="group-form" onSubmit={(event) => void submit(event)} noValidate>
        <label className="field-label">
          <span>{editing !== null ? "Rename group" : "Group name"}</span>
          <input className="app-input" placeholder="e.g. Production" {...register("name")} />
          {errors.name?.message !== undefined && (
            <span className="field-error" role="alert">
              {errors.name.message}
            </span>
          )}
        </label>
        <div className="field-label group-color-field" role="group" aria-label="Color">
          <span>Color</span>
          <div className="group-color-row">
            <input
              type="color"
              className="group-color-swatch"
              aria-label="Pick group color"
              value={COLOR_PATTERN.test(color) ? color : PICKER_FALLBACK}
              onChange={(event) => setValue("color", event.target.value.toUpperCase(), { shouldValidate: true })}
            />
            <input className="app-input" placeholder="#22D3EE" aria-label="Color" {...register("color")} />
          </div>
          {errors.color?.message !== undefined && (
            <span className="field-error" role="alert">
              {errors.color.message}
            </span>
          )}
        </div>
        <FormError message={message} />
        <div className="group-form-actions">
          {editing !== null && (
            <Button variant="ghost" onClick={leaveEditing}>
              Cancel
            </Button>
          )}
          <Button type="submit" disabled={formState.isSubmitting}>
            {editing !== null ? "Save" : "Add group"}
          </Button>
        </div>
      </form>
      <h3 className="group-list-heading">Groups</h3>
      {sorted.length === 0 ? (
        <p className="empty-state">No groups yet. Add one above to get started.</p>
      ) : (
        <ul className="group-list" aria-label="Existing groups">
          {sorted.map((group) => (
            <li
              key={group.id}
              className={cn("group-row", dragging === group.id && "is-dragging", editing?.id === group.id && "is-editing")}
              draggable
              onDragStart={(event) => {
                event.dataTransfer.effectAllowed = "move";
                event.dataTransfer.setData("text/plain", group.id);
                setDragging(group.id);
              }}
              onDragEnd={() => setDragging(null)}
              onDragOver={(event) => event.preventDefault()}
              onDrop={(event) => {
                event.preventDefault();
                void drop(group);
              }}
            >
              <GripVertical className="group-drag" size={14} aria-hidden="true" />
              <span className="host-dot" style={{ backgroundColor: group.color ?? NO_COLOR_DOT }} aria-hidden="true" />
              <span className="group-row-name">{group.name}</span>
              <button type="button" className="small-icon-button" aria-label={`Edit ${group.name}`} onClick={() => edit(group)}>
                <Pencil size={13} aria-hidden="true" />
              </button>
              <button type="button" className="small-icon-button" aria-label={`Delete ${group.name}`} onClick={() => void remove(group)}>
                <Trash2 size={13} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      )}
    </AppDialog>
  );
}
