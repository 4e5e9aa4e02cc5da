import { describe, expect, it } from "vitest";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import {
  catalogProductUpsertStatements,
  dbClient,
  findCatalogProductByBarcode,
  latestSchemaVersion,
  migrations,
  runMigrations,
} from "../data";
import { raiseNextDeviceSeqStatement, syncStateStatement } from "../sync";
import { BENCHMARK_REFUSAL, benchmarkCatalog, runSearchBenchmark } from "./benchmark";
import { enqueueProbe, migrateProbe } from "./probes";

const q = (sql: string) => dbClient.query(sql);
const productIds = async () => (await q("SELECT id FROM products ORDER BY n")).map((r) => r["id"]);
const leftover = () =>
  dbClient.transaction(
    catalogProductUpsertStatements({
      id: "left-over",
      name: "Sữa chua",
      status: "VERIFIED",
      units: [{ id: "left-over-u", name: "hộp", conversion_to_base: "1", is_base: true }],
      barcodes: [{ barcode: "8930000000000", product_unit_id: "left-over-u" }],
    }),
  );

describe("a benchmark run on an unpaired till", () => {
  withMigratedHost();

  it("replaces the catalogue with the generated products and reports every figure", async () => {
    await leftover();
    const progress: number[] = [];
    const report = await runSearchBenchmark(dbClient, 1000, { onProgress: (written) => progress.push(written) });

    expect(progress).toEqual([500, 1000]);
    const generated = benchmarkCatalog(1000);
    expect(await productIds()).toEqual(generated.map((p) => p.id));
    const [counts] = await q(
      "SELECT (SELECT count(*) FROM product_barcodes) AS codes, (SELECT count(*) FROM product_units) AS units",
    );
    expect(counts).toEqual({
      codes: generated.reduce((n, p) => n + p.barcodes!.length, 0),
      units: generated.reduce((n, p) => n + p.units!.length, 0),
    });
    const sample = generated[997]!;
    expect((await findCatalogProductByBarcode(dbClient, sample.barcodes![0]!.barcode))?.product.id).toBe(sample.id);

    expect(report.products).toBe(1000);
    expect(report.writeMs).toBeGreaterThan(0);
    expect(report.productsPerSecond).toBeGreaterThan(0);
    const timings = [report.barcodeHit, report.barcodeMiss, report.like, report.prefix, report.rankedPrefix];
    expect(timings.map((t) => t.runs)).toEqual([300, 300, 120, 120, 60]);
    for (const t of timings) {
      expect(t.p50).toBeLessThanOrEqual(t.p95);
      expect(t.p95).toBeLessThanOrEqual(t.max);
      expect(Math.round(t.max * 100) / 100).toBe(t.max);
    }
    // A truncating checkpoint that nothing blocked leaves an empty log behind.
    expect(report.checkpoint).toMatchObject({ busy: 0 });
    expect(report.info.wal_bytes).toBe(0);
    expect(report.info.page_count).toBeGreaterThan(0);
  });

  it("refuses a product count under 1000 before touching anything", async () => {
    const before = await productIds();
    await expect(runSearchBenchmark(dbClient, 999)).rejects.toThrow("at least 1000");
    expect(await productIds()).toEqual(before);
  });
});

describe("the benchmark on a till with something to lose", () => {
  withMigratedHost();

  it("refuses a paired till and one with an unsent event, and leaves the catalogue as it was", async () => {
    await leftover();
    await dbClient.transaction([syncStateStatement("device_id", "dev-1")]);
    await expect(runSearchBenchmark(dbClient, 1000)).rejects.toThrow(BENCHMARK_REFUSAL);

    // Unpaired again, but one sale still waits to be sent.
    await dbClient.transaction([
      { sql: "DELETE FROM sync_state WHERE key = 'device_id'" },
      syncStateStatement("branch_id", "b1"),
      raiseNextDeviceSeqStatement(7),
    ]);
    const probe = await enqueueProbe(dbClient, { storeProductId: "sp-1" });
    expect(await q("SELECT event_id, device_seq, event_type, status FROM sync_outbox")).toEqual([
      { event_id: probe.eventId, device_seq: 7, event_type: "SALE_CREATED", status: "PENDING" },
    ]);
    expect(await q("SELECT branch_id, store_product_id, quantity_delta_milli FROM sync_pending_stock")).toEqual([
      { branch_id: "b1", store_product_id: "sp-1", quantity_delta_milli: -2000 },
    ]);
    await expect(runSearchBenchmark(dbClient, 1000)).rejects.toThrow(BENCHMARK_REFUSAL);

    expect(await productIds()).toEqual(["left-over"]);
  });
});

describe("the migration probe", () => {
  withMigratedHost();

  it("takes the database one schema past the app, which then refuses it as too new", async () => {
    const result = await migrateProbe(dbClient);
    expect(result).toEqual({ from: latestSchemaVersion, to: latestSchemaVersion + 1, applied: ["probe"] });
    expect(await q("SELECT name FROM sqlite_master WHERE name = 'migration_probe'")).toHaveLength(1);
    await expect(runMigrations(dbClient, migrations)).rejects.toMatchObject({ code: "DB_TOO_NEW" });
  });
});
