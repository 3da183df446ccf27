// The box a user ticks to say they reviewed exactly what an approval will act on.
import type { ReactNode } from "react";

interface ConfirmBoxProps {
  className: string;
  checked: boolean;
  disabled: boolean;
  onChange: (checked: boolean) => void;
  children: ReactNode;
}

export function ConfirmBox({ className, checked, disabled, onChange, children }: ConfirmBoxProps) {
  return (
    <label className={className}>
      <input type="checkbox" checked={checked} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
      {children}
    </label>
  );
}
