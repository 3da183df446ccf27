// Build of the embedded page: React, output in dist/ with hashed asset names; unit tests run in Node.
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";
import { xtermPatches } from "./xterm_patches.ts";

export default defineConfig({
  plugins: [react(), xtermPatches()],
  // The desktop shell serves the page from the root of its own scheme.
  base: "/",
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // Every asset is served as a file: inline data URLs would slip past the asset table.
    assetsInlineLimit: 0,
  },
  test: {
    include: ["src/**/*.test.ts", "*.test.ts"],
    environment: "node",
    // Worker threads that keep their loaded modules from one test file to the next: a run takes a
    // sixth of the time it takes with a fresh process per file, most of which went on loading the
    // same modules again. A file therefore must not count on a module state that another file
    // left: the suite passes in any file order (npx vitest run --sequence.shuffle.files).
    pool: "threads",
    isolate: false,
  },
});
