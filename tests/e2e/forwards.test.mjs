// Port forwards in the real window against a real sshd, with a local HTTP server as the tunnels'
// target and curl as the client: the settings subsection saves a rule that starts by itself on the
// next connect; the Port forwards tab saves, starts, stops and restarts tunnels that carry traffic,
// refuses a port field's text outside 1–65535, refuses to start a dynamic rule, and polls only while it is shown.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { createServer as createNetServer } from "node:net";
import { after, before, describe, it } from "node:test";
import { Key, button } from "./page.mjs";
import { curl, startSshd } from "./peers.mjs";
import { loopbackHost, startUi } from "./ui_actions.mjs";
import { sleep, waitUntil } from "./webdriver.mjs";

const PAGE_TEXT = "harbrek forward target\n";
const HOST_LABEL = "fwd-host";
const settings = "//div[contains(@class,'settings-subsection') and contains(@class,'port-forwards-section')]";
const panel = "//div[contains(@class,'port-forwards-panel') and contains(@class,'port-forwards-tab')]";
const savedRow = (label) => `${panel}//ul[@aria-label='Saved rules']/li[.//strong[normalize-space()=${JSON.stringify(label)}]]`;
const fieldIn = (scope, label) => `${scope}//label[span=${JSON.stringify(label)}]//*[self::input or self::select]`;

// `preferred` when nothing listens there, else any free loopback port.
function loopbackPort(preferred = 0) {
  return new Promise((resolve, reject) => {
    const server = createNetServer();
    server.once("error", (error) => (preferred !== 0 && error.code === "EADDRINUSE" ? resolve(loopbackPort()) : reject(error)));
    server.listen(preferred, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

describe("port forwards", () => {
  let program;
  let page;
  let ui;
  let sshd;
  let target;
  let targetPort;
  let hostId;
  // The tunnel ports: the rule saved in settings, that rule after its edit, and the tab's rule.
  let autoPort;
  let movedPort;
  let webPort;

  before(async () => {
    // Debug logging names every command the page sends, which shows the panel's polling.
    ({ program, page, ui } = await startUi({ environment: { HARBREK_LOG: "harbrek_terminal=debug" } }));
    sshd = await startSshd();
    target = createServer((_request, response) => response.end(PAGE_TEXT));
    await new Promise((resolve) => target.listen(0, "127.0.0.1", resolve));
    targetPort = target.address().port;
    autoPort = await loopbackPort();
    movedPort = await loopbackPort();
    webPort = await loopbackPort(18080);
  });

  after(async () => {
    await program?.stop();
    await sshd?.stop();
    if (target !== undefined) await new Promise((resolve) => target.close(resolve));
  });

  // Replaces a field's text as a person does: scroll to it, select everything in it, then type.
  const overwrite = async (xpath, text) => {
    await page.find(xpath);
    await page.run((path) => {
      document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.scrollIntoView({ block: "center" });
    }, xpath);
    await page.click(xpath);
    await page.keys({ modifiers: [Key.Control], key: "a" });
    await page.keys(text === "" ? Key.Backspace : text);
  };
  const messageIs = (scope, expected) =>
    page.waitFor(`the message ${JSON.stringify(expected)}`, (path, text) => {
      const node = document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      return node?.textContent === text;
    }, `${scope}//p[contains(@class,'port-forwards-message')]`, expected);
  const storedRules = () => page.run((id) => window.__harbrekTest.bridge.portForwardsList(id), hostId);
  const activeListCalls = () => program.log().split("\n").filter((line) => line.includes("command=port_forwards_active_list")).length;
  // A tunnel the session opens or closes on its own loop may take a moment to follow.
  const fetches = async (port) => (await waitUntil(async () => (await curl(port)) === PAGE_TEXT, 10_000)) === true;
  const refuses = async (port) => (await waitUntil(async () => (await curl(port)) === null, 10_000)) === true;

  it("the settings subsection without hosts shows \"No hosts saved\" and cannot submit", async () => {
    await page.click(button("Open settings"));
    await page.click("//button[contains(@class,'settings-nav-item') and normalize-space()='SSH']");
    assert.deepEqual(await ui.texts(`${fieldIn(settings, "Host")}/option`), ["No hosts saved"]);
    await ui.type(fieldIn(settings, "Name"), "Auto web");
    assert.equal(await ui.disabled(`${settings}//button[@type='submit']`), true);
    assert.deepEqual(await ui.texts(`${settings}//button[@type='submit']`), ["Add forward"]);
  });

  it("with a host, a saved rule says it starts on connect, and it does", async () => {
    [hostId] = await ui.saveHosts(loopbackHost({ label: HOST_LABEL, port: sshd.port, username: sshd.user }));
    await page.waitFor("the host to be chosen", (path) => {
      const select = document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      return select?.selectedOptions[0]?.textContent === "fwd-host (127.0.0.1)";
    }, fieldIn(settings, "Host"));

    await overwrite(fieldIn(settings, "Listen port"), String(autoPort));
    await overwrite(fieldIn(settings, "Server-side port"), String(targetPort));
    await page.click(`${settings}//button[@type='submit']`);
    await messageIs(settings, "Port forward rule saved. It starts when this host connects.");
    assert.deepEqual(await ui.texts(`${settings}//li//div[contains(@class,'port-forwards-row-copy')]`), [
      `Auto web This computer 127.0.0.1:${autoPort} → server 127.0.0.1:${targetPort}`,
    ]);
    await page.click("//div[contains(@class,'settings-footer')]//button[normalize-space()='Cancel']");
    await ui.gone("the settings to close", settings);
    assert.equal(await curl(autoPort), null);

    await ui.connectWithPassword(HOST_LABEL, sshd.password);
    assert.ok(await fetches(autoPort), "the saved rule did not carry traffic after the connect");
  });

  it("\"Port forwards\" opens the host's tab with the auto-started rule live", async () => {
    await page.click(button("Port forwards"));
    await page.find(panel);
    assert.deepEqual(await ui.texts("//*[@role='tab' and contains(@class,'is-forwards') and contains(@class,'is-active')]"), [
      "fwd-host (Forwards) forwards",
    ]);
    assert.deepEqual(await page.texts(".terminal-banner"), ["SSH port forwards — fwd-host"]);
    await page.waitFor("the live status", (path) => {
      const row = document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      return row?.querySelector(".port-forward-status.is-active")?.textContent === "active";
    }, savedRow("Auto web"));
    assert.equal(await ui.exists(`${panel}//p[contains(@class,'port-forwards-hint')]`), false);
  });

  it("a local rule on port 18080 is saved, listens and carries the page, then stops", async () => {
    const form = `${panel}//form`;
    await ui.type(fieldIn(form, "Name"), "Web");
    await overwrite(fieldIn(form, "Listen address"), "");
    await overwrite(fieldIn(form, "Listen port"), String(webPort));
    await overwrite(fieldIn(form, "Server-side port"), String(targetPort));
    await page.click(`${form}//button[@type='submit']`);
    await messageIs(panel, "Port forward rule saved.");
    const web = (await storedRules()).find((rule) => rule.label === "Web");
    assert.deepEqual([web.bindHost, web.bindPort, web.targetHost, web.targetPort, web.enabled], ["127.0.0.1", webPort, "127.0.0.1", targetPort, true]);
    assert.deepEqual(await ui.texts(`${savedRow("Web")}//span[contains(@class,'port-forward-status')]`), ["stopped"]);

    await page.click(`${savedRow("Web")}//button[normalize-space()='Start']`);
    await messageIs(panel, "Tunnel is listening.");
    assert.equal(await curl(webPort), PAGE_TEXT);

    await page.click(`${savedRow("Web")}//button[normalize-space()='Stop']`);
    await messageIs(panel, "Tunnel stopped.");
    assert.ok(await refuses(webPort), "the stopped tunnel still answered");
  });

  it("port fields refuse 70000 in words and cut 2222.9 to 2222", async () => {
    const form = `${panel}//form`;
    const listenPort = fieldIn(form, "Listen port");
    await overwrite(listenPort, "70000");
    await page.blur();
    assert.equal(await ui.value(listenPort), "70000");
    assert.deepEqual(await ui.texts(`${form}//label[span='Listen port']/span[contains(@class,'field-error')]`), ["Port must be at most 65535."]);
    assert.equal(await ui.disabled(`${form}//button[@type='submit']`), true);
    await overwrite(listenPort, "2222.9");
    await page.blur();
    assert.equal(await ui.value(listenPort), "2222");
    await ui.type(fieldIn(form, "Name"), "Typed ports");
    await page.click(`${form}//button[@type='submit']`);
    await messageIs(panel, "Port forward rule saved.");
    assert.equal((await storedRules()).find((rule) => rule.label === "Typed ports").bindPort, 2222);
  });

  it("a dynamic rule is described as unsupported SOCKS and cannot start", async () => {
    await page.run((id) => window.__harbrekTest.bridge.portForwardsCreate({
      hostId: id,
      label: "Socks",
      kind: "dynamic",
      bindHost: "127.0.0.1",
      bindPort: 1080,
      targetHost: null,
      targetPort: null,
      enabled: true,
    }), hostId);
    await page.click(`${panel}//button[normalize-space()='Refresh']`);
    await page.find(savedRow("Socks"));
    assert.deepEqual(await ui.texts(`${savedRow("Socks")}//div[contains(@class,'port-forwards-row-copy')]/span[1]`), [
      "SOCKS 127.0.0.1:1080 — not supported",
    ]);
    const start = `${savedRow("Socks")}//button[normalize-space()='Start']`;
    assert.equal(await ui.disabled(start), true);
    assert.equal(await page.run((path) => document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.title, start),
      "Dynamic SOCKS is not supported");

    // Editing it offers the dynamic direction and hides the target.
    await page.click(`${savedRow("Socks")}//button[normalize-space()='Edit']`);
    const form = `${panel}//form`;
    assert.equal(await ui.value(fieldIn(form, "Direction")), "dynamic");
    assert.equal(await ui.exists(fieldIn(form, "Server-side port")), false);
    await page.click(`${form}//button[normalize-space()='Cancel']`);
    assert.deepEqual(await ui.texts(`${form}//h4`), ["Add rule"]);
    assert.deepEqual(await ui.texts(`${fieldIn(form, "Direction")}/option`), ["Local — listen on this computer", "Remote — listen on the server"]);
  });

  it("editing a live rule restarts its tunnel on the new port", async () => {
    await page.click(`${savedRow("Auto web")}//button[normalize-space()='Edit']`);
    const form = `${panel}//form`;
    assert.deepEqual(await ui.texts(`${form}//h4`), ["Edit rule"]);
    assert.equal(await ui.value(fieldIn(form, "Listen port")), String(autoPort));
    await overwrite(fieldIn(form, "Listen port"), String(movedPort));
    await page.click(`${form}//button[normalize-space()='Save rule']`);
    await messageIs(panel, "Rule saved and the live tunnel was restarted.");
    assert.ok(await fetches(movedPort), "the restarted tunnel did not carry traffic");
    assert.ok(await refuses(autoPort), "the old port still answered");
  });

  it("the panel polls its session only while its tab is shown", async () => {
    const shown = activeListCalls();
    await waitUntil(() => activeListCalls() > shown, 5_000);
    assert.ok(activeListCalls() > shown, "no poll while the tab was shown");

    await page.click("//*[@role='tab' and contains(@class,'session-tab') and not(contains(@class,'is-forwards'))]");
    await ui.gone("the panel to unmount", panel);
    await sleep(500);
    const hidden = activeListCalls();
    await sleep(3_500);
    assert.equal(activeListCalls(), hidden, "the panel polled while its tab was hidden");

    // Back on the tab the panel loads again, with a fresh form and no message.
    await page.click("//*[@role='tab' and contains(@class,'is-forwards')]");
    await page.find(savedRow("Auto web"));
    assert.equal(await ui.exists(`${panel}//p[contains(@class,'port-forwards-message')]`), false);
  });

  it("after a disconnect the tab says the session is gone and offers no start", async () => {
    await page.run(() => window.__harbrekTest.stores.settings.getState().update({
      ...window.__harbrekTest.stores.settings.getState().settings,
      confirmDisconnect: false,
    }));
    await page.click("//*[@role='tab' and contains(@class,'session-tab') and not(contains(@class,'is-forwards'))]");
    await page.click(button("Disconnect"));
    await page.click("//*[@role='tab' and contains(@class,'is-forwards')]");
    await page.waitFor("the disconnected hint", (path) =>
      document.evaluate(path, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.textContent ===
      "Linked SSH session is not connected. Reconnect the terminal tab to manage live tunnels.",
    `${panel}//p[contains(@class,'port-forwards-hint')]`);
    assert.equal(await ui.exists(`${panel}//button[normalize-space()='Start' or normalize-space()='Stop' or normalize-space()='Apply enabled']`), false);
    assert.equal(await ui.exists(`${panel}//span[contains(@class,'port-forward-status')]`), false);
    assert.ok(await refuses(movedPort), "the tunnel outlived its session");
  });
});
