import type { Statement } from "../client";
import type { Migration } from "../migrate";
import { initialSchema } from "./initial";
import { stockLevelsSchema } from "./stockLevels";

// Upgraded tills that finished their first download fetch the store again to fill new columns.
const reloadRequest = `
  INSERT INTO sync_state (key, value)
  SELECT 'needs_rebootstrap', '1' WHERE EXISTS (SELECT 1 FROM sync_state WHERE key = 'bootstrap_complete_at')
  ON CONFLICT (key) DO UPDATE SET value = '1'
`;

function statements(list: readonly string[]): Statement[] {
  return list.map((sql) => ({ sql: sql.trim() }));
}

/** The whole schema, oldest first; append new versions, never edit applied ones. */
export const migrations: readonly Migration[] = [
  { version: 1, name: "initial", statements: statements(initialSchema) },
  {
    version: 2,
    name: "held-carts",
    statements: statements([
      `
        CREATE TABLE held_carts (
          id TEXT PRIMARY KEY,
          member_id TEXT NOT NULL,
          member_name TEXT,
          label TEXT,
          cart TEXT NOT NULL CHECK (json_valid(cart)),
          item_count INTEGER NOT NULL,
          total INTEGER NOT NULL,
          created_at TEXT NOT NULL
        )
      `,
      `CREATE INDEX held_carts_created_idx ON held_carts (created_at)`,
    ]),
  },
  {
    version: 3,
    name: "cash-transactions",
    statements: statements([
      `
        CREATE TABLE cash_transactions (
          id TEXT PRIMARY KEY,
          cash_session_id TEXT NOT NULL,
          type TEXT NOT NULL CHECK (type IN ('CASH_IN', 'CASH_OUT')),
          amount INTEGER NOT NULL CHECK (amount > 0),
          reason TEXT NOT NULL CHECK (trim(reason) <> ''),
          actor_member_id TEXT,
          actor_name TEXT,
          occurred_at TEXT NOT NULL,
          event_id TEXT,
          sync_seq INTEGER NOT NULL DEFAULT 0
        )
      `,
      `CREATE INDEX cash_transactions_session_idx ON cash_transactions (cash_session_id, occurred_at)`,
    ]),
  },
  {
    version: 4,
    name: "shift-close",
    statements: statements([
      `ALTER TABLE cash_sessions ADD COLUMN closing_note TEXT`,
      `ALTER TABLE cash_sessions ADD COLUMN closing_counts TEXT`,
      `ALTER TABLE cash_sessions ADD COLUMN closed_by_name TEXT`,
    ]),
  },
  {
    version: 5,
    name: "drawer-opens",
    statements: statements([
      `
        CREATE TABLE drawer_opens (
          id TEXT PRIMARY KEY,
          member_id TEXT,
          member_name TEXT,
          reason TEXT,
          source TEXT NOT NULL CHECK (source IN ('MANUAL', 'TEST')),
          ok INTEGER NOT NULL,
          error TEXT,
          opened_at TEXT NOT NULL
        )
      `,
      `CREATE INDEX drawer_opens_time_idx ON drawer_opens (opened_at)`,
    ]),
  },
  {
    version: 6,
    name: "customer-debt",
    statements: statements([
      `
        CREATE TABLE customer_pending_debt (
          event_id TEXT NOT NULL REFERENCES sync_outbox (event_id) ON DELETE CASCADE,
          customer_id TEXT NOT NULL,
          delta INTEGER NOT NULL CHECK (delta <> 0),
          PRIMARY KEY (event_id, customer_id)
        )
      `,
      `CREATE INDEX customer_pending_debt_customer_idx ON customer_pending_debt (customer_id)`,
      `
        CREATE TABLE customer_debt_ledger (
          id TEXT PRIMARY KEY,
          customer_id TEXT NOT NULL,
          entry_type TEXT NOT NULL,
          amount INTEGER NOT NULL,
          order_id TEXT,
          payment_id TEXT,
          note TEXT,
          occurred_at TEXT,
          seq INTEGER NOT NULL DEFAULT 0
        )
      `,
      `CREATE INDEX customer_debt_ledger_customer_idx ON customer_debt_ledger (customer_id, occurred_at)`,
      `
        CREATE VIEW pos_customer_debt AS
        SELECT c.id AS customer_id,
          c.debt_balance + COALESCE((
            SELECT SUM(d.delta)
            FROM customer_pending_debt d
            JOIN sync_outbox o ON o.event_id = d.event_id
            WHERE d.customer_id = c.id AND o.status IN ('PENDING', 'SENDING', 'FAILED')
          ), 0) AS debt
        FROM customers c
      `,
    ]),
  },
  {
    version: 7,
    name: "customer-payments",
    statements: statements([
      `
        CREATE TABLE customer_payments (
          id TEXT PRIMARY KEY,
          customer_id TEXT NOT NULL,
          amount INTEGER NOT NULL CHECK (amount > 0),
          method TEXT NOT NULL CHECK (method IN ('CASH', 'BANK_TRANSFER', 'OTHER')),
          reference TEXT,
          note TEXT,
          cash_session_id TEXT,
          member_id TEXT,
          member_name TEXT,
          debt_before INTEGER,
          debt_after INTEGER,
          created_at TEXT NOT NULL,
          event_id TEXT
        )
      `,
      `CREATE INDEX customer_payments_customer_idx ON customer_payments (customer_id, created_at)`,
      `CREATE INDEX customer_payments_session_idx ON customer_payments (cash_session_id)`,
    ]),
  },
  {
    version: 8,
    name: "customer-points",
    statements: statements([
      `
        CREATE TABLE customer_pending_points (
          event_id TEXT NOT NULL REFERENCES sync_outbox (event_id) ON DELETE CASCADE,
          customer_id TEXT NOT NULL,
          delta INTEGER NOT NULL CHECK (delta <> 0),
          PRIMARY KEY (event_id, customer_id)
        )
      `,
      `CREATE INDEX customer_pending_points_customer_idx ON customer_pending_points (customer_id)`,
      `
        CREATE TABLE customer_points_ledger (
          id TEXT PRIMARY KEY,
          customer_id TEXT NOT NULL,
          entry_type TEXT NOT NULL,
          delta INTEGER NOT NULL,
          order_id TEXT,
          occurred_at TEXT,
          seq INTEGER NOT NULL DEFAULT 0
        )
      `,
      `CREATE INDEX customer_points_ledger_customer_idx ON customer_points_ledger (customer_id, occurred_at)`,
      `
        CREATE VIEW pos_customer_points AS
        SELECT c.id AS customer_id,
          c.points_balance + COALESCE((
            SELECT SUM(p.delta)
            FROM customer_pending_points p
            JOIN sync_outbox o ON o.event_id = p.event_id
            WHERE p.customer_id = c.id AND o.status IN ('PENDING', 'SENDING', 'FAILED')
          ), 0) AS points
        FROM customers c
      `,
      `ALTER TABLE sales_orders ADD COLUMN points_redeemed INTEGER NOT NULL DEFAULT 0`,
    ]),
  },
  {
    version: 9,
    name: "decimal-points",
    statements: statements([
      `DROP VIEW pos_customer_points`,
      `
        CREATE VIEW pos_customer_points AS
        SELECT c.id AS customer_id,
          ROUND(c.points_balance + COALESCE((
              SELECT SUM(p.delta)
              FROM customer_pending_points p
              JOIN sync_outbox o ON o.event_id = p.event_id
              WHERE p.customer_id = c.id AND o.status IN ('PENDING', 'SENDING', 'FAILED')
            ), 0), 2) AS points
        FROM customers c
      `,
    ]),
  },
  {
    version: 10,
    name: "customer-price-groups",
    statements: statements([
      `ALTER TABLE customers ADD COLUMN price_group_ids TEXT NOT NULL DEFAULT '[]'`,
      `UPDATE customers SET price_group_ids = json_array(price_group_id) WHERE price_group_id IS NOT NULL`,
    ]),
  },
  {
    version: 11,
    name: "group-discount-rules",
    statements: statements([
      `ALTER TABLE store_products ADD COLUMN store_category_id TEXT`,
      `
        CREATE TABLE customer_group_discount_rules (
          price_group_id TEXT NOT NULL,
          scope TEXT NOT NULL CHECK (scope IN ('ALL', 'CATEGORY', 'PRODUCT')),
          target_id TEXT,
          kind TEXT NOT NULL CHECK (kind IN ('PERCENT', 'AMOUNT')),
          value INTEGER NOT NULL CHECK (value > 0)
        )
      `,
      `CREATE INDEX customer_group_discount_rules_group_idx ON customer_group_discount_rules (price_group_id)`,
    ]),
  },
  {
    version: 12,
    name: "reload-after-upgrade",
    statements: statements([reloadRequest]),
  },
  {
    version: 13,
    name: "order-history",
    statements: statements([
      `ALTER TABLE sales_orders ADD COLUMN customer_phone TEXT`,
      `ALTER TABLE sales_orders ADD COLUMN cancel_reason TEXT`,
      `CREATE INDEX sales_orders_customer_idx ON sales_orders (customer_id)`,
      reloadRequest,
    ]),
  },
  {
    version: 14,
    name: "drawer-refund",
    statements: statements([
      `
        CREATE TABLE drawer_opens_new (
          id TEXT PRIMARY KEY,
          member_id TEXT,
          member_name TEXT,
          reason TEXT,
          source TEXT NOT NULL CHECK (source IN ('MANUAL', 'TEST', 'REFUND')),
          ok INTEGER NOT NULL,
          error TEXT,
          opened_at TEXT NOT NULL
        )
      `,
      `
        INSERT INTO drawer_opens_new (id, member_id, member_name, reason, source, ok, error, opened_at)
        SELECT id, member_id, member_name, reason, source, ok, error, opened_at FROM drawer_opens
      `,
      `DROP TABLE drawer_opens`,
      `ALTER TABLE drawer_opens_new RENAME TO drawer_opens`,
      `CREATE INDEX drawer_opens_time_idx ON drawer_opens (opened_at)`,
    ]),
  },
  {
    version: 15,
    name: "sales-returns",
    statements: statements([
      `
        CREATE TABLE sales_returns (
          id TEXT PRIMARY KEY,
          return_no TEXT NOT NULL UNIQUE,
          order_id TEXT NOT NULL,
          branch_id TEXT NOT NULL,
          cash_session_id TEXT,
          cashier_member_id TEXT,
          cashier_name TEXT,
          reason TEXT,
          refund_total INTEGER NOT NULL DEFAULT 0 CHECK (refund_total >= 0),
          debt_applied INTEGER NOT NULL DEFAULT 0 CHECK (debt_applied >= 0),
          status TEXT NOT NULL DEFAULT 'COMPLETED' CHECK (status IN ('COMPLETED', 'CANCELLED')),
          created_at TEXT NOT NULL,
          event_id TEXT REFERENCES sync_outbox (event_id) DEFERRABLE INITIALLY DEFERRED,
          sync_seq INTEGER NOT NULL DEFAULT 0
        )
      `,
      `CREATE INDEX sales_returns_order_idx ON sales_returns (order_id)`,
      `CREATE INDEX sales_returns_session_idx ON sales_returns (cash_session_id)`,
      `
        CREATE TABLE sales_return_items (
          id TEXT PRIMARY KEY,
          return_id TEXT NOT NULL REFERENCES sales_returns (id) ON DELETE CASCADE,
          order_item_id TEXT NOT NULL,
          store_product_id TEXT,
          quantity_milli INTEGER NOT NULL CHECK (quantity_milli > 0),
          refund_amount INTEGER NOT NULL DEFAULT 0 CHECK (refund_amount >= 0),
          restock INTEGER NOT NULL DEFAULT 1
        )
      `,
      `CREATE INDEX sales_return_items_order_item_idx ON sales_return_items (order_item_id)`,
      `
        CREATE TABLE return_refunds (
          id TEXT PRIMARY KEY,
          return_id TEXT NOT NULL REFERENCES sales_returns (id) ON DELETE CASCADE,
          method TEXT NOT NULL,
          amount INTEGER NOT NULL CHECK (amount >= 0),
          reference TEXT,
          created_at TEXT NOT NULL
        )
      `,
      `CREATE INDEX return_refunds_return_idx ON return_refunds (return_id)`,
      reloadRequest,
    ]),
  },
  {
    version: 16,
    name: "manager-approval",
    statements: statements([
      `ALTER TABLE sync_outbox ADD COLUMN approved_by_member_id TEXT`,
      `ALTER TABLE drawer_opens ADD COLUMN approved_by_member_id TEXT`,
      `ALTER TABLE drawer_opens ADD COLUMN approved_by_name TEXT`,
    ]),
  },
  {
    version: 17,
    name: "return-items-dedupe",
    statements: statements([
      `
        DELETE FROM sales_return_items
        WHERE return_id IN (SELECT id FROM sales_returns WHERE event_id IS NOT NULL)
          AND rowid NOT IN (
            SELECT MIN(rowid) FROM sales_return_items
            WHERE return_id IN (SELECT id FROM sales_returns WHERE event_id IS NOT NULL)
            GROUP BY return_id, order_item_id
          )
      `,
    ]),
  },
  {
    version: 18,
    name: "goods-receipts",
    statements: statements([
      `
        CREATE TABLE goods_receipts (
          id TEXT PRIMARY KEY,
          receipt_no TEXT NOT NULL UNIQUE,
          branch_id TEXT NOT NULL,
          supplier_id TEXT,
          supplier_name TEXT,
          note TEXT,
          member_id TEXT NOT NULL,
          member_name TEXT NOT NULL,
          total INTEGER NOT NULL,
          status TEXT NOT NULL DEFAULT 'COMPLETED' CHECK (status IN ('COMPLETED', 'VOIDED')),
          void_reason TEXT,
          voided_at TEXT,
          created_at TEXT NOT NULL,
          event_id TEXT NOT NULL
        )
      `,
      `CREATE INDEX goods_receipts_created_idx ON goods_receipts (created_at)`,
      `
        CREATE TABLE goods_receipt_items (
          id TEXT PRIMARY KEY,
          receipt_id TEXT NOT NULL REFERENCES goods_receipts (id),
          line_no INTEGER NOT NULL,
          store_product_id TEXT NOT NULL,
          product_name TEXT NOT NULL,
          unit_id TEXT NOT NULL,
          unit_name TEXT NOT NULL,
          quantity_milli INTEGER NOT NULL CHECK (quantity_milli > 0),
          base_quantity_milli INTEGER NOT NULL CHECK (base_quantity_milli > 0),
          unit_cost INTEGER NOT NULL CHECK (unit_cost >= 0),
          discount INTEGER NOT NULL DEFAULT 0 CHECK (discount >= 0),
          line_total INTEGER NOT NULL,
          lot_number TEXT,
          expiry_date TEXT
        )
      `,
      `CREATE INDEX goods_receipt_items_receipt_idx ON goods_receipt_items (receipt_id)`,
    ]),
  },
  {
    version: 19,
    name: "stock-adjustments",
    statements: statements([
      `
        CREATE TABLE stock_adjustments (
          id TEXT PRIMARY KEY,
          adjustment_no TEXT NOT NULL UNIQUE,
          adjustment_type TEXT NOT NULL CHECK (adjustment_type IN ('STOCK_ADJUSTMENT', 'DAMAGE', 'EXPIRED')),
          branch_id TEXT NOT NULL,
          reason TEXT NOT NULL,
          note TEXT,
          member_id TEXT NOT NULL,
          member_name TEXT NOT NULL,
          status TEXT NOT NULL DEFAULT 'COMPLETED' CHECK (status IN ('COMPLETED', 'VOIDED')),
          void_reason TEXT,
          voided_at TEXT,
          created_at TEXT NOT NULL,
          event_id TEXT NOT NULL
        )
      `,
      `CREATE INDEX stock_adjustments_created_idx ON stock_adjustments (created_at)`,
      `
        CREATE TABLE stock_adjustment_items (
          id TEXT PRIMARY KEY,
          adjustment_id TEXT NOT NULL REFERENCES stock_adjustments (id),
          line_no INTEGER NOT NULL,
          store_product_id TEXT NOT NULL,
          product_name TEXT NOT NULL,
          unit_id TEXT NOT NULL,
          unit_name TEXT NOT NULL,
          quantity_milli INTEGER NOT NULL CHECK (quantity_milli <> 0),
          base_delta_milli INTEGER NOT NULL CHECK (base_delta_milli <> 0),
          unit_cost INTEGER
        )
      `,
      `CREATE INDEX stock_adjustment_items_adjustment_idx ON stock_adjustment_items (adjustment_id)`,
    ]),
  },
  {
    version: 20,
    name: "stocktakes",
    statements: statements([
      `
        CREATE TABLE stocktakes (
          id TEXT PRIMARY KEY,
          stocktake_no TEXT UNIQUE,
          branch_id TEXT NOT NULL,
          note TEXT,
          member_id TEXT NOT NULL,
          member_name TEXT NOT NULL,
          status TEXT NOT NULL DEFAULT 'DRAFT' CHECK (status IN ('DRAFT', 'COMPLETED', 'CANCELLED')),
          started_at TEXT NOT NULL,
          completed_at TEXT,
          event_id TEXT
        )
      `,
      `CREATE UNIQUE INDEX stocktakes_one_open_idx ON stocktakes (status) WHERE status = 'DRAFT'`,
      `
        CREATE TABLE stocktake_items (
          id TEXT PRIMARY KEY,
          stocktake_id TEXT NOT NULL REFERENCES stocktakes (id),
          store_product_id TEXT NOT NULL,
          product_name TEXT NOT NULL,
          unit_id TEXT NOT NULL,
          unit_name TEXT NOT NULL,
          unit_conversion_milli INTEGER NOT NULL CHECK (unit_conversion_milli > 0),
          base_unit_id TEXT NOT NULL,
          base_unit_name TEXT NOT NULL,
          counted_base_milli INTEGER NOT NULL CHECK (counted_base_milli >= 0),
          system_base_milli INTEGER NOT NULL,
          counted_at TEXT NOT NULL,
          difference_base_milli INTEGER,
          UNIQUE (stocktake_id, store_product_id)
        )
      `,
    ]),
  },
  {
    version: 21,
    name: "weighed-products",
    statements: statements([
      `ALTER TABLE store_products ADD COLUMN sold_by_weight INTEGER NOT NULL DEFAULT 0`,
      `ALTER TABLE store_products ADD COLUMN plu TEXT`,
      `CREATE INDEX store_products_plu_idx ON store_products (plu) WHERE plu IS NOT NULL`,
      `ALTER TABLE tenant_settings ADD COLUMN scale_barcode TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(scale_barcode))`,
      reloadRequest,
    ]),
  },
  {
    version: 22,
    name: "member-avatar",
    statements: statements([`ALTER TABLE tenant_members ADD COLUMN avatar_url TEXT`, reloadRequest]),
  },
  {
    version: 23,
    name: "outbox-dismissed",
    statements: statements([`ALTER TABLE sync_outbox ADD COLUMN dismissed_at TEXT`]),
  },
  {
    version: 24,
    name: "outbox-unsettled-queue",
    // The push reads the head of the unsettled queue; without this it sorts every unsettled row per batch.
    statements: statements([
      `CREATE INDEX sync_outbox_unsettled_idx ON sync_outbox (device_seq) WHERE status IN ('PENDING', 'SENDING')`,
    ]),
  },
  { version: 25, name: "stock-levels", statements: statements(stockLevelsSchema) },
];

export const latestSchemaVersion: number = migrations[migrations.length - 1]!.version;

/**
 * The schema version the server is told. It knows versions 1 to 23; the local ones after that
 * (the unsettled-queue index, the kept stock levels) change nothing it reads.
 */
export const serverSchemaVersion = 23;
