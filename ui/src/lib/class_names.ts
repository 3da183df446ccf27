// Joins class lists, a later utility replacing an earlier one of the same kind.
import { twMerge } from "tailwind-merge";

export function cn(...parts: (string | false | null | undefined)[]): string {
  return twMerge(parts.filter((part): part is string => typeof part === "string" && part !== "").join(" "));
}
