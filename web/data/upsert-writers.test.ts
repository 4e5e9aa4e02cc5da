import { describe, expect, it } from "vitest";

// A replace deletes without firing the delete triggers: next_device_seq could go down past its
// trigger and the full-text indexes would keep entries for rows that are gone.
const REPLACE_INTO_GUARDED =
  /\b(?:OR\s+)?REPLACE\s+INTO\s+(?:["'`[]?main["'`\]]?\s*\.\s*)?["'`[]?(?:products|store_products|sync_state)\b/i;

const sources = import.meta.glob<string>(["../**/*.{ts,tsx}", "!../**/*.test.{ts,tsx}"], {
  query: "?raw",
  import: "default",
  eager: true,
});

describe("writers of products, store_products and sync_state", () => {
  it("recognises a replace into those tables in any spelling", () => {
    for (const text of [
      "INSERT OR REPLACE INTO store_products (id) VALUES (?)",
      'insert or replace into "sync_state" (key, value)',
      "REPLACE INTO main.products (id) VALUES (?)",
      "INSERT  OR\n  REPLACE INTO [products]",
    ]) {
      expect(REPLACE_INTO_GUARDED.test(text), text).toBe(true);
    }
    for (const text of [
      "INSERT OR REPLACE INTO store_product_units (id) VALUES (?)",
      "INSERT OR REPLACE INTO product_barcodes (barcode) VALUES (?)",
      "INSERT INTO products (id) VALUES (?) ON CONFLICT (id) DO UPDATE SET name = excluded.name",
    ]) {
      expect(REPLACE_INTO_GUARDED.test(text), text).toBe(false);
    }
  });

  it("use ON CONFLICT … DO UPDATE everywhere in the front end", () => {
    const files = Object.keys(sources);
    expect(files, files.join(", ")).toContain("./products.ts");
    const offenders = files.filter((f) => REPLACE_INTO_GUARDED.test(sources[f]!));
    expect(offenders).toEqual([]);
  });
});
