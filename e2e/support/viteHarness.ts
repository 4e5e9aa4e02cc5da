// A test page built by Vite: the one harness page of e2e/support running the `main.tsx` of a harness folder
// beside the test file, served to the browser from memory under /<name>/ with the shell's content-security
// policy, so its styles, fonts and images load as the till's own do.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { fileURLToPath } from "node:url";
import type { Page } from "@playwright/test";
import react from "@vitejs/plugin-react";
import { build, type Plugin } from "vite";
import { contentTypes, pagePolicy } from "./serve";

const harnessPage = fileURLToPath(new URL("./harness-page", import.meta.url));

export interface ViteHarness {
  /** Serves the built files to the page; call before going to `url()`. */
  route(page: Page): Promise<void>;
  /** The page's address, with the query given. */
  url(query?: string): string;
  remove(): void;
}

/** The page's one script is the harness's own `main.tsx`. */
function harnessEntry(entry: string): Plugin {
  return {
    name: "harness-entry",
    enforce: "pre",
    resolveId: (id, importer) => (id === "./harness.tsx" && importer?.startsWith(harnessPage) ? entry : null),
  };
}

// A worker's builds go with it, also those of files that never remove their own.
const built = new Set<string>();
process.once("exit", () => built.forEach((dir) => rmSync(dir, { recursive: true, force: true })));

/** Builds the harness in `folder` (a URL next to the test file) once. */
export async function buildViteHarness(name: string, folder: URL): Promise<ViteHarness> {
  const outDir = mkdtempSync(join(tmpdir(), `qpos-${name}-`));
  built.add(outDir);
  await build({
    configFile: false,
    logLevel: "warn",
    root: harnessPage,
    base: `/${name}/`,
    plugins: [harnessEntry(fileURLToPath(new URL(`${folder.href.replace(/\/$/, "")}/main.tsx`))), react()],
    // A shipped build's settings: none of the build-time ones set.
    define: {
      "import.meta.env.QPOS_DEVELOPMENT_BUILD": "false",
      "import.meta.env.QPOS_SERVER_ORIGIN": '""',
      "import.meta.env.QPOS_STORE_DOMAIN": '""',
    },
    build: { outDir, emptyOutDir: true, assetsInlineLimit: 0, target: "es2022", reportCompressedSize: false },
  });
  return {
    async route(page) {
      await page.route(`**/${name}/**`, (route) => {
        const path = new URL(route.request().url()).pathname.slice(name.length + 2) || "index.html";
        const file = join(outDir, path);
        let body: Buffer;
        try {
          body = readFileSync(file);
        } catch {
          return route.fulfill({ status: 404 });
        }
        return route.fulfill({
          body,
          headers: {
            "Content-Type": contentTypes[extname(file)] ?? "application/octet-stream",
            "Content-Security-Policy": pagePolicy,
          },
        });
      });
    },
    url: (query = "") => `/${name}/index.html${query ? `?${query}` : ""}`,
    remove: () => {
      rmSync(outDir, { recursive: true, force: true });
      built.delete(outDir);
    },
  };
}
