// A long host list in the real window: 400 hosts in four groups, of which the sidebar draws only the
// rows near its visible part. Every drawn row sits where it would with all rows drawn; a row
// scrolled to can be used; the focused row keeps the focus when the list scrolls away from it and
// Tab goes on to the row after it; filtering down to one host and back shows the whole list again.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Key, button } from "./page.mjs";
import { field, startUi } from "./ui_actions.mjs";

const HOSTS = 400;
const GROUPS = 4;
const label = (index) => `node-${String(index).padStart(3, "0")}`;

// Runs in the page: for every drawn row, its label and its offset from its section's list top, the
// number of rows drawn, and whether the row of `visibleLabel` (when given) lies inside the sidebar's
// visible part.
function drawnRows(visibleLabel) {
  const body = document.querySelector(".sidebar-body").getBoundingClientRect();
  const rows = [];
  let visible = false;
  for (const list of document.querySelectorAll(".host-list")) {
    const top = list.getBoundingClientRect().top;
    for (const row of list.querySelectorAll(":scope > .host-item-row")) {
      const box = row.getBoundingClientRect();
      const text = row.querySelector("strong").textContent;
      rows.push({ label: text, offset: box.top - top, height: box.height });
      if (text === visibleLabel) visible = box.top >= body.top - 1 && box.bottom <= body.bottom + 1 ? true : `${box.top}..${box.bottom} outside ${body.top}..${body.bottom}`;
    }
  }
  const scroller = document.querySelector(".sidebar-body");
  const where = `${rows.map((row) => row.label).join(",")} at ${scroller.scrollTop} of ${scroller.scrollHeight}`;
  return { rows, visible, where, gap: Number.parseFloat(getComputedStyle(document.querySelector(".host-list")).rowGap) };
}

const scrollSidebar = (page, where) =>
  page.run(async (to) => {
    const body = document.querySelector(".sidebar-body");
    // null: where it is.
    if (to !== null) body.scrollTop = to === "bottom" ? body.scrollHeight : to;
    // The scroll's frame, then the one drawing the band it asked for.
    for (let frame = 0; frame < 3; frame++) await new Promise((resolve) => requestAnimationFrame(resolve));
  }, where);

describe("a long host list", () => {
  let program;
  let page;
  let ui;

  before(async () => {
    ({ program, page, ui } = await startUi());
    // Host i goes to group i % 4, with two tags, so that every row has the same height.
    await page.run(
      async (count, groupCount) => {
        const { bridge, stores } = window.__harbrekTest;
        const groups = [];
        for (let g = 0; g < groupCount; g++) groups.push((await bridge.groupsCreate({ name: `rack ${g}`, color: null })).id);
        for (let i = 0; i < count; i++) {
          await bridge.hostsCreate({
            label: `node-${String(i).padStart(3, "0")}`,
            address: `10.1.${Math.floor(i / 256)}.${i % 256}`,
            port: 22,
            username: "ops",
            groupId: groups[i % groupCount],
            tags: ["lab", `shelf${i % 3}`],
            notes: null,
            authMethod: "password",
            keyId: null,
            color: null,
            proxyJumpHostId: null,
          });
        }
        await stores.hosts.getState().refresh();
      },
      HOSTS,
      GROUPS,
    );
    await page.waitFor("the rows", () => document.querySelectorAll(".host-item").length > 0);
  });

  after(async () => {
    await program?.stop();
  });

  // The label of the host at `position` in group g's section (manual order = creation order).
  const inSection = (g, position) => label(position * GROUPS + g);

  it("draws only the rows near the visible part, each where the whole list would put it", async () => {
    const badges = await ui.texts("//span[contains(@class,'count-badge')]");
    assert.deepEqual(badges, ["100", "100", "100", "100"]);
    for (const where of [0, 3000, 7000, "bottom"]) {
      await scrollSidebar(page, where);
      const { rows, gap } = await page.run(drawnRows, null);
      assert.ok(rows.length > 8 && rows.length < HOSTS / 2, `${rows.length} rows drawn at ${where}`);
      const height = rows[0].height;
      for (const row of rows) {
        const index = Number(row.label.slice(5));
        const position = Math.floor(index / GROUPS);
        assert.equal(row.height, height, `${row.label} is as high as the others`);
        assert.ok(Math.abs(row.offset - position * (height + gap)) < 1, `${row.label} at ${row.offset}, not ${position * (height + gap)}`);
      }
    }
    // At the bottom, the last host of the last section is drawn in view.
    const last = await page.run(drawnRows, inSection(3, 99));
    assert.equal(last.visible, true, last.where);
  });

  it("a row scrolled to opens its menu and edits its host", async () => {
    await scrollSidebar(page, 5000);
    const { rows } = await page.run(drawnRows, null);
    const middle = rows[Math.floor(rows.length / 2)].label;
    await page.click(button(`More actions for ${middle}`));
    await page.click("//div[@role='menu']//button[normalize-space()='Edit']");
    assert.equal(await ui.value(field("e.g. Homelab")), middle);
    await page.keys(Key.Escape);
    await ui.gone("the host editor to close", "//form[contains(@class,'host-editor')]");
  });

  it("the focused row keeps the focus while the list scrolls away, and Tab goes on to the next row", async () => {
    await scrollSidebar(page, 0);
    const focused = inSection(0, 6);
    await page.run((text) => {
      const row = [...document.querySelectorAll(".host-item")].find((node) => node.querySelector("strong").textContent === text);
      row.focus();
    }, focused);
    await scrollSidebar(page, "bottom");
    const active = () => page.run(() => document.activeElement?.closest(".host-item-row")?.querySelector("strong")?.textContent ?? null);
    assert.equal(await active(), focused);
    // Its "More actions" button, then the next row of its section, brought into view.
    await page.keys(Key.Tab, Key.Tab);
    const next = inSection(0, 7);
    assert.equal(await active(), next);
    await scrollSidebar(page, null);
    assert.equal((await page.run(drawnRows, next)).visible, true);
  });

  it("filtering down to one host and clearing the search shows the whole list again", async () => {
    await ui.type(field("Search hosts"), inSection(2, 50));
    await page.waitFor("one row", () => document.querySelectorAll(".host-item").length === 1);
    assert.deepEqual(await ui.texts("//span[contains(@class,'filter-count')]"), ["1 match · Manual"]);
    await page.click(button("Clear search"));
    await page.waitFor("the four sections", () => document.querySelectorAll(".host-group").length === 4);
    await scrollSidebar(page, 0);
    const { rows } = await page.run(drawnRows, inSection(0, 0));
    assert.equal(rows[0].label, inSection(0, 0));
    assert.ok(rows.length < HOSTS / 2);
  });
});
