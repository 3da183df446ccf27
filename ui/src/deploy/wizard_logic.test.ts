// The deploy wizard's rules: the Nginx route and address, excludes, the small-VPS rule, defaults
// and the profile input the form saves as.
import { describe, expect, it } from "vitest";
import type { DeployRecipe } from "../bridge";
import {
  type DeployForm,
  type WizardHost,
  applyRecipe,
  atomicTargetPath,
  buildSectionStartsExpanded,
  changeHost,
  derivedRoute,
  emptyForm,
  excludesFromText,
  missingRequiredError,
  newProfileForm,
  publicAddress,
  selectRelease,
  setNginxEnabled,
  snippetCommand,
  snippetDescription,
  toProfileInput,
} from "./wizard_logic";

const web: WizardHost = { id: "h-web", label: "web", username: "deploy", address: "127.0.0.1", tags: [] };
const tiny: WizardHost = { id: "h-tiny", label: "tiny", username: "root", address: "10.0.0.9", tags: ["prod", "small-vps"] };
const hosts = [web, tiny];

const recipe: DeployRecipe = {
  id: "node-server",
  name: "Node server",
  summary: "Builds on the server",
  environment: "staging",
  syncStrategy: "rsync",
  releaseStrategy: "atomic",
  buildLocal: false,
  buildCommand: null,
  artifactPath: null,
  remoteBuildCommand: "npm ci --omit=dev",
  restartCommand: "sudo systemctl restart api",
  excludePatterns: ["node_modules/"],
};

function form(fields: Partial<DeployForm>): DeployForm {
  return { ...emptyForm(), ...fields };
}

describe("Nginx route and public address", () => {
  const cases: [string, string][] = [
    ["/srv/My App/", "/My-App/"],
    ["/", "/site/"],
    ["", "/site/"],
    ["  /var/www/app//  ", "/app/"],
    ["/srv/shop.example.com", "/shop-example-com/"],
    ["/srv/a  +b_c-d", "/a-b_c-d/"],
    ["/srv/café", "/caf-/"],
  ];
  for (const [remote, route] of cases) {
    it(`${JSON.stringify(remote)} → ${route}`, () => expect(derivedRoute(remote)).toBe(route));
  }

  it("turns the route on with the host's address and the derived route, keeping typed values", () => {
    const on = setNginxEnabled(form({ remotePath: "/srv/My App/", releaseStrategy: "atomic" }), true, web);
    expect(on).toMatchObject({ nginxEnabled: true, nginxServerName: "127.0.0.1", nginxRoute: "/My-App/" });
    expect(publicAddress(on, web)).toBe("http://127.0.0.1/My-App/");
    const typed = setNginxEnabled(form({ nginxServerName: "example.com", nginxRoute: "/shop/" }), true, web);
    expect(publicAddress(typed, web)).toBe("http://example.com/shop/");
    expect(setNginxEnabled(typed, false, web)).toMatchObject({ nginxEnabled: false, nginxServerName: "example.com", nginxRoute: "/shop/" });
    expect(publicAddress(form({ remotePath: "/" }), undefined)).toBe("http://your-server/site/");
  });

  it("turns the route off when Direct is chosen", () => {
    const on = setNginxEnabled(selectRelease(form({ remotePath: "/srv/app" }), "atomic"), true, web);
    const direct = selectRelease(on, "direct");
    expect(direct.nginxEnabled).toBe(false);
    expect(selectRelease(direct, "atomic").nginxEnabled).toBe(false);
  });

  it("names the atomic target without trailing slashes", () => {
    expect(atomicTargetPath("/srv/My App/")).toBe("/srv/My App/current");
    expect(atomicTargetPath("")).toBe("/remote/path/current");
    expect(atomicTargetPath("/")).toBe("/current");
  });
});

describe("small-VPS rule", () => {
  it("builds locally on a small VPS from the start, keeping the section collapsed", () => {
    expect(newProfileForm(hosts, "h-tiny")).toMatchObject({ hostId: "h-tiny", buildLocal: true, buildCommand: "npm run build" });
    expect(newProfileForm(hosts, null)).toMatchObject({ hostId: "h-web", buildLocal: false, buildCommand: null });
    expect(newProfileForm([], null).hostId).toBe("");
  });

  it("expands the section when a host change adjusts the build", () => {
    const moved = changeHost(newProfileForm(hosts, "h-web"), "h-tiny", hosts);
    expect(moved.expand).toBe(true);
    expect(moved.form).toMatchObject({ hostId: "h-tiny", buildLocal: true, buildCommand: "npm run build" });
    expect(changeHost(moved.form, "h-tiny", hosts).expand).toBe(false);
    expect(changeHost(moved.form, "h-web", hosts)).toMatchObject({ expand: false, form: { buildLocal: true } });
  });

  it("fills an empty Nginx server name with the new host's address", () => {
    const moved = changeHost(form({ hostId: "h-web", nginxEnabled: true }), "h-tiny", hosts);
    expect(moved.form.nginxServerName).toBe("10.0.0.9");
    expect(changeHost(form({ nginxEnabled: true, nginxServerName: "a.example" }), "h-tiny", hosts).form.nginxServerName).toBe("a.example");
  });

  it("keeps the small-VPS build over a recipe's, and the recipe's other settings", () => {
    const chosen = applyRecipe(newProfileForm(hosts, "h-tiny"), recipe, tiny);
    expect(chosen).toMatchObject({
      buildLocal: true,
      buildCommand: "npm run build",
      environment: "staging",
      syncStrategy: "rsync",
      releaseStrategy: "atomic",
      restartCommand: "sudo systemctl restart api",
      excludePatterns: ["node_modules/"],
    });
    expect(chosen.excludePatterns).not.toBe(recipe.excludePatterns);
    expect(applyRecipe(form({ hostId: "h-web" }), recipe, web)).toMatchObject({ buildLocal: false, buildCommand: null });
  });
});

describe("the input the form saves as", () => {
  it("trims, defaults the branch and drops blank excludes", () => {
    const input = toProfileInput(
      form({
        name: " api-prod ",
        hostId: "h-web",
        localPath: " /home/me/api ",
        remotePath: " /srv/api/ ",
        branch: "   ",
        excludePatterns: excludesFromText("node_modules/\r\n\n  .git/  "),
        buildCommand: "  ",
        restartCommand: " sudo systemctl restart api ",
        nginxServerName: "",
      }),
    );
    expect(input).toMatchObject({
      name: "api-prod",
      localPath: "/home/me/api",
      remotePath: "/srv/api/",
      branch: "main",
      excludePatterns: ["node_modules/", ".git/"],
      buildCommand: null,
      restartCommand: "sudo systemctl restart api",
      nginxServerName: null,
    });
    expect(Object.keys(input)).toHaveLength(20);
  });

  it("saves git push as a direct release without the Nginx route", () => {
    const atomic = setNginxEnabled(form({ releaseStrategy: "atomic", remotePath: "/srv/app" }), true, web);
    expect(toProfileInput(atomic)).toMatchObject({ releaseStrategy: "atomic", nginxEnabled: true });
    expect(toProfileInput({ ...atomic, syncStrategy: "git_push" })).toMatchObject({ releaseStrategy: "direct", nginxEnabled: false });
    expect(toProfileInput({ ...atomic, releaseStrategy: "direct" })).toMatchObject({ nginxEnabled: false });
  });

  it("refuses whitespace-only required fields after trimming", () => {
    const complete = form({ name: "api", hostId: "h-web", localPath: "/a", remotePath: "/b" });
    expect(missingRequiredError(toProfileInput(complete))).toBeNull();
    for (const field of ["name", "localPath", "remotePath"] as const) {
      expect(missingRequiredError(toProfileInput({ ...complete, [field]: "   " }))).toBe("Name, host, local path, and remote path are required.");
    }
    expect(missingRequiredError(toProfileInput({ ...complete, hostId: "" }))).not.toBeNull();
  });
});

describe("edited profile", () => {
  const cases: [string, Partial<DeployForm>, boolean][] = [
    ["nothing set", {}, false],
    ["blank excludes only", { excludePatterns: ["", "  "] }, false],
    ["branch develop", { branch: "develop" }, true],
    ["a restart command", { restartCommand: "systemctl restart api" }, true],
    ["build locally", { buildLocal: true }, true],
    ["a health check", { healthCheckUrl: "http://127.0.0.1/health" }, true],
    ["an exclude", { excludePatterns: ["dist/"] }, true],
  ];
  for (const [name, fields, expanded] of cases) {
    it(`${name}: build section ${expanded ? "expanded" : "collapsed"}`, () => expect(buildSectionStartsExpanded(form(fields))).toBe(expanded));
  }
});

describe("snippet", () => {
  it("joins the present commands under their headings", () => {
    const both = form({ buildCommand: "npm run build", restartCommand: "sudo systemctl restart api" });
    expect(snippetCommand(both)).toBe("# local build\nnpm run build\n# remote restart\nsudo systemctl restart api");
    expect(snippetCommand(form({ restartCommand: "sudo systemctl restart api" }))).toBe("# remote restart\nsudo systemctl restart api");
    expect(snippetDescription("api-prod")).toBe('Generated from deploy profile "api-prod".');
    expect(snippetDescription("")).toBe('Generated from deploy profile "(unnamed)".');
  });
});
