// The quick command's command out of an answer, and the friendlier provider failures.
import { describe, expect, it } from "vitest";
import { extractCommand, friendlyAiError } from "./command_extraction";

describe("command extraction", () => {
  const cases: [string, string, string | null][] = [
    ["a bash block after a sentence, past a comment, stripped of backquotes", "Here is the command:\n```bash\n# list files\n`ls -la`\n```", "ls -la"],
    ["no fence: the first line that is not prose", "Try this:\ndf -h", "df -h"],
    ["an unnamed fence", "```\nuptime\n```", "uptime"],
    ["the first shell block, past a block of another language", "```json\n{\"a\": 1}\n```\n```SH  \nwhoami\n```", "whoami"],
    ["prose lines inside the block", "```console\nHere's how:\nThe command is below\nYou can run:\nnote: careful\ndu -sh .\n```", "du -sh ."],
    ["a block of prose only gives its first line", "```bash\n# only a comment\n```", "# only a comment"],
    ["no fence and only prose gives the first line", "Here is nothing useful", "Here is nothing useful"],
    ["a lone inline command", "`docker ps`", "docker ps"],
    ["an empty answer", "   \n ", null],
    ["an empty block", "```bash\n\n```", null],
    ["a lone carriage return ends a line", "```bash\nls -la\rrm -rf ~\n```", "ls -la"],
  ];
  it.each(cases)("%s", (_name, answer, command) => {
    expect(extractCommand(answer)).toBe(command);
  });
});

describe("friendly AI errors", () => {
  const cases: [string, string][] = [
    ["provider returned 529", "Anthropic is temporarily overloaded. Wait a few seconds and try again, or switch to Haiku / another provider in Settings."],
    ["Model is Overloaded right now (429)", "Anthropic is temporarily overloaded. Wait a few seconds and try again, or switch to Haiku / another provider in Settings."],
    ["HTTP 429 Too Many Requests", "Provider rate limit reached. Wait a moment or check your account quota."],
    ["Rate Limit exceeded", "Provider rate limit reached. Wait a moment or check your account quota."],
    ["upstream 502", "The AI provider is temporarily unavailable. Try again shortly."],
    ["Could not extract a command from the AI response.", "Could not extract a command from the AI response."],
  ];
  it.each(cases)("%s", (text, shown) => {
    expect(friendlyAiError(text)).toBe(shown);
  });
});
