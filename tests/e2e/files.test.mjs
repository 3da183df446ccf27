// The file manager in the real window against a real sshd and a real FTP server (pyftpdlib): the
// toolbar's "Files" on a connected password host, copies both ways with the files checked on the
// server, sizes and folder navigation, the password cache after "Disconnect", an FTP login, new
// folders and deletions on every endpoint, and a password that ends in a space.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { execFileSync } from "node:child_process";
import { chownSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { Key, button } from "./page.mjs";
import { startFtpServer, startSshd } from "./peers.mjs";
import { loopbackHost, startUi } from "./ui_actions.mjs";

// A second login whose password ends in a space: the terminal and the SFTP pane must send it as typed.
const spacedUser = "harbrekspaced";
const spacedPassword = "harbrek spaced password ";

function ensureSpacedUser() {
  const script =
    `id ${spacedUser} >/dev/null 2>&1 || useradd -m -s /bin/bash ${spacedUser}; ` +
    `printf '%s\\n' '${spacedUser}:${spacedPassword}' | chpasswd`;
  execFileSync("flock", ["/tmp/harbrek-test-user.lock", "sh", "-c", script], { stdio: "ignore" });
}

const sha256 = (file) => createHash("sha256").update(readFileSync(file)).digest("hex");

// The shown Files tab's view and its panes.
const view = "//div[contains(@class,'terminal-persist') and not(@hidden)]//div[contains(concat(' ',@class,' '),' file-manager ')]";
const pane = (side) => `${view}//section[@aria-label='${side} files']`;
const select = (side) => `${pane(side)}//select[@aria-label='${side}']`;
const folderField = (side) => `${pane(side)}//input[@aria-label='${side} folder']`;
const nameButton = (side, name) => `${pane(side)}//button[contains(@class,'file-pane-name')][normalize-space()=${JSON.stringify(name)}]`;
const check = (side, name) => `${pane(side)}//input[@aria-label=${JSON.stringify(`Select ${name}`)}]`;
const sshPasswordField = (side) => `${pane(side)}//label[span='SSH password']//input`;
const ftpField = (label) => `${pane("Left")}//form[contains(@class,'file-ftp-form')]//label[span='${label}']//input`;
const deleteConfirm = (side) => `${pane(side)}//div[contains(@class,'file-delete-confirm')]`;
const sessionTab = (title) => `//div[@role='tab'][.//span[contains(@class,'tab-label') and normalize-space()=${JSON.stringify(title)}]]`;

describe("file manager", () => {
  let sshd;
  let ftp;
  let program;
  let page;
  let ui;
  let home;
  let remoteFolder;
  const hostOption = (label, user) => `${label} · ${user}@127.0.0.1 (SFTP)`;

  before(async () => {
    ensureSpacedUser();
    [sshd, ftp, { program, page, ui }] = await Promise.all([startSshd(), startFtpServer(), startUi()]);

    home = path.dirname(program.downloadDir);
    const outbox = path.join(home, "outbox");
    for (const folder of ["empty-a", "empty-b"]) mkdirSync(path.join(outbox, folder), { recursive: true });
    for (const [name, size] of [["small.txt", 512], ["mid.bin", 1536], ["big.bin", 5242880]]) writeFileSync(path.join(outbox, name), randomBytes(size));
    mkdirSync(path.join(home, "inbox"));
    mkdirSync(path.join(ftp.root, "pub"));
    writeFileSync(path.join(ftp.root, "welcome.txt"), randomBytes(3000));
    remoteFolder = `e2e-files-${process.pid}-${Date.now()}`;

    await ui.saveHosts(
      loopbackHost({ label: "web-01", port: sshd.port, username: sshd.user }),
      loopbackHost({ label: "spaced", port: sshd.port, username: spacedUser }),
    );
  });

  after(async () => {
    await program?.stop();
    await Promise.all([sshd?.stop(), ftp?.stop()]);
    if (remoteFolder !== undefined) rmSync(path.join("/home", sshd?.user ?? "harbrektest", remoteFolder), { recursive: true, force: true });
  });

  // Waits until the pane has finished loading and lists exactly `names`, in order (`lists`), or
  // lists them among others (`includes`).
  const listing = (side, names, exact) =>
    page.waitFor(
      `the ${side} pane to ${exact ? "list" : "show"} ${JSON.stringify(names)}`,
      (xpath, wanted, exact) => {
        const section = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
        if (section === null || section.getAttribute("aria-busy") !== "false") return false;
        const shown = [...section.querySelectorAll(".file-pane-row .file-pane-name")].map((node) => node.textContent.trim());
        return exact ? JSON.stringify(shown) === JSON.stringify(wanted) : wanted.every((name) => shown.includes(name));
      },
      pane(side),
      names,
      exact,
    );
  const lists = (side, names) => listing(side, names, true);
  const includes = (side, names) => listing(side, names, false);

  const shows = (description, xpath, text) =>
    page.waitFor(
      description,
      (at, wanted) => {
        const node = document.evaluate(at, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
        return node !== null && node.textContent.trim() === wanted;
      },
      xpath,
      text,
    );
  const paneAlert = (side) => `${pane(side)}//p[@role='alert']`;
  const paneSays = (side, text) => shows(`the ${side} pane to say ${JSON.stringify(text)}`, paneAlert(side), text);
  const viewSays = (text) => shows(`the view to say ${JSON.stringify(text)}`, `${view}//p[@role='status']`, text);

  // Waits until the pane has listed the folder whose last part (or "/") is `last`: the breadcrumbs
  // follow the folder at once, and the pane stays busy until its listing has arrived.
  const opened = (side, last) =>
    page.waitFor(
      `the ${side} pane to open …/${last}`,
      (xpath, wanted) => {
        const section = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
        const crumbs = section?.querySelectorAll(".sftp-breadcrumb-link") ?? [];
        return section?.getAttribute("aria-busy") === "false" && crumbs.length > 0 && crumbs[crumbs.length - 1].textContent === wanted;
      },
      pane(side),
      last,
    );
  const lastPart = (folder) => folder.split("/").filter((part) => part !== "").at(-1) ?? "/";

  const typeAndEnter = async (xpath, text) => {
    await ui.type(xpath, text);
    await ui.append(xpath, Key.Enter);
  };

  // A listing that lands while the folder is typed would put the pane's folder back into the field
  // between the clearing and the keys, so typing waits for the pane to be idle.
  const idle = (side) =>
    page.waitFor(
      `the ${side} pane to be idle`,
      (xpath) =>
        document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue?.getAttribute("aria-busy") ===
        "false",
      pane(side),
    );

  const openFolder = async (side, folder) => {
    await idle(side);
    await typeAndEnter(folderField(side), folder);
    await opened(side, lastPart(folder));
  };

  const goUp = async (side, folder) => {
    await page.click(`${pane(side)}//button[@aria-label='Up one folder']`);
    await opened(side, lastPart(folder));
  };

  const disconnect = async (label) => {
    await page.click(sessionTab(label));
    await page.click(`//div[contains(@class,'terminal-toolbar')]//button[normalize-space()='Disconnect']`);
    await page.click("//div[contains(@class,'confirm-dialog')]//button[normalize-space()='Disconnect']");
    await ui.gone("the SSH tab to close", sessionTab(label));
  };

  it("\"Files\" on a connected password host opens \"web-01 (SFTP)\" listing / without asking again", async () => {
    await ui.connectWithPassword("web-01", sshd.password);
    await page.click(`//div[contains(@class,'terminal-toolbar')]//button[normalize-space()='Files']`);
    await page.find(`${sessionTab("web-01 (SFTP)")}[@aria-selected='true']`);
    assert.deepEqual(await ui.texts("//span[contains(@class,'terminal-banner')]"), ["Files — web-01"]);

    await includes("Right", ["etc", "home", "tmp"]);
    assert.equal(await ui.value(folderField("Right")), "/");
    assert.equal(await ui.exists(paneAlert("Right")), false);
    assert.equal(await ui.value(select("Right")), await page.run(() => `host:${window.__harbrekTest.stores.hosts.getState().hosts[0].id}`));
    // The left pane starts on this computer's home folder and shows its full path once its listing
    // has come (the two panes' listings arrive in either order).
    await includes("Left", ["inbox", "outbox"]);
    assert.equal(await ui.value(folderField("Left")), home);
  });

  it("copies three files and two empty folders to the server, byte for byte; the buttons wait for a check", async () => {
    await openFolder("Left", path.join(home, "outbox"));
    await lists("Left", ["empty-a", "empty-b", "big.bin", "mid.bin", "small.txt"]);
    assert.deepEqual(await ui.texts(`${pane("Left")}//span[contains(@class,'file-pane-meta')]`), ["", "", "5.0 MB", "1.5 KB", "512 B"]);
    assert.deepEqual([await ui.disabled(button("Copy to the right")), await ui.disabled(button("Copy to the left"))], [true, true]);

    await openFolder("Right", `/home/${sshd.user}`);
    await ui.type(`${pane("Right")}//input[@aria-label='Right new folder name']`, remoteFolder);
    await page.click(`${pane("Right")}//button[normalize-space()='New folder']`);
    await includes("Right", [remoteFolder]);
    await page.click(nameButton("Right", remoteFolder));
    await lists("Right", []);
    assert.deepEqual(await ui.texts(`${pane("Right")}//p[contains(@class,'file-pane-empty')]`), ["This folder is empty."]);

    await page.click(`${pane("Left")}//label[contains(@class,'file-select-all')]//input`);
    await shows("five checks", `${pane("Left")}//span[contains(@class,'file-pane-count')]`, "5 selected");
    await page.click(button("Copy to the right"));
    await viewSays("Copied 3 files and 2 folders.");
    await lists("Right", ["empty-a", "empty-b", "big.bin", "mid.bin", "small.txt"]);

    const remote = path.join("/home", sshd.user, remoteFolder);
    for (const name of ["big.bin", "mid.bin", "small.txt"]) assert.equal(sha256(path.join(remote, name)), sha256(path.join(home, "outbox", name)), name);
    for (const name of ["empty-a", "empty-b"]) assert.deepEqual(readdirSync(path.join(remote, name)), []);
    // Both panes list again after a copy, each in its own time: the source's listing clears its checks.
    await lists("Left", ["empty-a", "empty-b", "big.bin", "mid.bin", "small.txt"]);
    assert.equal(await ui.disabled(button("Copy to the right")), true, "the reload clears the checks");
  });

  it("a folder copied back to the left counts every file and folder of its tree", async () => {
    await goUp("Right", `/home/${sshd.user}`);
    await includes("Right", [remoteFolder]);
    await page.click(check("Right", remoteFolder));
    await openFolder("Left", path.join(home, "inbox"));
    await lists("Left", []);
    await page.click(button("Copy to the left"));
    await viewSays("Copied 3 files and 3 folders.");
    await lists("Left", [remoteFolder]);
    assert.equal(sha256(path.join(home, "inbox", remoteFolder, "big.bin")), sha256(path.join(home, "outbox", "big.bin")));
  });

  it("\"Up one folder\" from /var/log/ opens /var", async () => {
    await openFolder("Right", "/var/log/");
    await goUp("Right", "/var");
    await includes("Right", ["log"]);
    assert.equal(await ui.value(folderField("Right")), "/var");
    assert.deepEqual(await ui.texts(`${pane("Right")}//nav[contains(@class,'sftp-breadcrumbs')]//button`), ["/", "var"]);
  });

  it("after \"Disconnect\" the host needs its password again; typed with Enter it lists and is cached", async () => {
    await disconnect("web-01");
    await page.click(sessionTab("web-01 (SFTP)"));
    // The view stayed mounted while hidden: folders and the typed password are as they were.
    assert.equal(await ui.value(folderField("Left")), path.join(home, "inbox"));
    assert.equal(await ui.value(sshPasswordField("Right")), sshd.password);

    await ui.select(select("Right"), "This computer");
    await ui.select(select("Right"), hostOption("web-01", sshd.user));
    await paneSays("Right", "Enter the SSH password, then refresh.");
    await lists("Right", []);

    await typeAndEnter(sshPasswordField("Right"), sshd.password);
    await includes("Right", ["etc", "home"]);
    assert.equal(await ui.exists(paneAlert("Right")), false);
    await ui.select(select("Right"), "This computer");
    await includes("Right", ["inbox", "outbox"]);
    await ui.select(select("Right"), hostOption("web-01", sshd.user));
    await includes("Right", ["etc", "home"]);
    assert.equal(await ui.value(sshPasswordField("Right")), sshd.password);
  });

  it("an FTP pane asks for its password, then lists and copies into the server", async () => {
    await ui.select(select("Left"), "FTP connection…");
    await shows("the FTP pane's hint", `${pane("Left")}//p[contains(@class,'file-pane-empty')]`, "Enter the FTP login, then connect.");
    await ui.type(ftpField("Address"), "127.0.0.1");
    await ui.type(ftpField("Port"), String(ftp.port));
    await ui.type(ftpField("Username"), ftp.user);
    await page.click(`${pane("Left")}//form[contains(@class,'file-ftp-form')]//button[normalize-space()='Connect']`);
    await paneSays("Left", "Enter the FTP password.");

    await ui.type(ftpField("Password"), ftp.password);
    await page.click(`${pane("Left")}//form[contains(@class,'file-ftp-form')]//button[normalize-space()='Connect']`);
    await lists("Left", ["pub", "welcome.txt"]);

    await openFolder("Right", `/home/${sshd.user}/${remoteFolder}`);
    await includes("Right", ["big.bin"]);
    await page.click(check("Left", "welcome.txt"));
    await page.click(button("Copy to the right"));
    await viewSays("Copied 1 files.");
    await includes("Right", ["welcome.txt"]);
    assert.equal(sha256(path.join("/home", sshd.user, remoteFolder, "welcome.txt")), sha256(path.join(ftp.root, "welcome.txt")));
  });

  it("new folders and deletions work over FTP, SFTP and on this computer; failures show the backend's message", async () => {
    // FTP (left).
    await ui.type(`${pane("Left")}//input[@aria-label='Left new folder name']`, "made-on-ftp");
    await page.click(`${pane("Left")}//button[normalize-space()='New folder']`);
    await lists("Left", ["made-on-ftp", "pub", "welcome.txt"]);
    assert.equal(statSync(path.join(ftp.root, "made-on-ftp")).isDirectory(), true);
    await page.click(check("Left", "made-on-ftp"));
    await page.click(check("Left", "welcome.txt"));
    await page.click(`${pane("Left")}//div[contains(@class,'file-pane-tools')]//button[normalize-space()='Delete']`);
    await shows("the FTP confirmation", `${deleteConfirm("Left")}/span`, "Delete 2 items?");
    await page.click(`${deleteConfirm("Left")}//button[normalize-space()='Delete']`);
    await lists("Left", ["pub"]);
    assert.deepEqual(readdirSync(ftp.root), ["pub"]);

    // SFTP (right): a refused deletion keeps the confirmation and shows what the backend said.
    const remote = path.join("/home", sshd.user, remoteFolder);
    mkdirSync(path.join(remote, "locked"));
    writeFileSync(path.join(remote, "locked", "keep.txt"), "kept");
    chownSync(path.join(remote, "locked"), 0, 0);
    await page.click(`${pane("Right")}//button[@aria-label='Refresh']`);
    await page.click(nameButton("Right", "locked"));
    await lists("Right", ["keep.txt"]);
    await page.click(check("Right", "keep.txt"));
    await page.click(`${pane("Right")}//div[contains(@class,'file-pane-tools')]//button[normalize-space()='Delete']`);
    await page.click(`${deleteConfirm("Right")}//button[normalize-space()='Delete']`);
    const expected = await page.run(
      async (hostId, folder, password) => {
        try {
          await window.__harbrekTest.bridge.filesDelete({ protocol: "sftp", path: folder, hostId, password }, [
            { path: `${folder}/keep.txt`, name: "keep.txt", kind: "file" },
          ]);
          return "deleted";
        } catch (error) {
          return error.message;
        }
      },
      await page.run(() => window.__harbrekTest.stores.hosts.getState().hosts[0].id),
      `${remote}/locked`,
      sshd.password,
    );
    assert.notEqual(expected, "deleted");
    await paneSays("Right", expected);
    assert.equal(await ui.exists(deleteConfirm("Right")), true);
    assert.equal(existsSync(path.join(remote, "locked", "keep.txt")), true);

    await goUp("Right", remoteFolder);
    await includes("Right", ["empty-a", "welcome.txt"]);
    await page.click(check("Right", "empty-a"));
    await page.click(check("Right", "welcome.txt"));
    await page.click(`${pane("Right")}//div[contains(@class,'file-pane-tools')]//button[normalize-space()='Delete']`);
    await shows("the SFTP confirmation", `${deleteConfirm("Right")}/span`, "Delete 2 items?");
    await page.click(`${deleteConfirm("Right")}//button[normalize-space()='Delete']`);
    await lists("Right", ["empty-b", "locked", "big.bin", "mid.bin", "small.txt"]);
    assert.equal(existsSync(path.join(remote, "empty-a")) || existsSync(path.join(remote, "welcome.txt")), false);

    // This computer (left).
    await ui.select(select("Left"), "This computer");
    await includes("Left", ["inbox", "outbox"]);
    const newFolder = `${pane("Left")}//input[@aria-label='Left new folder name']`;
    await ui.type(newFolder, "a/b");
    await page.click(`${pane("Left")}//button[normalize-space()='New folder']`);
    await paneSays("Left", "That file name is not allowed.");
    await ui.type(newFolder, "made-here");
    await page.click(`${pane("Left")}//button[normalize-space()='New folder']`);
    await includes("Left", ["made-here"]);
    assert.equal(statSync(path.join(home, "made-here")).isDirectory(), true);
    await page.click(check("Left", "made-here"));
    await page.click(`${pane("Left")}//div[contains(@class,'file-pane-tools')]//button[normalize-space()='Delete']`);
    await shows("the local confirmation", `${deleteConfirm("Left")}/span`, "Delete 1 items?");
    await page.click(`${deleteConfirm("Left")}//button[normalize-space()='Delete']`);
    await ui.gone("the deleted folder", nameButton("Left", "made-here"));
    assert.equal(existsSync(path.join(home, "made-here")), false);
  });

  it("a password that ends in a space works in the terminal and in the SFTP pane, as typed", async () => {
    await ui.connectWithPassword("spaced", spacedPassword);
    await page.click(`//div[contains(@class,'terminal-toolbar')]//button[normalize-space()='Files']`);
    await page.find(`${sessionTab("spaced (SFTP)")}[@aria-selected='true']`);
    // The password cached by the terminal's connect lists the server without asking.
    await includes("Right", ["etc", "home"]);

    await disconnect("spaced");
    await page.click(sessionTab("spaced (SFTP)"));
    await ui.select(select("Right"), "This computer");
    await ui.select(select("Right"), hostOption("spaced", spacedUser));
    await paneSays("Right", "Enter the SSH password, then refresh.");
    await typeAndEnter(sshPasswordField("Right"), spacedPassword.trimEnd());
    await page.waitFor("the trimmed password to be refused", (xpath) => {
      const alert = document.evaluate(xpath, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
      return alert !== null && alert.textContent !== "Enter the SSH password, then refresh.";
    }, paneAlert("Right"));
    await typeAndEnter(sshPasswordField("Right"), spacedPassword);
    await includes("Right", ["etc", "home"]);
    assert.equal(await ui.exists(paneAlert("Right")), false);
  });
});
