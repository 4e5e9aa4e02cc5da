// A test page built by Vite from a harness folder beside the test file, served to the browser from
// memory under /<name>/, so its styles and fonts load as the till's own do.
import { mkdtempSync, readFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import react from "@vitejs/plugin-react";
import { build } from "vite";

const types: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
};

export interface ViteHarness {
  /** Serves the built files to the page; call before going to `/<name>/index.html`. */
  route(page: Page): Promise<void>;
}

/** Builds `folder` (a URL next to the test file) once. */
export async function buildViteHarness(name: string, folder: URL): Promise<ViteHarness> {
  const outDir = mkdtempSync(join(tmpdir(), `qpos-${name}-`));
  await build({
    configFile: false,
    logLevel: "warn",
    root: fileURLToPath(folder),
    base: `/${name}/`,
    plugins: [react()],
    define: { "import.meta.env.QPOS_DEVELOPMENT_BUILD": "false" },
    build: { outDir, emptyOutDir: true },
  });
  return {
    async route(page) {
      await page.route(`**/${name}/**`, (route) => {
        const path = new URL(route.request().url()).pathname.slice(name.length + 2) || "index.html";
        const file = join(outDir, path.split("?")[0]!);
        return route.fulfill({
          body: readFileSync(file),
          contentType: types[extname(file)] ?? "application/octet-stream",
        });
      });
    },
  };
}
