// Selling benchmark: pricing a large cart, and completing sales through the real bridge and headless host.
// Runs only when QPOS_BENCH is set (scripts/bench.d/selling.sh); the figures go to standard output.
import { performance } from "node:perf_hooks";
import { describe, it } from "vitest";
import { HeadlessHost, installNodeBridge } from "../../../e2e/support/headless";
import { dbClient, migrations, runMigrations } from "../../data";
import type { Cart, CartLine } from "../cart";
import { openShift } from "../../cash";
import { completeSale } from "../completion";
import { cashPayment } from "../payments";
import { priceCart } from "../pricing";
import { testCustomer } from "../testCarts";
import { pairedStore, testBranch } from "../../../e2e/support/testStore";

const PRICINGS = Number(process.env.QPOS_BENCH_RUNS ?? 2000);
const SALES = Number(process.env.QPOS_BENCH_SALES ?? 1000);

const print = (line: string) => process.stdout.write(`${line}\n`);

function percentile(sorted: number[], p: number): number {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]!;
}

function report(label: string, times: number[]): void {
  const sorted = [...times].sort((a, b) => a - b);
  const f = (v: number) => v.toFixed(3).padStart(8);
  print(`${label.padEnd(44)} p50 ${f(percentile(sorted, 50))} ms   p99 ${f(percentile(sorted, 99))} ms`);
}

function benchLine(i: number, fields: Partial<CartLine> = {}): CartLine {
  const storeProductId = `p${i % 150}`;
  const productUnitId = i < 150 ? "unit" : "pack";
  const listPrice = 1000 + ((i * 7919) % 250_000);
  return {
    key: `${storeProductId}:${productUnitId}`,
    storeProductId,
    productUnitId,
    name: `Product ${i}`,
    unitName: productUnitId,
    conversionMilli: productUnitId === "pack" ? 12_000 : 1000,
    quantityMilli: 250 + ((i * 613) % 5000),
    unitPrice: i % 3 === 0 ? listPrice : Math.floor(listPrice * 0.93),
    listPrice,
    ...(i % 3 === 0 ? {} : { groupAlt: { price: Math.floor(listPrice * 0.93), name: i % 2 ? "VIP" : "Sỉ" } }),
    discount: i % 10 === 0 ? { kind: "percent", basisPoints: 500 } : null,
    trackInventory: true,
    allowNegativeStock: false,
    archived: false,
    stockMilli: 1_000_000,
    ...fields,
  };
}

function benchPricing(): void {
  const cart: Cart = {
    lines: Array.from({ length: 200 }, (_, i) => benchLine(i)),
    orderDiscount: { kind: "amount", value: 123_457 },
    customer: testCustomer({ priceGroupIds: ["vip", "si"], pointsBalance: 500 }),
    redeemPoints: 37.5,
    noGroupPrices: false,
  };
  const options = { storeAllowsNegativeStock: false, canDiscount: true, redeemValue: 1000 };
  for (let i = 0; i < 200; i++) priceCart(cart, options);
  const times: number[] = [];
  for (let i = 0; i < PRICINGS; i++) {
    const start = performance.now();
    priceCart(cart, options);
    times.push(performance.now() - start);
  }
  report("priceCart, 200 lines, group prices, discount", times);
}

async function benchSales(): Promise<void> {
  const host = HeadlessHost.start();
  const remove = installNodeBridge(host);
  try {
    await runMigrations(dbClient, migrations);
    await dbClient.transaction(pairedStore({ nextDeviceSeq: 1 }));
    await dbClient.transaction([
      { sql: "UPDATE stock_balances SET quantity_milli = 1000000000" },
      {
        sql: "INSERT INTO stock_balances (branch_id, store_product_id, quantity_milli) VALUES (?, 'bag', 1000000000)",
        params: [testBranch],
      },
    ]);
    await openShift(dbClient, { memberId: "m1", branchId: testBranch, deviceId: "dev-1", openingCash: 500_000 });
    const lines = Array.from({ length: 5 }, (_, i) =>
      benchLine(i, { storeProductId: i % 2 ? "milk" : "bag", productUnitId: `u${i}`, key: `x:${i}` }),
    );
    const cart: Cart = {
      lines,
      orderDiscount: { kind: "amount", value: 1000 },
      customer: null,
      redeemPoints: 0,
      noGroupPrices: false,
    };
    const options = { storeAllowsNegativeStock: true, canDiscount: true, redeemValue: 0 };
    const sell = async (n: number) => {
      const priced = priceCart(cart, options);
      await completeSale(dbClient, {
        priced,
        payments: [cashPayment(`pay-${n}`, priced.total + 50_000, priced.total)!],
        customer: null,
        cashier: { memberId: "m1", name: "Bench" },
      });
    };
    for (let i = 0; i < 20; i++) await sell(-1 - i);
    const times: number[] = [];
    for (let i = 0; i < SALES; i++) {
      const start = performance.now();
      await sell(i);
      times.push(performance.now() - start);
    }
    report(`completeSale, 5 lines, ${SALES} sales through the bridge`, times);
    const trip: number[] = [];
    const commit: number[] = [];
    for (let i = 0; i < 300; i++) {
      let start = performance.now();
      await dbClient.query("SELECT 1");
      trip.push(performance.now() - start);
      start = performance.now();
      await dbClient.transaction([
        {
          sql: "INSERT INTO sync_state (key, value) VALUES ('bench', ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
          params: [String(i)],
        },
      ]);
      commit.push(performance.now() - start);
    }
    report("for scale: one query round trip", trip);
    report("for scale: one one-statement transaction", commit);
  } finally {
    remove();
    await host.stop();
  }
}

describe.runIf(process.env.QPOS_BENCH)("selling benchmark", () => {
  it(
    "prints the figures",
    async () => {
      benchPricing();
      await benchSales();
    },
    30 * 60_000,
  );
});
