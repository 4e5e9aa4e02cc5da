// Texts with half a surrogate pair in the real till window: a server customer named "Nguy\ud800n"
// does not stop the first download (the login screen comes, the name is kept with U+FFFD), the
// carrier reads such a text from the page as U+FFFD, and a call of the page the host cannot read
// is answered with a code.
//   node surrogates.mjs <quillmere-pos> <output folder>
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { check, pairTill, post, removeScratch, same, screenshotX, startBundled, waitFor, withTill } from "./lib.mjs";

const [exe, outDir] = process.argv.slice(2);
if (!exe || !outDir) {
  console.error("usage: node surrogates.mjs <quillmere-pos> <output folder>");
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });

const fbdir = mkdtempSync(join(tmpdir(), "qpos-surrogates-fb-"));
const store = await startBundled("surrogates-store.ts");
try {
  await withTill(exe, "texts with half a surrogate pair", async (till) => {
    await till.waitEvent((e) => e.event === "shown" && e.window === "main", 60_000);
    await till.pageLoaded();
    await waitFor(till, "document.querySelector('input[name=code]')", "the pairing page");
    await pairTill(till, store);

    // The first download finishes: the login screen, with the cashier to pick.
    await waitFor(
      till,
      `[...document.querySelectorAll("button")].some((b) => b.innerText.includes(${JSON.stringify(store.cashier.name)}))`,
      "the login screen after the first download",
      { timeoutMs: 90_000 },
    );
    screenshotX(fbdir, join(outDir, "login-after-download.png"));
    const kept = await till.eval(post("db_query", { sql: "SELECT name FROM customers WHERE id = 'c-lone'", params: [] }));
    same(kept, { ok: [{ name: "Nguy\uFFFDn" }] }, "the customer is kept with U+FFFD");
    const done = await till.eval(
      post("db_query", { sql: "SELECT count(*) AS n FROM sync_state WHERE key = 'bootstrap_complete_at'", params: [] }),
    );
    same(done, { ok: [{ n: 1 }] }, "the first download is complete");

    // Straight through the carrier, past the page's own encoding: the host reads the half as U+FFFD.
    const raw = await till.eval(`
      const text = "Nguy" + String.fromCharCode(0xd800) + "n";
      return await window.__QUILLMERE_IPC__.post("db_query", { sql: "SELECT ?1 AS v", params: [text] });`);
    same(raw, [{ v: "Nguy\uFFFDn" }], "a lone surrogate sent as it is");

    // A call the host cannot read is the page's own data at fault: it comes back with a code.
    const deep = await till.eval(`
      try {
        await window.__QUILLMERE_IPC__.post("db_query", { sql: "SELECT ?1", params: [JSON.parse("[".repeat(200) + "]".repeat(200))] });
        return null;
      } catch (e) { return e; }`);
    check(deep?.code === "BRIDGE_UNREADABLE", `an unreadable call answered with a code: ${JSON.stringify(deep)}`);
    same((await till.eval(post("app_info"))).ok?.name, "Quillmere POS", "the host serves on");
  }, { screen: { width: 1280, height: 800, fbdir } });
} finally {
  await store.stop();
  removeScratch(fbdir);
}
