// Stock list benchmark: 100,000 store products with their balances behind the real bridge and headless host.
// Runs only when QPOS_BENCH is set (scripts/bench.d/stock.sh); the figures go to standard output.
import { performance } from "node:perf_hooks";
import { describe, it } from "vitest";
import { withMigratedHost } from "../../../e2e/support/migratedHost";
import { dbClient, generateProducts, storeProductUpsertStatements, type Statement } from "../../data";
import { buildOutboxEvent } from "../../sync";
import { stockCounts, stockList } from "../stock";

const COUNT = Number(process.env.QPOS_BENCH_PRODUCTS ?? 100_000);
const RUNS = Number(process.env.QPOS_BENCH_RUNS ?? 100);
const print = (line: string) => process.stdout.write(`${line}\n`);

function report(label: string, times: number[]): void {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (p: number) => sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]!;
  const f = (v: number) => v.toFixed(2).padStart(7);
  print(`${label.padEnd(52)} p50 ${f(at(50))} ms   p95 ${f(at(95))} ms`);
}

async function timed(label: string, inputs: readonly string[], run: (input: string) => Promise<unknown>) {
  for (const input of inputs) await run(input);
  const times: number[] = [];
  for (let i = 0; i < RUNS; i++) {
    const start = performance.now();
    await run(inputs[i % inputs.length]!);
    times.push(performance.now() - start);
  }
  report(label, times);
}

// The plain approach: the list joined to the pos_stock view as it stands.
const plainList = (filter: string) =>
  dbClient.query(
    `SELECT sp.id, sp.display_name, COALESCE(s.quantity_milli, 0) AS stock_milli FROM store_products sp
     LEFT JOIN pos_stock s ON s.branch_id = 'b1' AND s.store_product_id = sp.id
     WHERE sp.is_active = 1 ${filter}
     ORDER BY CASE WHEN sp.track_inventory = 1 AND COALESCE(s.quantity_milli, 0) <= 0 THEN 0
       WHEN sp.track_inventory = 1 AND sp.minimum_stock_milli > 0 AND COALESCE(s.quantity_milli, 0) <= sp.minimum_stock_milli THEN 1
       ELSE 2 END, lower(sp.display_name) LIMIT 200`,
  );

describe.runIf(process.env.QPOS_BENCH)("stock list benchmark", () => {
  withMigratedHost();
  it(
    "prints the figures",
    async () => {
      await dbClient.transaction([{ sql: "INSERT INTO sync_state (key, value) VALUES ('next_device_seq', '1')" }]);
      const { store } = generateProducts(COUNT);
      const start = performance.now();
      for (let i = 0; i < COUNT; i += 1000) {
        const batch: Statement[] = [];
        for (let k = i; k < Math.min(COUNT, i + 1000); k++) {
          const product = store[k]!;
          batch.push(...storeProductUpsertStatements(product));
          // One product in 20 out of stock, one in 10 running low, the rest well stocked.
          const quantity = k % 20 === 0 ? 0 : k % 10 === 1 ? 2000 : 50_000 + (k % 977) * 1000;
          batch.push({
            sql: "INSERT INTO stock_balances (branch_id, store_product_id, quantity_milli) VALUES ('b1', ?, ?), ('b2', ?, 7000)",
            params: [product.id, quantity, product.id],
          });
          batch.push({
            sql: "UPDATE store_products SET minimum_stock_milli = 5000 WHERE id = ?",
            params: [product.id],
          });
        }
        await dbClient.transaction(batch);
      }
      // A morning of sales not yet sent: 300 events moving 900 products.
      for (let e = 0; e < 300; e++) {
        const event = buildOutboxEvent({
          eventType: "SALE_CREATED",
          entityType: "SALES_ORDER",
          entityId: `o${e}`,
          actorMemberId: "m1",
          branchId: "b1",
          occurredAt: new Date().toISOString(),
          payload: {},
          stock: [0, 1, 2].map((j) => ({
            branchId: "b1",
            storeProductId: store[(e * 331 + j * 97) % COUNT]!.id,
            quantityDeltaMilli: -1000,
          })),
        });
        await dbClient.transaction(event.statements);
      }
      print(
        `wrote ${COUNT} products with balances in two branches in ${((performance.now() - start) / 1000).toFixed(1)} s`,
      );

      const words = ["sua", "banh", "nuoc", "keo", "tra", "dau", "gao", "bia", "mi", "ca phe"];
      await timed("plain: list joined to the pos_stock view", [""], () => plainList(""));
      await timed("open: stock list and counts", [""], () =>
        Promise.all([stockList(dbClient, "b1"), stockCounts(dbClient, "b1")]),
      );
      await timed("stock list alone", [""], () => stockList(dbClient, "b1"));
      await timed("counts alone", [""], () => stockCounts(dbClient, "b1"));
      await timed("filter LOW", [""], () => stockList(dbClient, "b1", { filter: "LOW" }));
      await timed("filter OUT", [""], () => stockList(dbClient, "b1", { filter: "OUT" }));
      await timed("search a word", words, (query) => stockList(dbClient, "b1", { query }));
    },
    30 * 60_000,
  );
});
