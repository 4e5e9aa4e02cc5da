import { describe, expect, it } from "vitest";
import { renameStatements, retryDelay } from "./push";

describe("retryDelay", () => {
  it.each([
    [0, 0, 2000],
    [-3, 0, 2000],
    [1, 0, 4000],
    [3, 0, 16_000],
    [7, 0, 256_000],
    [8, 0, 300_000],
    [40, 0, 300_000],
    [0, 1, 1600],
    [8, 0.5, 270_000],
  ])("after %i failures with r = %f waits %i ms", (n, r, ms) => {
    expect(retryDelay(n, () => r)).toBe(ms);
  });
});

describe("renameStatements", () => {
  it("renames nothing for equal ids or for an entity type without local copies", () => {
    expect(renameStatements({ entity_type: "CUSTOMER", local_id: "c1", server_id: "c1" })).toEqual([]);
    expect(renameStatements({ entity_type: "SALES_ORDER", local_id: "o1", server_id: "o2" })).toEqual([]);
  });

  it("moves references first, then the keyed and primary columns where the server's rows win", () => {
    const sql = renameStatements({ entity_type: "STORE_PRODUCT", local_id: "a", server_id: "b" }).map((s) => s.sql);
    expect(sql[0]).toBe("UPDATE sales_order_items SET store_product_id = ? WHERE store_product_id = ?");
    expect(sql.slice(-2)).toEqual([
      "UPDATE OR IGNORE store_products SET id = ? WHERE id = ?",
      "DELETE FROM store_products WHERE id = ?",
    ]);
  });
});
