// The labels of the Chromium label test laid out and drawn in the till's own web engine: the same
// table of cases and expectations (e2e/browser/labels-cases.ts), evaluated in the real window's
// page, and every barcode drawn read back by an independent decoder. The devices page's sample on
// the smallest shelf label preset is kept as a picture in the output folder.
//   node labels-engine.mjs <quillmere-pos> <output folder>
import { execFile } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { promisify } from "node:util";
import { bundleForPage, same, withTill } from "./lib.mjs";

const [exe, outDir] = process.argv.slice(2);
if (!exe || !outDir) {
  console.error("usage: node labels-engine.mjs <quillmere-pos> <output folder>");
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });
const run = promisify(execFile);
const harness = bundleForPage("e2e/browser/labels-harness.ts");

/** What the decoder reads in a PNG given as a data address, or "(nothing)". */
async function scan(png, file) {
  writeFileSync(file, Buffer.from(png.slice(png.indexOf(",") + 1), "base64"));
  try {
    return (await run("zbarimg", ["--quiet", "--raw", file], { encoding: "utf8" })).stdout.trim();
  } catch {
    return "(nothing)";
  }
}

await withTill(
  exe,
  "labels laid out and drawn in the till's engine keep their ink apart and their bars readable",
  async (till) => {
    await till.pageLoaded();
    await till.eval(`${harness}\nreturn true;`);
    // The whole table in one call: 168 labels, each element drawn alone.
    const result = await till.eval(
      `const h = window.labelsHarness; const r = h.drawLabelCases(); return { ...r, findings: h.labelCaseFindings(r) };`,
      "main",
      600_000,
    );
    same(result.faults, [], "every element stays on its label and apart from the others");
    same(result.findings, [], "each label tells the shopkeeper what it leaves out, and the sample keeps its bars");

    const sample = result.labels.find((label) => label.name === "SHELF 30x20 203 sample");
    writeFileSync(
      join(outDir, "shelf-30x20-203-sample.png"),
      Buffer.from(sample.png.slice(sample.png.indexOf(",") + 1), "base64"),
    );
    const unread = [];
    const drawn = result.labels.filter((label) => label.png);
    // A few decoders at a time: each is a process of its own.
    for (let i = 0; i < drawn.length; i += 4)
      await Promise.all(
        drawn.slice(i, i + 4).map(async (label, j) => {
          const scanned = await scan(label.png, join(outDir, `label-${i + j}.png`));
          if (scanned !== label.code) unread.push(`${label.name}: ${scanned}`);
        }),
      );
    same(unread, [], "every barcode drawn reads back as its code");
  },
);
