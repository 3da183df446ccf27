// The shared text input.
import type { InputHTMLAttributes } from "react";
import { cn } from "../lib/class_names";

export function Input({ className, ...props }: InputHTMLAttributes<HTMLInputElement>) {
  return <input className={cn("app-input", className)} {...props} />;
}
