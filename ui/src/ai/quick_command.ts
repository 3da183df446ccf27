// When the quick command may open: a usable run target first, then the assistant switched on.
import type { RunTarget } from "../snippets/run_target";

export interface Refusal {
  title: string;
  description: string;
}

export function quickCommandRefusal(target: RunTarget, aiEnabled: boolean): Refusal | null {
  if (!target.ok) return { title: "No active session", description: target.reason };
  if (!aiEnabled) return { title: "Harbrek AI is disabled", description: "Enable Harbrek AI in Settings to use quick command." };
  return null;
}
