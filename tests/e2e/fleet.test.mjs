// Fleet drift in the real window: two test servers saved and connected, a third saved host never
// connected; which hosts the dialog offers per category, the exact read-only probe shown before
// approval, a rejection that runs nothing, and an approved comparison of two hosts on this machine.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openPanel, panelButton, useEcho, workflowSelect } from "./ai_panel_actions.mjs";
import { button } from "./page.mjs";
import { startSshd } from "./peers.mjs";
import { loopbackHost, startUi } from "./ui_actions.mjs";

const dialog = "//div[contains(@class,'ai-fleet-drift-dialog')]";
const inDialog = (path) => `${dialog}${path}`;
const fieldSelect = (name) => inDialog(`//label[span[normalize-space()=${JSON.stringify(name)}]]/select`);
const targetRow = (label) => inDialog(`//label[contains(@class,'ai-fleet-drift-target') and span[normalize-space()=${JSON.stringify(label)}]]`);
const review = inDialog("//section[contains(@class,'ai-fleet-drift-review')]");
const report = inDialog("//section[contains(@class,'ai-fleet-drift-report')]");

// The system category's probe as the backend sends it, byte for byte.
const SYSTEM_PROBE = [
  "printf 'system.kernel='; uname -srm 2>/dev/null || true",
  "printf 'system.arch='; uname -m 2>/dev/null || true",
  "if [ -r /etc/os-release ]; then awk -F= '/^(ID|VERSION_ID)=/{gsub(/^\"|\"$/, \"\", $2); k=tolower($1); print \"system.\" k \"=\" $2}' /etc/os-release; fi",
  "printf 'system.hostname='; hostname 2>/dev/null || true",
].join("\n");

describe("fleet drift", () => {
  let program;
  let page;
  let ui;
  const servers = [];

  before(async () => {
    servers.push(await startSshd(), await startSshd());
    ({ program, page, ui } = await startUi());
    // One saved host to begin with: the composer's button waits for a second.
    await ui.saveHosts(loopbackHost({ label: "alpha", port: servers[0].port, username: servers[0].user }));
    await useEcho(page);
    await openPanel(page);
  });

  after(async () => {
    await program?.stop();
    for (const server of servers) await server.stop();
  });

  // The text of the element at the path, its pieces joined by single blanks, once it is `text`.
  const reads = (xpath, text) =>
    page.waitFor(
      `${xpath} to read ${JSON.stringify(text)}`,
      (at, wanted) => {
        const node = document.evaluate(at, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
        return node?.textContent.replace(/\s+/g, " ").trim() === wanted;
      },
      xpath,
      text,
    );
  // Each target row: its label, its state text and whether its box is disabled or ticked.
  const targetRows = () =>
    page.run(() =>
      [...document.querySelectorAll(".ai-fleet-drift-dialog .ai-fleet-drift-target")].map((row) => {
        const box = row.querySelector("input");
        return {
          label: row.querySelector(".ai-fleet-drift-target-label").textContent,
          state: row.querySelector(".ai-fleet-drift-target-state").textContent,
          disabled: box.disabled,
          ticked: box.checked,
        };
      }),
    );
  const chosenOption = (xpath) =>
    page.run(
      (at) => {
        const select = document.evaluate(at, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
        return select.selectedOptions[0]?.textContent ?? null;
      },
      xpath,
    );

  const openDialog = async () => {
    await page.click(panelButton("Fleet drift"));
    await page.find(dialog);
    // The connected hosts are read from the sessions once the dialog opens.
    await reads(`${targetRow("alpha")}/span[contains(@class,'ai-fleet-drift-target-state')]`, "connected");
  };
  const closeDialog = async () => {
    await page.click(inDialog(button("Close")));
    await ui.gone("the fleet drift dialog to close", dialog);
  };
  const prepareAlpha = async () => {
    await page.click(`${targetRow("alpha")}/input`);
    await reads(inDialog("//span[contains(@class,'ai-fleet-drift-count')]"), "1 comparison host(s) selected");
    await page.click(inDialog(button("Review drift probe")));
    await page.find(review);
  };

  it("the composer offers Fleet drift in the compare workflow once two hosts are saved", async () => {
    assert.equal(await ui.exists(panelButton("Fleet drift")), false);
    await ui.select(workflowSelect, "Compare hosts");
    assert.equal(await ui.disabled(panelButton("Fleet drift")), true);
    const [one, two] = servers;
    await ui.saveHosts(
      loopbackHost({ label: "beta", port: two.port, username: two.user }),
      loopbackHost({ label: "gamma", port: one.port, username: one.user }),
    );
    await page.waitFor(
      "Fleet drift to be enabled",
      (at) => document.evaluate(at, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.disabled === false,
      panelButton("Fleet drift"),
    );
    await ui.connectWithPassword("alpha", one.password);
    // The last one connected is the active tab, and so the dialog's first reference.
    await ui.connectWithPassword("beta", two.password);
  });

  it("offers a host without a session only for Harbrek Deploy revisions, as cached data", async () => {
    await openDialog();
    assert.equal(await chosenOption(fieldSelect("Drift category")), "System identity");
    assert.equal(await chosenOption(fieldSelect("Reference host")), "beta");
    assert.deepEqual(await targetRows(), [
      { label: "alpha", state: "connected", disabled: false, ticked: false },
      { label: "gamma", state: "connect first", disabled: true, ticked: false },
    ]);
    assert.equal(await ui.disabled(inDialog(button("Review drift probe"))), true);

    await ui.select(fieldSelect("Drift category"), "Harbrek Deploy revisions");
    await reads(`${targetRow("gamma")}/span[contains(@class,'ai-fleet-drift-target-state')]`, "cached data");
    assert.deepEqual(await targetRows(), [
      { label: "alpha", state: "connected", disabled: false, ticked: false },
      { label: "gamma", state: "cached data", disabled: false, ticked: false },
    ]);
    await ui.select(fieldSelect("Drift category"), "System identity");
    await reads(`${targetRow("gamma")}/span[contains(@class,'ai-fleet-drift-target-state')]`, "connect first");
  });

  it("shows the exact read-only probe before anything runs, and a rejection runs nothing", async () => {
    await prepareAlpha();
    assert.deepEqual(await ui.texts(`${review}//p[contains(@class,'ai-fleet-drift-hosts')]`), ["Reference: beta · Compare: alpha"]);
    assert.deepEqual(await ui.texts(`${review}//details/summary`), ["Exact read-only command sent to every host"]);
    assert.equal(await page.run(() => document.querySelector(".ai-fleet-drift-review details pre").textContent), SYSTEM_PROBE);
    assert.equal(await page.run(() => document.querySelector(".ai-fleet-drift-review details").open), true);
    assert.equal(await ui.disabled(inDialog(button("Approve read-only collection"))), true);

    await page.click(inDialog(button("Reject")));
    await reads(`${review}//p[contains(@class,'ai-fleet-drift-rejected')]`, "Drift collection rejected; no probe ran.");
    assert.equal(await ui.exists(inDialog(button("Approve read-only collection"))), false);
    assert.equal(await ui.exists(inDialog(button("Reject"))), false);
    assert.equal(await ui.exists(report), false);
    await closeDialog();
  });

  it("reopened and approved, two hosts of this machine match: nothing drifted and the host's section closed", async () => {
    await openDialog();
    // Every opening starts over.
    assert.equal(await ui.exists(review), false);
    assert.deepEqual(await ui.texts(inDialog("//span[contains(@class,'ai-fleet-drift-count')]")), ["0 comparison host(s) selected"]);
    await prepareAlpha();
    await page.click(`${review}//label[contains(@class,'ai-fleet-drift-confirm')]/input`);
    await page.click(inDialog(button("Approve read-only collection")));
    await page.find(report);
    await reads(`${report}/p[contains(@class,'ai-fleet-drift-summary')]`, "0 of 1 host(s) drifted");
    assert.deepEqual(await ui.texts(`${report}/p[contains(@class,'ai-fleet-drift-baseline')]`), ["Reference baseline: beta"]);
    const sections = await page.run(() =>
      [...document.querySelectorAll(".ai-fleet-drift-report details")].map((section) => ({
        open: section.open,
        heading: section.querySelector("summary").textContent,
        match: section.querySelector(".ai-fleet-drift-match")?.textContent ?? null,
        items: section.querySelectorAll(".ai-fleet-drift-items li").length,
      })),
    );
    assert.deepEqual(sections, [
      { open: false, heading: "alphaaligned0 difference(s)", match: "All collected facts match the reference.", items: 0 },
    ]);
    assert.equal(await ui.exists(inDialog(button("Add to Plan Cards"))), false);
    assert.deepEqual(await page.texts(".ai-fleet-drift-dialog [role='alert']"), []);
  });
});
