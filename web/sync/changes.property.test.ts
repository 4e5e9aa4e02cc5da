import fc from "fast-check";
import { describe, expect, it } from "vitest";
import type { Db, SqlValue } from "../data";
import { ChangeRecordError, changeStatements, type ChangeRecord } from "./changes";
import { plainTables } from "./tables";

// What the pull asks of the database before it writes: nothing is stored yet.
const emptyDb: Db = {
  query: async () => [],
  transaction: async () => [],
};

const tables = [
  ...Object.keys(plainTables),
  "loyalty_ledger",
  "customer_debt_ledger",
  "stock_balances",
  "store_products",
  "sales_orders",
  "sales_order_items",
  "sales_returns",
  "sales_return_items",
  "payments",
  "customer_group_discount_rules",
  "store_product_group_prices",
  "store_product_barcodes",
  "no_such_table",
  "__proto__",
];

const value = fc.oneof(
  fc.string({ maxLength: 12 }),
  fc.constantFrom("1", "0", "-1", "1.5", "1e309", "NaN", "2026-12-15T10:00:00.000Z", "00000000-0000-0000-0000-000000000001"),
  fc.integer(),
  fc.double(),
  fc.boolean(),
  fc.constant(null),
  fc.array(fc.anything({ maxDepth: 2 }), { maxLength: 3 }),
  fc.dictionary(fc.string({ maxLength: 6 }), fc.anything({ maxDepth: 1 }), { maxKeys: 3 }),
);
const columns = fc.constantFrom("id", "name", "tenant_id", "store_id", "product_id", "customer_id", "sync_seq", "quantity_milli", "amount", "price", "status", "created_at", "updated_at", "deleted_at", "data", "code", "phone", "seq", "total_amount", "points");
const record: fc.Arbitrary<ChangeRecord> = fc.record(
  {
    table: fc.constantFrom(...tables),
    key: fc.dictionary(fc.constantFrom("id", "store_product_id", "price_group_id", "customer_id"), value, { maxKeys: 2 }),
    data: fc.dictionary(columns, value, { maxKeys: 10 }),
    seq: fc.oneof(fc.integer(), fc.string({ maxLength: 5 }), fc.constant(undefined), fc.double()),
  },
  { requiredKeys: ["table", "key"] },
);

const isSqlValue = (v: unknown): v is SqlValue =>
  v === null || typeof v === "string" || typeof v === "boolean" || (typeof v === "number" && Number.isFinite(v));

describe("pulled change records of any shape", () => {
  it("become statements of plain values, or a named refusal", async () => {
    let written = 0;
    await fc.assert(
      fc.asyncProperty(fc.array(record, { maxLength: 6 }), async (changes) => {
        try {
          const out = await changeStatements(emptyDb, changes);
          written += out.statements.length;
          for (const s of out.statements) {
            expect(typeof s.sql).toBe("string");
            for (const p of s.params ?? []) expect(isSqlValue(p), `${s.sql}: ${String(p)}`).toBe(true);
          }
          for (const t of [...out.skippedKnown, ...out.skippedUnknown]) expect(tables).toContain(t);
        } catch (error) {
          expect(error).toBeInstanceOf(ChangeRecordError);
        }
      }),
      { numRuns: 600 },
    );
    // The runs reach the writers, not only their refusals.
    expect(written).toBeGreaterThan(0);
  });
});
