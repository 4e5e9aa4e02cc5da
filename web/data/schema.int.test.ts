import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { HeadlessHost, installNodeBridge } from "../../e2e/support/headless";
import { dbClient, type SqlValue, type Statement } from "./client";
import { runMigrations } from "./migrate";
import { migrations } from "./schema/migrations";

let host: HeadlessHost;
let remove: () => void;

beforeAll(() => {
  host = HeadlessHost.start();
  remove = installNodeBridge(host);
});

afterAll(async () => {
  remove();
  await host.stop();
});

const q = (sql: string, params: SqlValue[] = []) => dbClient.query(sql, params);
const run = (...statements: (string | Statement)[]) =>
  dbClient.transaction(statements.map((s) => (typeof s === "string" ? { sql: s } : s)));
const migrateTo = (n: number) => runMigrations(dbClient, migrations.slice(0, n));

function event(id: string, seq: number, status = "PENDING"): Statement {
  return {
    sql:
      "INSERT INTO sync_outbox (event_id, device_seq, event_type, entity_type, entity_id, actor_member_id, " +
      "branch_id, occurred_at, payload, status) VALUES (?, ?, 'SALE_COMPLETED', 'ORDER', 'o', 'm', 'b1', " +
      "'2026-01-01T00:00:00.000Z', '{}', ?)",
    params: [id, seq, status],
  };
}

const refused = (p: Promise<unknown>, text: string) => expect(p).rejects.toThrow(text);

describe("data carried across the upgrades", () => {
  it("gives each customer with a price group a one-element list in migration 10", async () => {
    await migrateTo(9);
    await run(
      "INSERT INTO customers (id, name, price_group_id) VALUES ('c1', 'An', 'g1')",
      "INSERT INTO customers (id, name) VALUES ('c2', 'Bình')",
    );
    await migrateTo(10);
    expect(await q("SELECT id, price_group_ids FROM customers ORDER BY id")).toEqual([
      { id: "c1", price_group_ids: '["g1"]' },
      { id: "c2", price_group_ids: "[]" },
    ]);
  });

  it("asks a till that finished its first download to reload in migration 12, and no other", async () => {
    await migrateTo(11);
    await migrateTo(12);
    expect(await q("SELECT * FROM sync_state WHERE key = 'needs_rebootstrap'")).toEqual([]);
    await run(
      "INSERT INTO sync_state (key, value) VALUES ('bootstrap_complete_at', '2026-01-01T00:00:00.000Z')",
      "INSERT INTO sync_state (key, value) VALUES ('needs_rebootstrap', '0')",
    );
    await migrateTo(13);
    expect(await q("SELECT value FROM sync_state WHERE key = 'needs_rebootstrap'")).toEqual([{ value: "1" }]);
  });

  it("keeps every drawer opening through the rebuild of migration 14 and then accepts REFUND", async () => {
    await run(
      "INSERT INTO drawer_opens (id, member_id, member_name, reason, source, ok, error, opened_at) " +
        "VALUES ('d1', 'm1', 'Lan', 'change', 'MANUAL', 1, NULL, '2026-01-01T08:00:00.000Z')",
      "INSERT INTO drawer_opens (id, source, ok, error, opened_at) VALUES ('d2', 'TEST', 0, 'no printer', 'x')",
    );
    await refused(run("INSERT INTO drawer_opens (id, source, ok, opened_at) VALUES ('d3', 'REFUND', 1, 'x')"), "CHECK");
    await migrateTo(14);
    expect(
      await q("SELECT id, member_id, member_name, reason, source, ok, error, opened_at FROM drawer_opens"),
    ).toEqual([
      {
        id: "d1",
        member_id: "m1",
        member_name: "Lan",
        reason: "change",
        source: "MANUAL",
        ok: 1,
        error: null,
        opened_at: "2026-01-01T08:00:00.000Z",
      },
      {
        id: "d2",
        member_id: null,
        member_name: null,
        reason: null,
        source: "TEST",
        ok: 0,
        error: "no printer",
        opened_at: "x",
      },
    ]);
    await run("INSERT INTO drawer_opens (id, source, ok, opened_at) VALUES ('d3', 'REFUND', 1, 'x')");
    expect(
      await q("SELECT name FROM sqlite_master WHERE tbl_name = 'drawer_opens' AND type = 'index' AND sql IS NOT NULL"),
    ).toEqual([{ name: "drawer_opens_time_idx" }]);
  });

  it("keeps only the first line per returned order line of returns with an event in migration 17", async () => {
    await migrateTo(16);
    const ret = (id: string, eventId: string | null): Statement => ({
      sql:
        "INSERT INTO sales_returns (id, return_no, order_id, branch_id, created_at, event_id) " +
        "VALUES (?, ?, 'o1', 'b1', 'x', ?)",
      params: [id, `TH-${id}`, eventId],
    });
    const item = (id: string, returnId: string, orderItem: string): Statement => ({
      sql: "INSERT INTO sales_return_items (id, return_id, order_item_id, quantity_milli) VALUES (?, ?, ?, 1000)",
      params: [id, returnId, orderItem],
    });
    await run(
      event("ev-r", 1, "ACKNOWLEDGED"),
      ret("r1", "ev-r"),
      ret("r2", null),
      item("z", "r1", "oi1"),
      item("a", "r1", "oi1"),
      item("b", "r1", "oi2"),
      item("c", "r2", "oi1"),
      item("d", "r2", "oi1"),
    );
    await migrateTo(17);
    expect((await q("SELECT id FROM sales_return_items ORDER BY id")).map((r) => r["id"])).toEqual([
      "b",
      "c",
      "d",
      "z",
    ]);
    await migrateTo(23);
  });
});

describe("the sync tables", () => {
  beforeAll(() => migrateTo(23));

  it("never lets next_device_seq go down", async () => {
    await run("INSERT INTO sync_state (key, value) VALUES ('next_device_seq', '42'), ('other', '42')");
    await refused(
      run("UPDATE sync_state SET value = '41' WHERE key = 'next_device_seq'"),
      "sync_state: next_device_seq never goes down",
    );
    await run("UPDATE sync_state SET value = '43' WHERE key = 'next_device_seq'");
    await run("UPDATE sync_state SET value = '1' WHERE key = 'other'");
    expect(await q("SELECT key, value FROM sync_state WHERE key IN ('next_device_seq', 'other') ORDER BY key")).toEqual(
      [
        { key: "next_device_seq", value: "43" },
        { key: "other", value: "1" },
      ],
    );
  });

  it("fills the outbox defaults and refuses malformed events", async () => {
    await run(event("e1", 101));
    const [row] = await q(
      "SELECT status, retry_count, schema_version, created_at FROM sync_outbox WHERE event_id = 'e1'",
    );
    expect(row).toMatchObject({ status: "PENDING", retry_count: 0, schema_version: 1 });
    expect(String(row!["created_at"])).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    await refused(run(event("e0", 0)), "CHECK constraint failed");
    await refused(run(event("e1b", 101)), "UNIQUE constraint failed: sync_outbox.device_seq");
    await refused(run(event("e9", 9, "DONE")), "CHECK constraint failed");
    await refused(
      run({ ...event("e8", 8), sql: event("e8", 8).sql.replace("'{}'", "'{not json'") }),
      "CHECK constraint failed",
    );
  });

  it("never edits an event once written, but lets its delivery move on", async () => {
    await refused(
      run("UPDATE sync_outbox SET payload = '{\"a\":1}' WHERE event_id = 'e1'"),
      "sync_outbox: an event is never edited once written",
    );
    await refused(run("UPDATE sync_outbox SET device_seq = device_seq WHERE event_id = 'e1'"), "never edited");
    await run(
      "UPDATE sync_outbox SET status = 'SENDING', retry_count = 2, result = '{\"ok\":true}', " +
        "last_error = 'x', approved_by_member_id = 'm2', dismissed_at = 'y' WHERE event_id = 'e1'",
    );
    expect(await q("SELECT status, retry_count FROM sync_outbox WHERE event_id = 'e1'")).toEqual([
      { status: "SENDING", retry_count: 2 },
    ]);
  });

  it("never deletes an unsent event; an acknowledged one takes its pending rows with it", async () => {
    await run(
      event("e2", 102, "FAILED"),
      event("e3", 103, "ACKNOWLEDGED"),
      "INSERT INTO sync_pending_stock VALUES ('e3', 'b1', 'sp1', -1000)",
      "INSERT INTO customers (id, name) VALUES ('cx', 'X')",
      "INSERT INTO customer_pending_debt VALUES ('e3', 'cx', 5)",
      "INSERT INTO customer_pending_points VALUES ('e3', 'cx', -5)",
    );
    await refused(
      run("DELETE FROM sync_outbox WHERE event_id = 'e2'"),
      "sync_outbox: an event the server has not acknowledged is never deleted",
    );
    await run("DELETE FROM sync_outbox WHERE event_id = 'e3'");
    for (const t of ["sync_pending_stock", "customer_pending_debt", "customer_pending_points"]) {
      expect(await q(`SELECT count(*) AS n FROM ${t} WHERE event_id = 'e3'`)).toEqual([{ n: 0 }]);
    }
    expect(await q("SELECT count(*) AS n FROM sync_outbox WHERE event_id = 'e2'")).toEqual([{ n: 1 }]);
  });
});

describe("the pending views", () => {
  const setStatus = (id: string, status: string) =>
    run({ sql: "UPDATE sync_outbox SET status = ? WHERE event_id = ?", params: [status, id] });

  it("adds the deltas of PENDING, SENDING and FAILED events to the stock balance", async () => {
    await run(
      "INSERT INTO stock_balances (branch_id, store_product_id, quantity_milli) VALUES ('b1', 'p1', 5000)",
      event("s1", 11, "SENDING"),
      "INSERT INTO sync_pending_stock VALUES ('s1', 'b1', 'p1', -2000)",
      event("s2", 12, "FAILED"),
      "INSERT INTO sync_pending_stock VALUES ('s2', 'b1', 'p2', -500)",
      "INSERT INTO sync_pending_stock VALUES ('s2', 'b2', 'p1', 250)",
    );
    const stock = () => q("SELECT * FROM pos_stock ORDER BY branch_id, store_product_id");
    expect(await stock()).toEqual([
      { branch_id: "b1", store_product_id: "p1", quantity_milli: 3000 },
      { branch_id: "b1", store_product_id: "p2", quantity_milli: -500 },
      { branch_id: "b2", store_product_id: "p1", quantity_milli: 250 },
    ]);
    await setStatus("s1", "ACKNOWLEDGED");
    await setStatus("s2", "NEEDS_REVIEW");
    expect(await stock()).toEqual([{ branch_id: "b1", store_product_id: "p1", quantity_milli: 5000 }]);
  });

  it("adds pending debt and points the same way, points rounded to 2 decimals", async () => {
    await run(
      "INSERT INTO customers (id, name, debt_balance, points_balance) VALUES ('c9', 'Chi', 100000, 10)",
      event("d1", 21, "PENDING"),
      "INSERT INTO customer_pending_debt VALUES ('d1', 'c9', 20000)",
      event("d2", 22, "NEEDS_REVIEW"),
      "INSERT INTO customer_pending_debt VALUES ('d2', 'c9', 7000)",
      event("p1", 23, "SENDING"),
      "INSERT INTO customer_pending_points VALUES ('p1', 'c9', -3)",
      event("p2", 24, "ACKNOWLEDGED"),
      "INSERT INTO customer_pending_points VALUES ('p2', 'c9', -2)",
    );
    const debt = () => q("SELECT debt FROM pos_customer_debt WHERE customer_id = 'c9'");
    expect(await debt()).toEqual([{ debt: 120000 }]);
    expect(await q("SELECT points FROM pos_customer_points WHERE customer_id = 'c9'")).toEqual([{ points: 7 }]);
    await setStatus("d1", "ACKNOWLEDGED");
    expect(await debt()).toEqual([{ debt: 100000 }]);
    expect(await q("SELECT points FROM pos_customer_points WHERE customer_id = 'cx'")).toEqual([{ points: 0 }]);
  });
});

describe("the checks that protect money and documents", () => {
  it.each<[string, string]>([
    [
      "INSERT INTO cash_transactions (id, cash_session_id, type, amount, reason, occurred_at) VALUES ('t1', 's', 'CASH_IN', 0, 'float', 'x')",
      "CHECK",
    ],
    [
      "INSERT INTO cash_transactions (id, cash_session_id, type, amount, reason, occurred_at) VALUES ('t1', 's', 'CASH_IN', 5, '   ', 'x')",
      "CHECK",
    ],
    [
      "INSERT INTO cash_sessions (id, branch_id, member_id, status, opened_at) VALUES ('s1', 'b', 'm', 'PAUSED', 'x')",
      "CHECK",
    ],
    [
      "INSERT INTO customer_payments (id, customer_id, amount, method, created_at) VALUES ('p', 'c', 10, 'DEBT', 'x')",
      "CHECK",
    ],
    [
      "INSERT INTO customer_payments (id, customer_id, amount, method, created_at) VALUES ('p', 'c', 0, 'CASH', 'x')",
      "CHECK",
    ],
    [
      "INSERT INTO sales_orders (id, order_no, branch_id, cashier_member_id, total, created_at) VALUES ('o', 'HD-1', 'b', 'm', -1, 'x')",
      "CHECK",
    ],
    [
      "INSERT INTO sales_orders (id, order_no, branch_id, cashier_member_id, total, change_amount, created_at) VALUES ('o', 'HD-1', 'b', 'm', 1, -1, 'x')",
      "CHECK",
    ],
    [
      "INSERT INTO sales_orders (id, order_no, branch_id, cashier_member_id, total, status, created_at) VALUES ('o', 'HD-1', 'b', 'm', 1, 'VOID', 'x')",
      "CHECK",
    ],
    [
      "INSERT INTO held_carts (id, member_id, cart, item_count, total, created_at) VALUES ('h', 'm', '{', 1, 1, 'x')",
      "CHECK",
    ],
    [
      "INSERT INTO store_product_units (store_product_id, id, name, conversion_to_base_milli) VALUES ('p', 'u', 'cái', 0)",
      "CHECK",
    ],
    [
      "INSERT INTO store_product_units (store_product_id, id, name, conversion_to_base_milli, price) VALUES ('p', 'u', 'cái', 1000, -1)",
      "CHECK",
    ],
    ["INSERT INTO store_product_barcodes (barcode, store_product_id, source) VALUES ('1', 'p', 'LOCAL')", "CHECK"],
    [
      "INSERT INTO customer_group_discount_rules (price_group_id, scope, kind, value) VALUES ('g', 'ALL', 'PERCENT', 0)",
      "CHECK",
    ],
    [
      "INSERT INTO customer_group_discount_rules (price_group_id, scope, kind, value) VALUES ('g', 'ALL', 'FIXED', 5)",
      "CHECK",
    ],
    ["INSERT INTO roles (id, code, name, permissions) VALUES ('r', 'c', 'n', 'sale.view')", "CHECK"],
    ["INSERT INTO tenant_members (id, role_id, display_name, branch_ids) VALUES ('t', 'r', 'n', '[b1')", "CHECK"],
    [
      "INSERT INTO stock_adjustments (id, adjustment_no, adjustment_type, branch_id, reason, member_id, member_name, created_at, event_id) VALUES ('a', 'DC-1', 'LOST', 'b', 'r', 'm', 'n', 'x', 'e')",
      "CHECK",
    ],
    [
      "INSERT INTO stock_adjustment_items (id, adjustment_id, line_no, store_product_id, product_name, unit_id, unit_name, quantity_milli, base_delta_milli) VALUES ('i', 'a', 1, 'p', 'n', 'u', 'n', 0, 1)",
      "CHECK",
    ],
  ])("%s is refused", async (sql, text) => {
    await refused(run(sql), text);
  });

  it("reads back the tenant defaults", async () => {
    await run("INSERT INTO tenant_settings (tenant_id, order_prefix) VALUES ('t1', 'HD')");
    expect(
      await q(
        "SELECT currency, timezone, default_payment_method, expiry_warning_days, offline_login_days, " +
          "receipt_template, loyalty_earn_per_amount, loyalty_redeem_value, scale_barcode FROM tenant_settings",
      ),
    ).toEqual([
      {
        currency: "VND",
        timezone: "Asia/Ho_Chi_Minh",
        default_payment_method: "CASH",
        expiry_warning_days: 7,
        offline_login_days: 7,
        receipt_template: "{}",
        loyalty_earn_per_amount: 10000,
        loyalty_redeem_value: 1000,
        scale_barcode: "{}",
      },
    ]);
  });

  it("lets a sale name its event before the event is written, but not commit without it", async () => {
    const order = (id: string, no: string, eventId: string) =>
      `INSERT INTO sales_orders (id, order_no, branch_id, cashier_member_id, total, created_at, event_id) ` +
      `VALUES ('${id}', '${no}', 'b1', 'm', 10000, 'x', '${eventId}')`;
    await run(
      order("o1", "HD-0001", "ev-o1"),
      "INSERT INTO sales_order_items (id, order_id, line_no, store_product_id, product_name, quantity_milli, base_quantity_milli, unit_price, line_total) VALUES ('i1', 'o1', 1, 'p', 'n', 1000, 1000, 10000, 10000)",
      "INSERT INTO payments (id, order_id, method, amount, created_at) VALUES ('pay1', 'o1', 'CASH', 10000, 'x')",
      event("ev-o1", 31),
    );
    await refused(run(order("o2", "HD-0002", "ev-missing")), "FOREIGN KEY constraint failed");
    expect(await q("SELECT id FROM sales_orders")).toEqual([{ id: "o1" }]);
    await refused(run(order("o3", "HD-0001", "ev-o1")), "UNIQUE constraint failed: sales_orders.order_no");
    await refused(
      run(
        "INSERT INTO sales_order_items (id, order_id, line_no, store_product_id, product_name, quantity_milli, base_quantity_milli, unit_price, line_total) VALUES ('i2', 'o1', 1, 'p', 'n', 1000, 1000, 1, 1)",
      ),
      "UNIQUE constraint failed",
    );
    await run("DELETE FROM sales_orders WHERE id = 'o1'");
    expect(await q("SELECT (SELECT count(*) FROM sales_order_items) + (SELECT count(*) FROM payments) AS n")).toEqual([
      { n: 0 },
    ]);
  });

  it("allows one draft stocktake at a time and any number of unnumbered ones", async () => {
    const take = (id: string, status: string, no: string | null = null): Statement => ({
      sql: "INSERT INTO stocktakes (id, stocktake_no, branch_id, member_id, member_name, status, started_at) VALUES (?, ?, ?, 'm', 'n', ?, 'x')",
      params: [id, no, id === "k2" ? "b2" : "b1", status],
    });
    await run(take("k1", "DRAFT"));
    await refused(run(take("k2", "DRAFT")), "UNIQUE constraint failed");
    await run("UPDATE stocktakes SET status = 'CANCELLED' WHERE id = 'k1'", take("k2", "DRAFT"));
    await run(take("k3", "CANCELLED"), take("k4", "CANCELLED"), take("k5", "COMPLETED", "KK-1"));
    await refused(run(take("k6", "COMPLETED", "KK-1")), "UNIQUE constraint failed");
  });

  it("keeps a goods receipt that still has lines", async () => {
    await run(
      "INSERT INTO goods_receipts (id, receipt_no, branch_id, member_id, member_name, total, created_at, event_id) VALUES ('g1', 'NK-1', 'b', 'm', 'n', 0, 'x', 'e')",
      "INSERT INTO goods_receipt_items (id, receipt_id, line_no, store_product_id, product_name, unit_id, unit_name, quantity_milli, base_quantity_milli, unit_cost, line_total) VALUES ('gi', 'g1', 1, 'p', 'n', 'u', 'n', 1000, 1000, 0, 0)",
    );
    await refused(run("DELETE FROM goods_receipts WHERE id = 'g1'"), "FOREIGN KEY constraint failed");
  });
});

describe("the full-text indexes", () => {
  const hits = (match: string) =>
    q("SELECT rowid AS n FROM store_products_fts WHERE store_products_fts MATCH ? ORDER BY rowid", [match]);

  it("follow inserts, updates of the search text and deletes, and nothing else", async () => {
    await run(
      "INSERT INTO store_products (n, id, display_name, search_text) VALUES (7, 'sp7', 'Sữa tươi', 'sua tuoi')",
    );
    expect(await hits('"su"*')).toEqual([{ n: 7 }]);
    await run("UPDATE store_products SET selling_price = 12000 WHERE id = 'sp7'");
    expect(await hits('"tuoi"')).toEqual([{ n: 7 }]);
    await run("UPDATE store_products SET search_text = 'banh' WHERE id = 'sp7'");
    expect(await hits('"su"*')).toEqual([]);
    expect(await hits('"ba"*')).toEqual([{ n: 7 }]);
    await run("DELETE FROM store_products WHERE id = 'sp7'");
    expect(await hits('"ba"*')).toEqual([]);
    await run("INSERT INTO store_products_fts (store_products_fts, rank) VALUES ('integrity-check', 1)");
  });
});
