// The Toolkits block's rules: the installed set, the entry and toolkit hint lines, and the preview
// card's permission and signature lines, from records as the backend may send them.
import { describe, expect, it } from "vitest";
import { catalogAuthorLine, installedCatalogIds, permissionsLine, signatureLine, toolkitCountsLine } from "./toolkit_views";

describe("the Toolkits block", () => {
  it("counts an entry installed by its exact id, whatever else the install records hold", () => {
    const installed = installedCatalogIds([
      { id: "mkt-1", catalogId: "net-tools", installedToolkitId: 7 },
      // The toolkit of this record has been unloaded since: the record still counts.
      { id: "mkt-2", catalogId: "disk", installedToolkitId: null },
      { id: "mkt-3", catalogId: null },
      { id: "mkt-4" },
    ]);
    expect([...installed].sort()).toEqual(["disk", "net-tools"]);
    for (const other of ["Net-tools", " net-tools", "net-tools ", ""]) expect(installed.has(other)).toBe(false);
    expect(installedCatalogIds([]).size).toBe(0);
  });

  it("writes the author alone, or with the tags after a middle dot", () => {
    const cases: [Record<string, unknown>, string][] = [
      [{ author: "a", tags: [] }, "a"],
      [{ author: "a" }, "a"],
      [{ author: "Harbrek", tags: ["linux", "disk"] }, "Harbrek · linux, disk"],
    ];
    for (const [entry, line] of cases) expect(catalogAuthorLine(entry), JSON.stringify(entry)).toBe(line);
  });

  it("counts contributed snippets and prompts, a missing or null list as none", () => {
    const cases: [Record<string, unknown>, string][] = [
      [{ contributes: { snippets: [{}, {}], prompts: [] }, signatureStatus: "unsigned" }, "2 snippets · 0 prompts · unsigned"],
      [{ contributes: { snippets: [{}, {}] }, signatureStatus: "unsigned" }, "2 snippets · 0 prompts · unsigned"],
      [{ contributes: { snippets: null, prompts: [{}] }, signatureStatus: "present_unverified" }, "0 snippets · 1 prompts · present_unverified"],
      [{ contributes: null, signatureStatus: "verified" }, "0 snippets · 0 prompts · verified"],
      [{}, "0 snippets · 0 prompts · "],
    ];
    for (const [toolkit, line] of cases) expect(toolkitCountsLine(toolkit), JSON.stringify(toolkit)).toBe(line);
  });

  it("writes each permission as true or false, a missing one as false", () => {
    expect(permissionsLine({ permissions: { snippets: true, prompts: false, tools: false, network: true } })).toBe(
      "Permissions: snippets=true, prompts=false, tools=false",
    );
    expect(permissionsLine({ permissions: { tools: true } })).toBe("Permissions: snippets=false, prompts=false, tools=true");
    expect(permissionsLine({})).toBe("Permissions: snippets=false, prompts=false, tools=false");
  });

  it("promises a check of a signature only when an organization key is set", () => {
    const signed = "Signature present — verified on load when an organization signing key is set.";
    const unsigned = "Unsigned toolkit (allowed in OSS builds).";
    const cases: [unknown, string][] = [
      ["-----BEGIN SSH SIGNATURE-----\nU1NIU0lH\n-----END SSH SIGNATURE-----\n", signed],
      ["x", signed],
      ["", unsigned],
      [null, unsigned],
      [undefined, unsigned],
    ];
    for (const [signature, line] of cases) expect(signatureLine({ signature }), String(signature)).toBe(line);
  });
});
