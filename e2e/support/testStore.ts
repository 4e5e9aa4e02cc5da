// A small paired store for the integration tests of this area.
import type { Statement } from "../../web/data";

const sql = (text: string, ...params: (string | number | null)[]): Statement => ({ sql: text, params });

export const testBranch = "b1";

/** A till paired as Q01 of branch b1, with its settings, two products and a customer. */
export function pairedStore(options: { nextDeviceSeq?: number; loyalty?: boolean } = {}): Statement[] {
  return [
    sql(
      "INSERT INTO sync_state (key, value) VALUES ('device_id', 'dev-1'), ('device_code', 'Q01'), ('branch_id', ?)",
      testBranch,
    ),
    sql("INSERT INTO sync_state (key, value) VALUES ('next_device_seq', ?)", String(options.nextDeviceSeq ?? 100)),
    sql(
      "INSERT INTO tenant_settings (tenant_id, order_prefix, timezone, loyalty_enabled) VALUES ('t1', 'HD', 'Asia/Ho_Chi_Minh', ?)",
      options.loyalty === false ? 0 : 1,
    ),
    sql(
      "INSERT INTO store_products (id, display_name, selling_price, track_inventory, store_category_id, search_text) VALUES " +
        "('milk', 'Sữa tươi', 12000, 1, 'dairy', 'sua tuoi'), ('bag', 'Túi vải', 3000, 0, NULL, 'tui vai')",
    ),
    sql(
      "INSERT INTO store_product_units (store_product_id, id, name, conversion_to_base_milli, is_base, price) VALUES " +
        "('milk', 'box', 'hộp', 1000, 1, 0), ('milk', 'pack', 'lốc', 6000, 0, 70000), ('bag', 'piece', 'cái', 1000, 1, 0)",
    ),
    sql(
      "INSERT INTO stock_balances (branch_id, store_product_id, quantity_milli) VALUES (?, 'milk', 50000)",
      testBranch,
    ),
    sql(
      "INSERT INTO customers (id, name, phone, debt_balance, points_balance, price_group_ids) VALUES " +
        "('c1', 'Chị Lan', '0903111222', 10000, 100, '[]')",
    ),
  ];
}

/** Empties what the tests write, keeping the schema. */
export function wipeStore(): Statement[] {
  return [
    "UPDATE sync_outbox SET status = 'ACKNOWLEDGED'",
    "DELETE FROM sync_outbox",
    "DELETE FROM sync_state",
    "DELETE FROM document_counters",
    "DELETE FROM payments",
    "DELETE FROM sales_order_items",
    "DELETE FROM sales_orders",
    "DELETE FROM cash_transactions",
    "DELETE FROM cash_sessions",
    "DELETE FROM customer_payments",
    "DELETE FROM return_refunds",
    "DELETE FROM sales_returns",
    "DELETE FROM held_carts",
    "DELETE FROM tenant_settings",
    "DELETE FROM store_product_units",
    "DELETE FROM store_products",
    "DELETE FROM stock_balances",
    "DELETE FROM customers",
    "DELETE FROM customer_price_groups",
    "DELETE FROM store_product_group_prices",
    "DELETE FROM customer_group_discount_rules",
  ].map((text) => ({ sql: text }));
}
