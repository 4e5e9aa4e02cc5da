import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { build } from "vite";
import { afterAll, describe, expect, it } from "vitest";
import { repoRoot } from "../../e2e/support/headless";

const outRoot = mkdtempSync(join(tmpdir(), "qpos-spike-bundle-"));
afterAll(() => rmSync(outRoot, { recursive: true, force: true }));

// The whole built page as one text, after a build with the variable as the native build passes it.
async function builtPage(development: "0" | "1"): Promise<string> {
  const outDir = join(outRoot, development);
  const saved = process.env.QPOS_DEVELOPMENT_BUILD;
  process.env.QPOS_DEVELOPMENT_BUILD = development;
  try {
    await build({ configFile: join(repoRoot, "vite.config.ts"), logLevel: "silent", build: { outDir } });
  } finally {
    if (saved === undefined) delete process.env.QPOS_DEVELOPMENT_BUILD;
    else process.env.QPOS_DEVELOPMENT_BUILD = saved;
  }
  const files = readdirSync(outDir, { recursive: true, withFileTypes: true }).filter(
    (f) => f.isFile() && /\.(js|css|html)$/.test(f.name),
  );
  return files.map((f) => readFileSync(join(f.parentPath, f.name), "utf8")).join("\n");
}

const devOnly = ["POS-SPIKE", "migration_probe", "__spike", "POS-SPIKE-PRINT", "POS-SPIKE-DEVICES", "$2b$12$e1gLnj"];

describe("the developer pages in the built bundle", () => {
  it("is left out of a shipped build and present in a development build", { timeout: 180_000 }, async () => {
    const shipped = await builtPage("0");
    expect(shipped).toContain("quillmere");
    expect(devOnly.filter((text) => shipped.includes(text))).toEqual([]);
    const development = await builtPage("1");
    expect(devOnly.filter((text) => !development.includes(text))).toEqual([]);
  });
});
