// Run inside the real till's page (bundled for the browser and evaluated there): writes the
// generated catalogue into the till's database through the page's own bridge, and makes the
// catalogue changes a pull brings, so every write goes through the same host as the till's.
import { generateProducts } from "../../web/data/bench/catalog";
import type { Statement } from "../../web/data/client";
import { catalogProductsUpsertStatements, storeProductsUpsertStatements } from "../../web/data/products";

interface Bridge {
  post(command: string, args: unknown): Promise<unknown>;
}
const bridge = () => (window as unknown as { __QUILLMERE_IPC__: Bridge }).__QUILLMERE_IPC__;
const write = (statements: Statement[]) => bridge().post("db_transaction", { statements });

const PAGE = 1000;
let sequence = 1;

/** `count` products with their units, codes and a stock balance in the branch; the write rate in products a second. */
async function load(count: number, branchId: string): Promise<number> {
  const { store, catalog } = generateProducts(count);
  const started = performance.now();
  for (let i = 0; i < count; i += PAGE) {
    const stores = store.slice(i, i + PAGE);
    const stock = stores.map((p, k) => [p.id, ((i + k) % 37) * 1000]);
    await write([
      ...catalogProductsUpsertStatements(catalog.slice(i, i + PAGE), { fresh: true }),
      ...storeProductsUpsertStatements(stores.map((record) => ({ record, seq: sequence }))),
      {
        sql:
          "INSERT INTO stock_balances (branch_id, store_product_id, quantity_milli, sync_seq) " +
          "SELECT ?, json_extract(value, '$[0]'), json_extract(value, '$[1]'), 1 FROM json_each(?) WHERE true " +
          "ON CONFLICT (branch_id, store_product_id) DO UPDATE SET quantity_milli = excluded.quantity_milli",
        params: [branchId, JSON.stringify(stock)],
      },
    ]);
  }
  return Math.round(count / ((performance.now() - started) / 1000));
}

/**
 * A pulled page: `size` of the loaded products from the `first` on, read back from the database (so the
 * page makes no garbage of a whole generated catalogue) and written at a newer sequence and a new price,
 * as the pull writes them.
 */
async function pullPage(first: number, size: number): Promise<void> {
  const rows = (await bridge().post("db_query", {
    sql:
      "SELECT sp.id, sp.product_id, sp.display_name, sp.selling_price, " +
      "(SELECT json_group_array(json_object('id', u.id, 'name', u.name, " +
      "'conversion_to_base', CAST(u.conversion_to_base_milli / 1000 AS TEXT), 'is_base', json(CASE WHEN u.is_base = 1 THEN 'true' ELSE 'false' END))) " +
      "FROM store_product_units u WHERE u.store_product_id = sp.id) AS units, " +
      "(SELECT json_group_array(json_object('barcode', b.barcode, 'product_unit_id', b.product_unit_id, " +
      "'is_primary', json(CASE WHEN b.is_primary = 1 THEN 'true' ELSE 'false' END))) " +
      "FROM store_product_barcodes b WHERE b.store_product_id = sp.id) AS barcodes " +
      "FROM store_products sp WHERE sp.id LIKE 'sp-%' ORDER BY sp.n LIMIT ? OFFSET ?",
    params: [size, first],
  })) as {
    id: string;
    product_id: string;
    display_name: string;
    selling_price: number;
    units: string;
    barcodes: string;
  }[];
  sequence += 1;
  await write(
    storeProductsUpsertStatements(
      rows.map((r) => ({
        record: {
          id: r.id,
          product_id: r.product_id,
          display_name: r.display_name,
          selling_price: String(r.selling_price + 500),
          version: sequence,
          units: JSON.parse(r.units),
          barcodes: JSON.parse(r.barcodes),
        },
        seq: sequence,
      })),
    ),
  );
}

/** One product's price changed, as a pulled change of one row writes it. */
async function priceChange(index: number): Promise<void> {
  await pullPage(index, 1);
}

Object.assign(window, { __searchCatalog: { load, pullPage, priceChange } });
