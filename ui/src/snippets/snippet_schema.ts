// Validation of the snippet manager's form and the snippet input a valid form becomes.
import { z } from "zod";
import type { SnippetInput } from "./snippet_logic";

export const snippetFormSchema = z.object({
  name: z.string().trim().min(1, "Snippet name is required.").max(80, "Keep snippet names under 80 characters."),
  // The command is checked as typed, never trimmed.
  command: z.string().min(1, "Snippet command is required.").max(10000, "Keep snippet commands under 10,000 characters."),
  // null until the field is first filled.
  description: z.string().trim().max(500).nullable(),
  tags: z.array(z.string().trim().min(1).max(24)).max(8),
});

export type SnippetFormValues = z.input<typeof snippetFormSchema>;
export type SnippetFormOutput = z.output<typeof snippetFormSchema>;

export const EMPTY_SNIPPET_FORM: Readonly<SnippetFormValues> = Object.freeze({ name: "", command: "", description: null, tags: [] });

export function snippetInputFromForm(form: SnippetFormOutput): SnippetInput {
  return { name: form.name, command: form.command, description: form.description, tags: form.tags };
}
