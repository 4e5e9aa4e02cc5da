// Builds the update harness page once per file and serves it to a test's page.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import react from "@vitejs/plugin-react";
import type { Page } from "@playwright/test";
import { build } from "vite";
import { repoRoot } from "../support/headless";
import { contentTypes, pagePolicy } from "../support/serve";

const base = "/update-harness/";

export interface BuiltHarness {
  open(page: Page, language: "vi" | "en", view: string): Promise<void>;
  remove(): void;
}

export async function buildUpdateHarness(): Promise<BuiltHarness> {
  const outDir = mkdtempSync(join(tmpdir(), "qpos-update-harness-"));
  await build({
    configFile: false,
    root: join(repoRoot, "e2e/browser/update-harness"),
    base,
    logLevel: "warn",
    plugins: [react()],
    define: {
      "import.meta.env.QPOS_DEVELOPMENT_BUILD": "false",
      "import.meta.env.QPOS_SERVER_ORIGIN": '""',
      "import.meta.env.QPOS_STORE_DOMAIN": '""',
    },
    build: { outDir, emptyOutDir: true, assetsInlineLimit: 0, target: "es2022", reportCompressedSize: false },
  });
  return {
    async open(page, language, view) {
      await page.addInitScript((l) => localStorage.setItem("quillmere.pos.language", l), language);
      await page.route(`**${base}**`, (route) => {
        const file = join(outDir, new URL(route.request().url()).pathname.slice(base.length) || "index.html");
        try {
          route.fulfill({
            body: readFileSync(file),
            headers: {
              "Content-Type": contentTypes[extname(file)] ?? "application/octet-stream",
              "Content-Security-Policy": pagePolicy,
            },
          });
        } catch {
          route.fulfill({ status: 404 });
        }
      });
      await page.goto(`${base}index.html?view=${view}`);
      await page.waitForFunction(() => "updateHarness" in window, undefined, { timeout: 30_000 });
    },
    remove: () => rmSync(outDir, { recursive: true, force: true }),
  };
}
