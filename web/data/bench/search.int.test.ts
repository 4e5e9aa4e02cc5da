// Search benchmark: 100,000 store and catalogue products behind the real bridge and headless host.
// Runs only when QPOS_BENCH is set (scripts/bench.d/search.sh); the figures go to standard output.
import { performance } from "node:perf_hooks";
import { describe, it } from "vitest";
import { HeadlessHost, installNodeBridge } from "../../../e2e/support/headless";
import { dbClient, type Statement } from "../client";
import { runMigrations } from "../migrate";
import { catalogProductUpsertStatements, storeProductUpsertStatements } from "../products";
import { migrations } from "../schema/migrations";
import { prefixMatchQuery, searchTokens } from "../fold";
import { findStoreProductByBarcode, searchStoreProducts } from "../search";
import { generateProducts } from "./catalog";

const COUNT = Number(process.env.QPOS_BENCH_PRODUCTS ?? 100_000);
const RUNS = Number(process.env.QPOS_BENCH_RUNS ?? 200);

const print = (line: string) => process.stdout.write(`${line}\n`);

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]!;
}

function report(label: string, times: number[]): void {
  const sorted = [...times].sort((a, b) => a - b);
  const f = (v: number) => v.toFixed(2).padStart(7);
  print(`${label.padEnd(60)} p50 ${f(percentile(sorted, 50))} ms   p95 ${f(percentile(sorted, 95))} ms`);
}

async function timed(
  label: string,
  inputs: readonly string[],
  run: (input: string) => Promise<unknown>,
  before?: () => Promise<unknown>,
) {
  for (const input of inputs) await run(input);
  const times: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const input = inputs[i % inputs.length]!;
    if (before) await before();
    const start = performance.now();
    await run(input);
    times.push(performance.now() - start);
  }
  report(label, times);
}

// Writing one product's search text again changes the full-text index, as a pull of a product whose price
// changed does.
const touchIndex = () =>
  dbClient.query("UPDATE store_products SET search_text = search_text WHERE n = (SELECT min(n) FROM store_products)");

// A pull of one product whose name changed: one word for another (the index's totals stay), or one word more.
let renames = 0;
const renameOne = () =>
  dbClient.query(
    "UPDATE store_products SET search_text = ? || substr(search_text, instr(search_text, ' ')) " +
      "WHERE n = (SELECT min(n) FROM store_products) + ?",
    [["sua", "banh", "keo"][renames % 3]!, renames++ % 50],
  );
let longer = 0;
const lengthenOne = () =>
  dbClient.query(
    "UPDATE store_products SET search_text = search_text || ' x' WHERE n = (SELECT min(n) FROM store_products) + ?",
    [100 + (longer++ % 50)],
  );

// A pulled page of renamed products, some names longer, some shorter, some one word for another. Each
// query is asked again after ten pulls, so its kept ranking meets 50 renamed rows: the cashier's first
// key after a pull of 50.
const PULL_NAMES = ["sua tuoi", "banh quy bo vi dau", "keo", "nuoc mam ca com", "tra xanh", "ca phe sua da hop 10 goi"];
let pulls = 0;
const pullRenames = () =>
  dbClient
    .transaction(
      Array.from({ length: 5 }, (_, k) => ({
        sql: "UPDATE store_products SET search_text = ? WHERE n = (SELECT min(n) FROM store_products) + ?",
        params: [PULL_NAMES[(pulls + k) % PULL_NAMES.length]!, 1_000 + ((pulls * 5 + k) % 5_000) * 17],
      })),
    )
    .then(() => pulls++);

// The ranked query alone, with nothing remembered: what every search cost before the ranked window was kept.
const plainRanked = (text: string) =>
  dbClient.query(
    "SELECT sp.n FROM (SELECT rowid AS n, rank AS r FROM store_products_fts WHERE store_products_fts MATCH ? " +
      "ORDER BY rank, rowid LIMIT 40) f JOIN store_products sp ON sp.n = f.n WHERE sp.is_active = 1 ORDER BY f.r, f.n LIMIT 20",
    [prefixMatchQuery(searchTokens(text))],
  );

async function withHost<T>(body: () => Promise<T>): Promise<T> {
  const host = HeadlessHost.start();
  const remove = installNodeBridge(host);
  try {
    return await body();
  } finally {
    remove();
    await host.stop();
  }
}

async function main(): Promise<void> {
  const migrationTimes: number[] = [];
  for (let i = 0; i < 5; i++) {
    await withHost(async () => {
      const start = performance.now();
      await runMigrations(dbClient, migrations);
      migrationTimes.push(performance.now() - start);
    });
  }
  report("migrate a fresh database to 23", migrationTimes);

  await withHost(async () => {
    await runMigrations(dbClient, migrations);
    const { store, catalog, storeCodes } = generateProducts(COUNT);
    const start = performance.now();
    for (let i = 0; i < COUNT; i += 500) {
      const batch: Statement[] = [];
      for (let k = i; k < Math.min(COUNT, i + 500); k++) {
        batch.push(...catalogProductUpsertStatements(catalog[k]!, { fresh: true }));
        batch.push(...storeProductUpsertStatements(store[k]!));
      }
      await dbClient.transaction(batch);
    }
    const seconds = (performance.now() - start) / 1000;
    print(`wrote ${COUNT} store and ${COUNT} catalogue products in ${seconds.toFixed(1)} s`);

    const search = (text: string) => searchStoreProducts(dbClient, text);
    const queries: [string, string[]][] = [
      ["1-character prefix", ["s", "b", "n", "c", "t", "d", "k", "m", "g", "x"]],
      ["2-character prefix", ["su", "ba", "nu", "ca", "tr", "da", "ke", "mi", "gi", "xa"]],
      ["one word", ["sua", "banh", "nuoc", "keo", "tra", "dau", "vinamilk", "gao", "xuc", "bia"]],
      [
        "two words",
        [
          "sua tuoi",
          "banh quy",
          "nuoc mam",
          "keo deo",
          "tra xanh",
          "dau an",
          "mi goi",
          "ca phe",
          "bot ngot",
          "sua tam",
        ],
      ],
    ];
    // Asked again while the catalogue is unchanged (the cashier's usual case), then each after a catalogue change.
    for (const [label, inputs] of queries) await timed(`plain ranked query, ${label}`, inputs, plainRanked);
    for (const [label, inputs] of queries) await timed(`search, ${label}`, inputs, search);
    for (const [label, inputs] of queries) await timed(`search after a change, ${label}`, inputs, search, touchIndex);
    for (const [label, inputs] of queries) await timed(`search after a rename, ${label}`, inputs, search, renameOne);
    for (const [label, inputs] of queries)
      await timed(`search after a longer name, ${label}`, inputs, search, lengthenOne);
    for (const [label, inputs] of queries)
      await timed(`search after a pull of renamed products, ${label}`, inputs, search, pullRenames);
    const codes = storeCodes.filter((_, i) => i % 997 === 0).slice(0, 200);
    await timed("barcode lookup", codes, (code) => findStoreProductByBarcode(dbClient, code));
  });
}

describe.runIf(process.env.QPOS_BENCH)("search benchmark", () => {
  it("prints the figures", main, 30 * 60_000);
});
