// The app scheme as the page in the real window fetches it: every built file byte for byte, the
// entry page for the root and for routes, content types and the security headers.
import assert from "node:assert/strict";
import { readFileSync, readdirSync, statSync } from "node:fs";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { launchProgram } from "./webdriver.mjs";

const distDir = process.env.HARBREK_UI_DIST;
if (distDir === undefined || !path.isAbsolute(distDir)) {
  throw new Error("HARBREK_UI_DIST must hold the absolute path of the built page (ctest sets it)");
}

const contentSecurityPolicy =
  "default-src 'self'; img-src 'self' asset: http://asset.localhost data:; " +
  "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; font-src 'self' https://fonts.gstatic.com; " +
  "script-src 'self'";

const contentTypes = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".json": "application/json",
  ".woff2": "font/woff2",
};

const contentTypeOf = (file) => contentTypes[path.extname(file)] ?? "application/octet-stream";

// The page's view of a response: status, headers, and the body in Base64.
function fetchInPage(session, urlPaths) {
  return session.run(async (urlPaths) => {
    const base64 = (bytes) => {
      let text = "";
      for (let start = 0; start < bytes.length; start += 0x8000) {
        text += String.fromCharCode(...bytes.subarray(start, start + 0x8000));
      }
      return btoa(text);
    };
    const responses = [];
    for (const urlPath of urlPaths) {
      const response = await fetch(urlPath);
      const body = base64(new Uint8Array(await response.arrayBuffer()));
      responses.push({ status: response.status, headers: Object.fromEntries(response.headers), body });
    }
    return responses;
  }, urlPaths);
}

describe("the app scheme", () => {
  let program;

  before(async () => {
    program = await launchProgram();
  });

  after(async () => {
    await program?.stop();
  });

  it("the window shows the entry page of the app's origin", async () => {
    assert.equal(await program.session.url(), "harbrek://localhost/index.html");
  });

  it("\"/\", \"/index.html\" and \"/settings\" answer with the entry page and its policy", async () => {
    const routes = ["/", "/index.html", "/settings"];
    const responses = await fetchInPage(program.session, routes);
    const entryPage = readFileSync(path.join(distDir, "index.html")).toString("base64");
    responses.forEach((response, index) => {
      assert.deepEqual(
        response,
        {
          status: 200,
          headers: {
            "content-security-policy": contentSecurityPolicy,
            "content-type": "text/html",
            "x-content-type-options": "nosniff",
          },
          body: entryPage,
        },
        routes[index],
      );
    });
  });

  it("every file of the built page arrives byte for byte with its content type", async () => {
    const files = readdirSync(distDir, { recursive: true }).filter((file) =>
      statSync(path.join(distDir, file)).isFile(),
    );
    assert.ok(files.some((file) => file.endsWith(".js")) && files.includes("index.html"), `not a built page: ${files}`);
    const urlPaths = files.map((file) => "/" + file.split(path.sep).map(encodeURIComponent).join("/"));
    const responses = await fetchInPage(program.session, urlPaths);
    files.forEach((file, index) => {
      const type = contentTypeOf(file);
      const headers = { "content-type": type, "x-content-type-options": "nosniff" };
      if (type === "text/html") headers["content-security-policy"] = contentSecurityPolicy;
      assert.deepEqual(
        responses[index],
        { status: 200, headers, body: readFileSync(path.join(distDir, file)).toString("base64") },
        file,
      );
    });
  });
});
