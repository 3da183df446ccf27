// The GTK folder chooser the program opens, driven by keys with xdotool as a person would press
// them: Escape cancels it; otherwise out of "Recent" (where nothing can be chosen) to the home
// folder, then the folder's path into the location field.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { waitUntil } from "./webdriver.mjs";

// Runs open() (the click that shows the chooser), answers the chooser with folderPath (null
// cancels it) and waits until it is gone. Answers the chooser's window title.
export async function answerFolderChooser(program, open, folderPath) {
  const env = { ...process.env, DISPLAY: program.display };
  const xdotool = (...args) => execFileSync("xdotool", args, { env, encoding: "utf8" }).trim();
  const visible = () => {
    try {
      return xdotool("search", "--onlyvisible", "--name", ".*").split("\n");
    } catch {
      return [];
    }
  };
  const before = new Set(visible());
  await open();
  let chooser;
  assert.ok(
    await waitUntil(() => {
      chooser = visible().find((id) => !before.has(id));
      return chooser !== undefined;
    }, 15_000),
    "the folder chooser never showed",
  );
  const title = xdotool("getwindowname", chooser);
  xdotool("windowfocus", "--sync", chooser);
  if (folderPath === null) {
    xdotool("key", "Escape");
  } else {
    xdotool("key", "alt+Home");
    xdotool("key", "ctrl+l");
    xdotool("type", "--delay", "5", `${folderPath}/`);
    xdotool("key", "Return");
  }
  assert.ok(await waitUntil(() => !visible().includes(chooser), 15_000), "the folder chooser stayed open");
  return title;
}
