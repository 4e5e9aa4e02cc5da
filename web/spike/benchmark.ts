// Developer search benchmark: empties the catalogue, fills it with generated
// products and times the lookups the sale screen and the stock pages use.
import {
  catalogProductUpsertStatements,
  dbInfo,
  findCatalogProductByBarcode,
  generateProducts,
  searchCatalogProducts,
  type CatalogProduct,
  type Db,
  type DbInfo,
  type Row,
  type Statement,
} from "../data";
import { countUnacknowledged, readSyncState, syncKeys } from "../sync";

export const BENCHMARK_SEED = 20261006;
export const DEFAULT_PRODUCT_COUNT = 100_000;
export const MIN_PRODUCT_COUNT = 1000;
export const PRODUCT_COUNT_STEP = 1000;

export const BENCHMARK_REFUSAL =
  "refusing to run the benchmark on a paired machine or one with unsynced events: it empties the catalog";

const BATCH_PRODUCTS = 500;
const SAMPLE_EVERY = 997;
const MAX_SAMPLES = 200;
const BARCODE_RUNS = 300;
const TEXT_RUNS = 120;
const RANKED_RUNS = 60;

/** Already folded, so the timings measure the lookups and not the folding. */
export const BENCHMARK_QUERIES: readonly string[] = [
  "sua tuoi",
  "sua chua vinamilk",
  "banh",
  "banh quy kinh do",
  "nuoc mam",
  "nuoc ngot 330ml",
  "mi goi hao hao",
  "ca phe",
  "dau an tuong an",
  "tra xanh",
  "kem danh rang",
  "bot giat omo",
];

export interface Timing {
  runs: number;
  p50: number;
  p95: number;
  max: number;
}

export interface BenchmarkReport {
  products: number;
  writeMs: number;
  productsPerSecond: number;
  barcodeHit: Timing;
  barcodeMiss: Timing;
  like: Timing;
  prefix: Timing;
  rankedPrefix: Timing;
  checkpoint: Row | null;
  info: DbInfo;
}

export interface BenchmarkOptions {
  /** Products written so far, after each transaction. */
  onProgress?: (written: number, total: number) => void;
}

/** The benchmark's products: the same list for the same count on every machine. */
export function benchmarkCatalog(count: number): CatalogProduct[] {
  return generateProducts(count, BENCHMARK_SEED).catalog;
}

const round2 = (ms: number) => Math.round(ms * 100) / 100;

/** p50, p95 and the maximum of the samples (nearest rank), in ms rounded to 0.01. */
export function summarize(samples: readonly number[]): Timing {
  if (samples.length === 0) throw new Error("no samples to summarize");
  const sorted = [...samples].sort((a, b) => a - b);
  const rank = (p: number) => sorted[Math.max(0, Math.ceil(p * sorted.length) - 1)]!;
  return { runs: sorted.length, p50: round2(rank(0.5)), p95: round2(rank(0.95)), max: round2(sorted.at(-1)!) };
}

async function time(runs: number, step: (run: number) => Promise<unknown>): Promise<Timing> {
  const samples: number[] = [];
  for (let run = 0; run < runs; run++) {
    const start = performance.now();
    await step(run);
    samples.push(performance.now() - start);
  }
  return summarize(samples);
}

/** Throws the refusal when emptying the catalogue could cost a paired till its data. */
export async function assertBenchmarkAllowed(db: Db): Promise<void> {
  const deviceId = await readSyncState(db, syncKeys.deviceId);
  if (deviceId !== null || (await countUnacknowledged(db)) > 0) throw new Error(BENCHMARK_REFUSAL);
}

export function checkProductCount(count: number): void {
  if (!Number.isSafeInteger(count) || count < MIN_PRODUCT_COUNT) {
    throw new Error(`the product count must be a whole number of at least ${MIN_PRODUCT_COUNT}, got ${count}`);
  }
}

// SQLite's answer to the checkpoint: busy, log and checkpointed frames.
async function checkpoint(db: Db): Promise<Row | null> {
  const rows = await db.query("PRAGMA wal_checkpoint(TRUNCATE)");
  return rows[0] ?? null;
}

export async function runSearchBenchmark(
  db: Db,
  count: number = DEFAULT_PRODUCT_COUNT,
  options: BenchmarkOptions = {},
): Promise<BenchmarkReport> {
  checkProductCount(count);
  await assertBenchmarkAllowed(db);
  const products = benchmarkCatalog(count);
  await db.transaction([
    { sql: "DELETE FROM product_barcodes" },
    { sql: "DELETE FROM product_units" },
    { sql: "DELETE FROM products" },
  ]);

  const writeStart = performance.now();
  for (let at = 0; at < count; at += BATCH_PRODUCTS) {
    const batch: Statement[] = products
      .slice(at, at + BATCH_PRODUCTS)
      .flatMap((p) => catalogProductUpsertStatements(p, { fresh: true }));
    await db.transaction(batch);
    options.onProgress?.(Math.min(at + BATCH_PRODUCTS, count), count);
  }
  const writeMs = performance.now() - writeStart;

  const hits: string[] = [];
  for (let i = 0; i < count && hits.length < MAX_SAMPLES; i += SAMPLE_EVERY)
    hits.push(products[i]!.barcodes![0]!.barcode);
  // Same shape, but the generator never makes a code starting 093.
  const misses = hits.map((code) => `0${code.slice(1)}`);
  const query = (run: number) => BENCHMARK_QUERIES[run % BENCHMARK_QUERIES.length]!;

  const report: Omit<BenchmarkReport, "checkpoint" | "info"> = {
    products: count,
    writeMs: round2(writeMs),
    productsPerSecond: Math.round(count / (writeMs / 1000)),
    barcodeHit: await time(BARCODE_RUNS, (run) => findCatalogProductByBarcode(db, hits[run % hits.length]!)),
    barcodeMiss: await time(BARCODE_RUNS, (run) => findCatalogProductByBarcode(db, misses[run % misses.length]!)),
    like: await time(TEXT_RUNS, (run) => searchCatalogProducts(db, query(run), { strategy: "like" })),
    prefix: await time(TEXT_RUNS, (run) => searchCatalogProducts(db, query(run), { strategy: "prefix" })),
    rankedPrefix: await time(RANKED_RUNS, (run) =>
      searchCatalogProducts(db, query(run), { strategy: "prefix", ranked: true }),
    ),
  };
  return { ...report, checkpoint: await checkpoint(db), info: await dbInfo() };
}
