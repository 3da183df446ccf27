// The main window on a real X server: the only window, its title, its inner size and its minimum,
// and its colour before the page paints.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { after, before, describe, it } from "node:test";
import { launchProgram, waitUntil } from "./webdriver.mjs";

const resizeTimeoutMs = 5_000;

// The shown top-level windows of the display, as X reports them (no window manager runs, so these
// are the program's own windows): [{id, name, width, height}].
function shownTopLevelWindows(display) {
  const tree = execFileSync("xwininfo", ["-root", "-children", "-display", display], { encoding: "utf8" });
  const windows = [];
  for (const match of tree.matchAll(/^\s+(0x[0-9a-f]+) (?:"((?:[^"\\]|\\.)*)"|\(has no name\))/gm)) {
    const info = execFileSync("xwininfo", ["-id", match[1], "-display", display], { encoding: "utf8" });
    if (!/Map State: IsViewable/.test(info)) continue;
    windows.push({
      id: match[1],
      name: match[2] ?? null,
      width: Number(/^\s+Width: (\d+)$/m.exec(info)[1]),
      height: Number(/^\s+Height: (\d+)$/m.exec(info)[1]),
    });
  }
  return windows;
}

describe("the main window", () => {
  let program;

  before(async () => {
    program = await launchProgram();
  });

  after(async () => {
    await program?.stop();
  });

  const pageSize = () => program.session.run(() => ({ width: window.innerWidth, height: window.innerHeight }));
  const windowSize = () => {
    const [main] = shownTopLevelWindows(program.display).filter((shown) => shown.name === "Harbrek Terminal");
    return { width: main.width, height: main.height };
  };

  // The window's size once the X server and the page agree on it.
  async function settledSize(isSettled) {
    let size;
    await waitUntil(async () => {
      size = windowSize();
      const page = await pageSize();
      return page.width === size.width && page.height === size.height && isSettled(size);
    }, resizeTimeoutMs);
    return { window: size, page: await pageSize() };
  }

  it("is the one window, titled \"Harbrek Terminal\", 1280×800 inside", async () => {
    assert.equal((await program.session.windowHandles()).length, 1);
    const shown = shownTopLevelWindows(program.display);
    assert.deepEqual(
      shown.map(({ name, width, height }) => ({ name, width, height })),
      [{ name: "Harbrek Terminal", width: 1280, height: 800 }],
    );
    assert.deepEqual(await pageSize(), { width: 1280, height: 800 });
  });

  it("shows the dark theme's background, not white, before the page has loaded", async () => {
    // Read by the program once its setup had run, before the page loaded: the default theme is dark.
    const colours = await program.session.run(() => window.__HARBREK_BRIDGE__.invoke("test_start_backgrounds", {}));
    assert.deepEqual(colours, { window: "#0b1220", view: "#0b1220" });
  });

  it("resized to 600×400 stays at least 900×560", async () => {
    // A size above the minimum first: it shows that resizing works at all and that a request
    // below the minimum is answered by shrinking only as far as allowed.
    await program.session.setWindowRect({ width: 1000, height: 700 });
    const larger = await settledSize((size) => size.width === 1000 && size.height === 700);
    assert.deepEqual(larger.window, { width: 1000, height: 700 });

    await program.session.setWindowRect({ width: 600, height: 400 });
    const smallest = await settledSize((size) => size.width !== 1000 || size.height !== 700);
    assert.ok(smallest.window.width < 1000 && smallest.window.height < 700, `did not shrink: ${JSON.stringify(smallest)}`);
    assert.ok(smallest.window.width >= 900 && smallest.window.height >= 560, `below the minimum: ${JSON.stringify(smallest)}`);
    assert.deepEqual(smallest.page, smallest.window);
  });
});
