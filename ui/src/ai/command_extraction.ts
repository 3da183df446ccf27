// The one shell command of an assistant's answer (the quick command), and the friendlier wording of
// provider failures shown beside it.

const SHELL_FENCES: ReadonlySet<string> = new Set(["", "bash", "sh", "shell", "console", "zsh", "powershell", "ps1"]);

// A fence line of three backquotes with an optional language, blanks, then the block up to the
// closing fence.
// A lone carriage return ends a line too: left inside a command it would run it at the prompt.
const LINE_BREAK = /\r\n|\r|\n/;
const FENCED_BLOCK = /```([^\s`]*)[ \t]*\r?\n([\s\S]*?)```/g;

// Lines that talk about the command rather than being it.
const PROSE = /^(?:here(?:['’]s| is)|the command|you can|try|note:|warning:|output:|example:)/i;

function bare(line: string): string {
  return line.trim().replace(/^`+|`+$/g, "").trim();
}

function isCommandLine(line: string): boolean {
  return line !== "" && !line.startsWith("#") && !PROSE.test(line);
}

function firstShellBlock(answer: string): string | null {
  for (const match of answer.matchAll(FENCED_BLOCK)) {
    if (SHELL_FENCES.has(match[1].toLowerCase())) return match[2];
  }
  return null;
}

// Null when the answer holds no command.
export function extractCommand(answer: string): string | null {
  const trimmed = answer.trim();
  if (trimmed === "") return null;

  const block = firstShellBlock(trimmed);
  if (block !== null) {
    const lines = block.split(LINE_BREAK).map(bare);
    const command = lines.find(isCommandLine) ?? lines[0];
    return command === "" ? null : command;
  }

  const lines = trimmed
    .split(LINE_BREAK)
    .map(bare)
    .filter((line) => line !== "");
  return lines.find(isCommandLine) ?? lines[0] ?? trimmed;
}

// Provider failures the user can act on, by their status code or wording; any other text as it is.
export function friendlyAiError(text: string): string {
  const lower = text.toLowerCase();
  if (lower.includes("529") || lower.includes("overloaded")) {
    return "Anthropic is temporarily overloaded. Wait a few seconds and try again, or switch to Haiku / another provider in Settings.";
  }
  if (lower.includes("429") || lower.includes("rate limit")) {
    return "Provider rate limit reached. Wait a moment or check your account quota.";
  }
  if (lower.includes("503") || lower.includes("502")) {
    return "The AI provider is temporarily unavailable. Try again shortly.";
  }
  return text;
}
