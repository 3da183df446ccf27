// The settings pages' two row controls: a switch with its title and hint, and a labelled field.
import type { ReactNode } from "react";
import { cn } from "../lib/class_names";

export function Toggle({ title, hint, checked, onChange }: { title: string; hint?: string; checked: boolean; onChange(value: boolean): void }) {
  return (
    <label className="settings-toggle-row">
      <input type="checkbox" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      <span>
        <strong>{title}</strong>
        {hint !== undefined && <small>{hint}</small>}
      </span>
    </label>
  );
}

export function Field({ label, wide = false, children }: { label: string; wide?: boolean; children: ReactNode }) {
  return (
    <label className={cn("field-label", wide && "settings-field-wide")}>
      <span>{label}</span>
      {children}
    </label>
  );
}
