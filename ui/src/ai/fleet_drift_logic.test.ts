// Fleet drift: which hosts can be ticked and how many, the reference leaving the targets, the group
// filter, and the report's sections and counting lines as rendered.
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import type { FleetDriftKind, FleetDriftReport, FleetHostDrift, Host, PlanCard, SessionInfo } from "../bridge";
import {
  MAX_FLEET_TARGETS,
  connectedHostIds,
  initialReference,
  targetCandidates,
  toggledTargets,
  withReference,
} from "./fleet_drift_logic";
import { savedHost } from "../test/saved_host";
import { DriftReport, TargetList } from "./fleet_drift_views";

const host = (id: string, groupId: string | null = null): Host => savedHost({ id, label: `host ${id}`, groupId });

const session = (hostId: string, status: SessionInfo["status"]): SessionInfo => ({
  id: `s-${hostId}`,
  hostId,
  hostLabel: `host ${hostId}`,
  address: "127.0.0.1",
  port: 22,
  status,
  startedAt: 0,
});

// Each rendered row: its label, state text, and whether its box is ticked and disabled.
function targetRows(kind: FleetDriftKind, { targets = [] as string[], busy = false } = {}) {
  const html = renderToStaticMarkup(
    createElement(TargetList, {
      hosts: [host("b"), host("c")],
      kind,
      connected: new Set(["b"]),
      targets,
      busy,
      onToggle: () => {},
    }),
  );
  return [...html.matchAll(/<li>(.*?)<\/li>/g)].map(([, row]) => ({
    label: /target-label">([^<]*)</.exec(row)?.[1],
    state: /target-state">([^<]*)</.exec(row)?.[1],
    ticked: /<input[^>]* checked=""/.test(row),
    disabled: /<input[^>]* disabled=""/.test(row),
  }));
}

describe("fleet drift targets", () => {
  it("a host without a connected session is offered only in the deployment category, as cached data", () => {
    const cases: { kind: FleetDriftKind; c: { state: string; disabled: boolean } }[] = [
      { kind: "system", c: { state: "connect first", disabled: true } },
      { kind: "services", c: { state: "connect first", disabled: true } },
      { kind: "packages", c: { state: "connect first", disabled: true } },
      { kind: "config", c: { state: "connect first", disabled: true } },
      { kind: "deployment", c: { state: "cached data", disabled: false } },
    ];
    for (const { kind, c } of cases) {
      expect(targetRows(kind), kind).toEqual([
        { label: "host b", state: "connected", ticked: false, disabled: false },
        { label: "host c", ...c, ticked: false },
      ]);
    }
  });

  it("every box is disabled while a call is in flight, and a ticked host shows ticked", () => {
    expect(targetRows("deployment", { targets: ["c"], busy: true })).toEqual([
      { label: "host b", state: "connected", ticked: false, disabled: true },
      { label: "host c", state: "cached data", ticked: true, disabled: true },
    ]);
  });

  it("keeps the first 11 ticked hosts: a twelfth does not stay ticked, and unticking frees a place", () => {
    const ids = Array.from({ length: 12 }, (_, index) => `h${index + 1}`);
    const ticked = ids.reduce<string[]>((targets, id) => toggledTargets(targets, id, true), []);
    expect(MAX_FLEET_TARGETS).toBe(11);
    expect(ticked).toEqual(ids.slice(0, 11));
    // Ticking a host again neither repeats it nor reorders the list.
    expect(toggledTargets(ticked, "h3", true)).toEqual(ticked);
    const freed = toggledTargets(ticked, "h3", false);
    expect(freed).toHaveLength(10);
    expect(toggledTargets(freed, "h12", true)).toEqual([...freed, "h12"]);
  });

  it("a host chosen as the reference leaves the targets and the list; the group filter narrows the list", () => {
    expect(withReference(["a", "b", "c"], "b")).toEqual(["a", "c"]);
    const hosts = [host("a", "g1"), host("b", "g1"), host("c", "g2"), host("d")];
    const ids = (list: Host[]) => list.map((entry) => entry.id);
    expect(ids(targetCandidates(hosts, "a", null))).toEqual(["b", "c", "d"]);
    expect(ids(targetCandidates(hosts, "a", "g1"))).toEqual(["b"]);
    expect(ids(targetCandidates(hosts, "c", "g2"))).toEqual([]);
  });

  it("the reference starts as the active host when it is saved, else the first saved host", () => {
    const hosts = [host("a"), host("b")];
    expect(initialReference(hosts, "b")).toBe("b");
    expect(initialReference(hosts, "local-only")).toBe("a");
    expect(initialReference(hosts, null)).toBe("a");
    expect(initialReference([], "b")).toBeNull();
  });

  it("only connected sessions count as connected hosts", () => {
    const sessions = [session("a", "connected"), session("b", "connecting"), session("c", "disconnected"), session("b", "connected")];
    expect([...connectedHostIds(sessions)].sort()).toEqual(["a", "b"]);
  });
});

const drift = (overrides: Partial<FleetHostDrift>): FleetHostDrift => ({
  hostId: "h",
  label: "h",
  status: "aligned",
  factCount: 5,
  driftCount: 0,
  omittedCount: 0,
  items: [],
  error: null,
  ...overrides,
});

const report = (hosts: FleetHostDrift[], remediationPlans: PlanCard[] = []): FleetDriftReport => ({
  driftId: "d1",
  kind: "services",
  reference: { hostId: "ref", label: "web-1", connected: true },
  hosts,
  driftedHostCount: hosts.filter((entry) => entry.status === "drifted").length,
  generatedAt: 0,
  remediationPlans,
});

const renderReport = (value: FleetDriftReport) => renderToStaticMarkup(createElement(DriftReport, { report: value, onAddPlans: () => {} }));

// Each host's section: whether it starts open and its text.
const sections = (html: string) =>
  [...html.matchAll(/<details([^>]*)>(.*?)<\/details>/g)].map(([, attributes, body]) => ({
    open: / open=""/.test(attributes),
    text: body.replace(/<[^>]+>/g, "|").replace(/\|+/g, "|"),
  }));

describe("fleet drift report", () => {
  it("an aligned host's section starts closed and says all facts match; a drifted one starts open with its items", () => {
    const html = renderReport(
      report([
        drift({ hostId: "a", label: "web-2" }),
        drift({
          hostId: "b",
          label: "web-3",
          status: "drifted",
          driftCount: 243,
          omittedCount: 3,
          items: [{ key: "service.nginx.service", classification: "missing", baseline: "enabled", actual: null }],
        }),
        drift({ hostId: "c", label: "web-4", status: "failed", error: "Read-only drift probe failed: denied" }),
      ]),
    );
    expect(html).toContain("1 of 3 host(s) drifted");
    expect(html).toContain("Reference baseline: web-1");
    expect(sections(html)).toEqual([
      { open: false, text: "|web-2|aligned|0 difference(s)|All collected facts match the reference.|" },
      {
        open: true,
        text: "|web-3|drifted|243 difference(s)|service.nginx.service|missing|baseline: enabled|actual: —|3 additional differences omitted.|",
      },
      { open: true, text: "|web-4|failed|0 difference(s)|Read-only drift probe failed: denied|" },
    ]);
  });

  it("remediation cards are counted with their approval note and button; without cards none of it shows", () => {
    const cards = [{ id: "p1" }, { id: "p2" }] as PlanCard[];
    const withCards = renderReport(report([drift({ status: "drifted", driftCount: 2 })], cards));
    expect(withCards).toContain("2 reversible remediation plan(s)");
    expect(withCards).toContain("Each command still requires its own Plan Card approval.");
    expect(withCards).toContain(">Add to Plan Cards</button>");
    const without = renderReport(report([drift({})]));
    expect(without).not.toContain("remediation plan(s)");
    expect(without).not.toContain("Add to Plan Cards");
  });
});
