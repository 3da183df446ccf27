// The file manager's helpers: size labels, parent folders, breadcrumbs and the endpoints it sends.
import { describe, expect, it } from "vitest";
import { type EndpointFields, breadcrumbs, canGoUp, copyMessage, endpointOf, formatSize, parentPath } from "./file_paths";

describe("formatSize", () => {
  it.each([
    [null, ""],
    [0, "0 B"],
    [512, "512 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [1536, "1.5 KB"],
    [10 * 1024 - 1, "10.0 KB"],
    [20480, "20 KB"],
    [5242880, "5.0 MB"],
    [3 * 1024 ** 3 + 1024 ** 3 / 2, "3.5 GB"],
  ])("%s bytes read %j", (size, label) => {
    expect(formatSize(size)).toBe(label);
  });
});

describe("parentPath and canGoUp", () => {
  it.each([
    ["/var/log/", "/var"],
    ["/var/log", "/var"],
    ["/var", "/"],
    ["/", "/"],
    ["", "/"],
    ["~", "/"],
    ["  /srv/app//  ", "/srv"],
    ["docs", "/"],
  ])("the parent of %j is %j", (path, parent) => {
    expect(parentPath(path)).toBe(parent);
  });

  it("is refused at the root and for the home folder's empty path", () => {
    expect([canGoUp("/"), canGoUp(""), canGoUp("/var")]).toEqual([false, false, true]);
  });
});

describe("breadcrumbs", () => {
  it.each([
    ["a/b", [["/", "/"], ["a", "/a"], ["b", "/a/b"]]],
    ["/var//log/", [["/", "/"], ["var", "/var"], ["log", "/var/log"]]],
    ["/", [["/", "/"]]],
    ["", [["/", "/"]]],
  ])("%j gives %j", (path, crumbs) => {
    expect(breadcrumbs(path).map((crumb) => [crumb.label, crumb.path])).toEqual(crumbs);
  });
});

const pane = (fields: Partial<EndpointFields>): EndpointFields => ({
  protocol: "sftp",
  hostId: "host_1",
  path: "/srv",
  password: "",
  address: "",
  port: "21",
  username: "",
  ftpPassword: "",
  ...fields,
});

describe("endpointOf", () => {
  it("sends the SSH password exactly as typed, else the cached one, and a blank one as none", () => {
    const cases: [string, string | null, string | null][] = [
      [" secret ", "cached", " secret "],
      ["", "cached ", "cached "],
      ["   ", null, null],
      ["", "  ", null],
    ];
    for (const [typed, cached, sent] of cases) {
      expect(endpointOf(pane({ password: typed }), cached)).toEqual({ protocol: "sftp", path: "/srv", hostId: "host_1", password: sent });
    }
  });

  it("lists the root for an empty remote path and the home folder for an empty local one", () => {
    expect(endpointOf(pane({ path: "" }), null).path).toBe("/");
    expect(endpointOf(pane({ protocol: "local", path: "" }), null)).toEqual({ protocol: "local", path: "" });
  });

  it("trims the FTP address and user, keeps the FTP password, and falls back to port 21", () => {
    const login = { protocol: "ftp", address: " ftp.local ", username: " ann ", ftpPassword: " pw " } as const;
    for (const [field, port] of [["abc", 21], ["0", 21], ["", 21], ["2121", 2121]] as const) {
      expect(endpointOf(pane({ ...login, port: field }), null)).toEqual({
        protocol: "ftp",
        path: "/srv",
        address: "ftp.local",
        port,
        username: "ann",
        password: " pw ",
      });
    }
  });
});

describe("copyMessage", () => {
  it("names the folders only when there are some", () => {
    expect(copyMessage({ files: 3, directories: 2, skipped: 0 })).toBe("Copied 3 files and 2 folders.");
    expect(copyMessage({ files: 1, directories: 0, skipped: 1 })).toBe("Copied 1 files.");
  });
});
