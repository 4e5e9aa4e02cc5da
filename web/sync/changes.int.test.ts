import { beforeEach, describe, expect, it } from "vitest";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import {
  dbClient,
  findStoreProductByBarcode,
  findWeighedProductByPlu,
  searchStoreProducts,
  type SqlValue,
} from "../data";
import { changeStatements, type ChangeRecord } from "./changes";
import { applyPullPage, type PulledEvent } from "./pullPage";
import { buildOutboxEvent } from "./outbox";
import { readSetAsideRecords } from "./setAside";
import { raiseNextDeviceSeqStatement, readSyncState } from "./syncState";

withMigratedHost();

const q = <T extends Record<string, unknown> = Record<string, unknown>>(sql: string, params: SqlValue[] = []) =>
  dbClient.query<T>(sql, params);

const apply = async (changes: ChangeRecord[]) =>
  dbClient.transaction((await changeStatements(dbClient, changes)).statements);

let nextSequence = 1000;
const event = (changes: ChangeRecord[], fields: Partial<PulledEvent> = {}): PulledEvent => ({
  server_sequence: ++nextSequence,
  event_id: `srv-${nextSequence}`,
  event_type: "SYNC",
  changes,
  ...fields,
});
const page = (events: PulledEvent[]) => ({ events, has_more: false, next_cursor: events.at(-1)?.server_sequence ?? 0 });

beforeEach(async () => {
  await dbClient.transaction([
    { sql: "UPDATE sync_outbox SET status = 'ACKNOWLEDGED'" },
    ...[
      "sync_outbox",
      "sync_inbox",
      "sync_state",
      "customers",
      "customer_points_ledger",
      "customer_debt_ledger",
      "stock_balances",
      "sales_orders",
      "payments",
      "store_products",
      "tenant_members",
      "customer_group_discount_rules",
    ].map((t) => ({ sql: `DELETE FROM ${t}` })),
    raiseNextDeviceSeqStatement(1),
  ]);
});

const customer = (id: string, seq: number, data: Record<string, unknown>): ChangeRecord => ({
  table: "customers",
  key: { id },
  data,
  seq,
});

describe("the sequence guards and the order of records", () => {
  // Each case: the records written first, then the records under test, and what the table holds after.
  it.each<[string, ChangeRecord[], ChangeRecord[], string, unknown[]]>([
    [
      "a customer at seq 41 ignores a change at seq 40",
      [customer("c1", 41, { name: "Lan", debt_balance: "0" })],
      [customer("c1", 40, { name: "Lan cũ" })],
      "SELECT name, sync_seq FROM customers",
      [{ name: "Lan", sync_seq: 41 }],
    ],
    [
      "a customer at seq 41 takes a change at seq 41",
      [customer("c1", 41, { name: "Lan" })],
      [customer("c1", 41, { name: "Lan mới" })],
      "SELECT name, sync_seq FROM customers",
      [{ name: "Lan mới", sync_seq: 41 }],
    ],
    [
      "stock at an equal seq stays as it is",
      [{ table: "stock_balances", key: { branch_id: "b1", store_product_id: "sp1" }, data: { quantity: "5" }, seq: 7 }],
      [{ table: "stock_balances", key: { branch_id: "b1", store_product_id: "sp1" }, data: { quantity: "9" }, seq: 7 }],
      "SELECT quantity_milli, sync_seq FROM stock_balances",
      [{ quantity_milli: 5000, sync_seq: 7 }],
    ],
    [
      "stock at a newer seq is replaced",
      [{ table: "stock_balances", key: { branch_id: "b1", store_product_id: "sp1" }, data: { quantity: "5" }, seq: 7 }],
      [
        {
          table: "stock_balances",
          key: { branch_id: "b1", store_product_id: "sp1" },
          data: { quantity: "2.5" },
          seq: 8,
        },
      ],
      "SELECT quantity_milli, sync_seq FROM stock_balances",
      [{ quantity_milli: 2500, sync_seq: 8 }],
    ],
    [
      "a points entry pulled twice moves the balance once",
      [customer("c1", 3, { name: "Lan", points_balance: 10 })],
      [
        { table: "loyalty_ledger", key: { id: "l1" }, data: { customer_id: "c1", delta: 2.5, type: "EARN" }, seq: 9 },
        { table: "loyalty_ledger", key: { id: "l1" }, data: { customer_id: "c1", delta: 2.5, type: "EARN" }, seq: 9 },
      ],
      "SELECT points_balance, (SELECT count(*) FROM customer_points_ledger) AS entries FROM customers",
      [{ points_balance: 12.5, entries: 1 }],
    ],
    [
      "a debt entry no newer than the customer row leaves the balance",
      [customer("c1", 9, { name: "Lan", debt_balance: "50000" })],
      [{ table: "customer_debt_ledger", key: { id: "d1" }, data: { customer_id: "c1", amount: "20000.00" }, seq: 9 }],
      "SELECT debt_balance, (SELECT count(*) FROM customer_debt_ledger) AS entries FROM customers",
      [{ debt_balance: 50000, entries: 1 }],
    ],
    [
      "items that come before their order are written after it",
      [],
      [
        {
          table: "sales_order_items",
          key: { id: "i1" },
          data: {
            order_id: "o1",
            store_product_id: "sp1",
            product_name_snapshot: "Sữa",
            quantity: "2",
            unit_price: "10000",
            line_total: "20000",
          },
          seq: 5,
        },
        {
          table: "sales_orders",
          key: { id: "o1" },
          data: {
            order_no: "HD-Q02-260301-000001",
            branch_id: "b1",
            cashier_member_id: "m1",
            total: "20000",
            occurred_at: "2026-03-01T08:00:00.000Z",
          },
          seq: 5,
        },
      ],
      "SELECT o.order_no, i.quantity_milli FROM sales_orders o JOIN sales_order_items i ON i.order_id = o.id",
      [{ order_no: "HD-Q02-260301-000001", quantity_milli: 2000 }],
    ],
    [
      "an order stored newer keeps its status",
      [
        {
          table: "sales_orders",
          key: { id: "o1" },
          data: {
            order_no: "HD-1",
            branch_id: "b1",
            cashier_member_id: "m1",
            total: "1000",
            status: "CANCELLED",
            occurred_at: "2026-03-01T08:00:00.000Z",
          },
          seq: 12,
        },
      ],
      [{ table: "sales_orders", key: { id: "o1" }, data: { order_no: "HD-1", status: "COMPLETED" }, seq: 11 }],
      "SELECT status FROM sales_orders",
      [{ status: "CANCELLED" }],
    ],
    [
      "search_text follows a phone change and keeps the stored name",
      [customer("c1", 1, { name: "Nguyễn Thị Lan", phone: "0901", code: "KH1" })],
      [customer("c1", 2, { phone: "0987 654" })],
      "SELECT phone, search_text FROM customers",
      [{ phone: "0987 654", search_text: "nguyen thi lan 0987 654 kh1" }],
    ],
    [
      "a store product without any name is not created",
      [],
      [{ table: "store_products", key: { id: "sp9" }, data: { selling_price: "1000" }, seq: 3 }],
      "SELECT count(*) AS n FROM store_products",
      [{ n: 0 }],
    ],
    [
      "a PERCENT discount of 7 is kept as 700 basis points",
      [],
      [
        {
          table: "customer_group_discount_rules",
          key: { id: "g1" },
          data: {
            rules: [
              { scope: "ALL", kind: "PERCENT", value: 7 },
              { scope: "PRODUCT", target_id: "sp1", kind: "AMOUNT", value: "1500.00" },
            ],
          },
          seq: 1,
        },
      ],
      "SELECT kind, value FROM customer_group_discount_rules ORDER BY kind DESC",
      [
        { kind: "PERCENT", value: 700 },
        { kind: "AMOUNT", value: 1500 },
      ],
    ],
  ])("%s", async (_name, before, changes, sql, expected) => {
    if (before.length > 0) await apply(before);
    await apply(changes);
    expect(await q(sql)).toEqual(expected);
  });
});

describe("server text never reaches the SQL", () => {
  it("writes only the known columns of a record whose names carry SQL", async () => {
    const hostile: ChangeRecord[] = [
      customer("c1", 1, {
        name: "Robert'); DROP TABLE customers; --",
        "phone = 'x', debt_balance = 999999 --": "1",
        "name) VALUES ('x'); DELETE FROM customers; --": "y",
      }),
      { table: "customers; DROP TABLE sync_outbox; --", key: { id: "c2" }, data: { name: "x" }, seq: 1 },
      { table: "customers", key: { "id = id OR 1=1 --": "c3" }, data: { name: "x" }, seq: 1 },
    ];
    await expect(changeStatements(dbClient, hostile)).rejects.toThrow("a customers change without a key");
    const { statements, skippedUnknown } = await changeStatements(dbClient, hostile.slice(0, 2));
    expect(skippedUnknown).toEqual(["customers; DROP TABLE sync_outbox; --"]);
    for (const s of statements) expect(s.sql).not.toMatch(/DROP|DELETE|999999|Robert/);
    await dbClient.transaction(statements);
    expect(await q("SELECT id, name, phone, debt_balance FROM customers")).toEqual([
      { id: "c1", name: "Robert'); DROP TABLE customers; --", phone: null, debt_balance: 0 },
    ]);
    expect(await q("SELECT count(*) AS n FROM sync_outbox")).toEqual([{ n: 0 }]);
  });
});

describe("a pulled page", () => {
  it("settles this till's own events: REJECTED becomes FAILED with the server sequence", async () => {
    const mine = buildOutboxEvent({
      eventType: "CUSTOMER_CREATED",
      entityType: "CUSTOMER",
      entityId: "c1",
      actorMemberId: "m1",
      branchId: "b1",
      occurredAt: "2026-03-01T08:00:00.000Z",
      payload: { customer: { id: "c1" } },
    });
    await dbClient.transaction(mine.statements);
    const rejected = event([], { event_id: mine.eventId, status: "REJECTED", event_type: "CUSTOMER_CREATED" });
    await applyPullPage(dbClient, page([rejected]), "dev-1");
    expect(await q("SELECT status, server_sequence, next_attempt_at FROM sync_outbox")).toEqual([
      { status: "FAILED", server_sequence: rejected.server_sequence, next_attempt_at: null },
    ]);
    expect(await q("SELECT event_id, applied_at IS NOT NULL AS applied FROM sync_inbox")).toEqual([
      { event_id: mine.eventId, applied: 1 },
    ]);
  });

  // What the sync page shows as the reason: a refusal's code the server sent, else the one the push stored.
  it.each<
    [string, { status: string; error: string | null }, Partial<PulledEvent>, { status: string; error: string | null }]
  >([
    [
      "a refusal with its code",
      { status: "SENDING", error: null },
      { status: "REJECTED", error_code: "UNKNOWN_ACTOR" },
      { status: "FAILED", error: "UNKNOWN_ACTOR" },
    ],
    [
      "a refusal without one, of an event parked",
      { status: "FAILED", error: "sync.event-invalid" },
      { status: "REJECTED" },
      { status: "FAILED", error: "sync.event-invalid" },
    ],
    [
      "a refusal with a code the till cannot store",
      { status: "PENDING", error: null },
      { status: "REJECTED", error_code: { code: 7 } as never },
      { status: "FAILED", error: "REJECTED" },
    ],
    [
      "a parked event the server took after all",
      { status: "FAILED", error: "sync.event-invalid" },
      { status: "APPLIED" },
      { status: "ACKNOWLEDGED", error: null },
    ],
  ])("settles %s", async (_what, before, pulled, after) => {
    const mine = buildOutboxEvent({
      eventType: "CUSTOMER_CREATED",
      entityType: "CUSTOMER",
      entityId: "c-thu",
      actorMemberId: "m1",
      branchId: "b1",
      occurredAt: "2026-03-01T08:00:00.000Z",
      payload: { customer: { id: "c-thu", name: "Chị Thu" } },
    });
    await dbClient.transaction([
      ...mine.statements,
      { sql: "UPDATE sync_outbox SET status = ?, last_error = ?", params: [before.status, before.error] },
    ]);
    await applyPullPage(
      dbClient,
      page([event([], { event_id: mine.eventId, event_type: "CUSTOMER_CREATED", ...pulled })]),
      "dev-1",
    );
    expect(await q("SELECT status, last_error AS error FROM sync_outbox")).toEqual([after]);
  });

  it("leaves each store product searchable by the name its newest record gave, among records of other kinds", async () => {
    const product = (id: string, seq: number, data: Record<string, unknown>): ChangeRecord => ({
      table: "store_products",
      key: { id },
      data,
      seq,
    });
    const order = (id: string, seq: number): ChangeRecord => ({
      table: "sales_orders",
      key: { id },
      data: {
        order_no: `HD-${id}`,
        branch_id: "b1",
        cashier_member_id: "m1",
        total: "1000",
        occurred_at: "2026-03-01T08:00:00.000Z",
        items: [{ id: `${id}-1`, store_product_id: "sp1", product_name_snapshot: "Sữa", quantity: "1" }],
      },
      seq,
    });
    const found = async (text: string) => (await searchStoreProducts(dbClient, text)).map((p) => p.id).sort();
    const texts = () => q("SELECT id, search_text FROM store_products ORDER BY id");

    await applyPullPage(
      dbClient,
      page([
        event([product("sp1", 10, { display_name: "Sữa tươi Đà Lạt", selling_price: "12000" })]),
        event([
          {
            table: "stock_balances",
            key: { branch_id: "b1", store_product_id: "sp1" },
            data: { quantity: "3" },
            seq: 11,
          },
        ]),
        event([order("o-fts-1", 12), customer("c1", 12, { name: "Lan" })]),
        event([product("sp2", 13, { display_name: "Bánh mì", selling_price: "5000" })]),
        event([product("sp1", 9, { display_name: "Nước cũ" }), order("o-fts-2", 14)]),
      ]),
      null,
    );
    expect(await texts()).toEqual([
      { id: "sp1", search_text: "sua tuoi da lat" },
      { id: "sp2", search_text: "banh mi" },
    ]);
    expect([await found("sua tuoi"), await found("banh"), await found("nuoc")]).toEqual([["sp1"], ["sp2"], []]);
    expect(
      await q("SELECT name_key, name FROM stock_levels WHERE store_product_id = 'sp1' AND branch_id = 'b1'"),
    ).toEqual([{ name_key: "sua tuoi da lat", name: "Sữa tươi Đà Lạt" }]);

    // A rename, and a change that keeps the name.
    await applyPullPage(
      dbClient,
      page([
        event([product("sp1", 20, { display_name: "Sữa chua" }), order("o-fts-3", 20)]),
        event([product("sp2", 21, { display_name: "Bánh mì", selling_price: "6000" })]),
      ]),
      null,
    );
    expect(await texts()).toEqual([
      { id: "sp1", search_text: "sua chua" },
      { id: "sp2", search_text: "banh mi" },
    ]);
    expect([await found("sua chua"), await found("tuoi"), await found("banh mi")]).toEqual([["sp1"], [], ["sp2"]]);
    expect(await q("SELECT selling_price FROM store_products WHERE id = 'sp2'")).toEqual([{ selling_price: 6000 }]);
    expect(await q("SELECT name_key FROM stock_levels WHERE store_product_id = 'sp1' AND branch_id = 'b1'")).toEqual([
      { name_key: "sua chua" },
    ]);
  });

  it("moves the cursor only forward", async () => {
    await applyPullPage(dbClient, { events: [], has_more: false, next_cursor: 50 }, null);
    await applyPullPage(dbClient, { events: [], has_more: false, next_cursor: 20 }, null);
    expect(await readSyncState(dbClient, "tenant_cursor")).toBe("50");
  });

  it("fails as a whole on a record without a key, and with set-aside writes the rest and keeps the bad one", async () => {
    const bad = event([
      customer("c1", 4, { name: "Lan" }),
      { table: "stock_balances", key: {}, data: { quantity: "1" }, seq: 4 },
      { table: "customers", key: { id: "c2" }, data: { name: "Hoa", credit_limit: "not money" }, seq: 4 },
    ]);
    await expect(applyPullPage(dbClient, page([bad]), null)).rejects.toThrow("a stock_balances change without a key");
    expect(await q("SELECT count(*) AS n FROM customers")).toEqual([{ n: 0 }]);

    const applied = await applyPullPage(dbClient, page([bad]), null, { setAsideBadRecords: true });
    expect(applied.setAside).toBe(2);
    expect(await q("SELECT id FROM customers")).toEqual([{ id: "c1" }]);
    expect((await readSetAsideRecords(dbClient)).map((r) => [r.table, r.serverSequence, r.source])).toEqual([
      ["stock_balances", bad.server_sequence, "pull"],
      ["customers", bad.server_sequence, "pull"],
    ]);
    expect(await readSyncState(dbClient, "tenant_cursor")).toBe(String(bad.server_sequence));
  });

  it("sets aside a record the database refuses, found by trying each record in turn", async () => {
    // A negative price breaks a CHECK constraint only when the statement runs.
    const bad = event([
      customer("c1", 4, { name: "Lan" }),
      {
        table: "store_product_group_prices",
        key: { store_product_id: "sp1" },
        data: { groups: [{ price_group_id: "g1", product_unit_id: "u1", price: "-5" }] },
        seq: 4,
      },
      customer("c2", 4, { name: "Hoa" }),
    ]);
    await expect(applyPullPage(dbClient, page([bad]), null)).rejects.toMatchObject({ code: "DB_SQL" });
    const applied = await applyPullPage(dbClient, page([bad]), null, { setAsideBadRecords: true });
    expect(applied.setAside).toBe(1);
    expect(await q("SELECT id FROM customers ORDER BY id")).toEqual([{ id: "c1" }, { id: "c2" }]);
    expect((await readSetAsideRecords(dbClient)).map((r) => r.table)).toEqual(["store_product_group_prices"]);
  });

  it("finds two refused records among a thousand in a few trials, by halves, and writes the rest", async () => {
    const refusedAt = new Set([300, 701]);
    const records = Array.from({ length: 1000 }, (_, i): ChangeRecord =>
      refusedAt.has(i)
        ? {
            table: "store_product_group_prices",
            key: { store_product_id: `sp${i}` },
            data: { groups: [{ price_group_id: "g-si", product_unit_id: "u-thung", price: "-12000" }] },
            seq: 9,
          }
        : customer(`c${String(i).padStart(4, "0")}`, 9, {
            name: `Khách Nguyễn ${i}`,
            phone: `09${String(i).padStart(8, "0")}`,
          }),
    );
    let transactions = 0;
    const counted: typeof dbClient = {
      query: (sql, params) => dbClient.query(sql, params),
      transaction: (statements) => ((transactions += 1), dbClient.transaction(statements)),
    };
    const bad = event(records);
    const applied = await applyPullPage(counted, page([bad]), null, { setAsideBadRecords: true });
    expect(applied.setAside).toBe(2);
    // Each record in turn would take a thousand trials.
    expect(transactions).toBeLessThan(50);
    expect(await q("SELECT count(*) AS n FROM customers")).toEqual([{ n: 998 }]);
    expect(await q("SELECT count(*) AS n FROM store_product_group_prices")).toEqual([{ n: 0 }]);
    expect(await q("SELECT search_text FROM customers WHERE id = 'c0999'")).toEqual([
      { search_text: "khach nguyen 999 0900000999" },
    ]);
    expect((await readSetAsideRecords(dbClient)).map((r) => [r.table, r.serverSequence])).toEqual([
      ["store_product_group_prices", bad.server_sequence],
      ["store_product_group_prices", bad.server_sequence],
    ]);
    expect(await readSyncState(dbClient, "tenant_cursor")).toBe(String(bad.server_sequence));
  });

  it("ends the sessions of a member whose lease was revoked on this till, not on another", async () => {
    await apply([
      {
        table: "tenant_members",
        key: { id: "m1" },
        data: { role_id: "r1", display_name: "Lan", offline_lease_expires_at: "2026-04-01T00:00:00.000Z" },
        seq: 1,
      },
    ]);
    const other = await applyPullPage(
      dbClient,
      page([
        event([], {
          event_type: "MEMBER_UPDATED",
          payload: { member_id: "m1", action: "lease_revoked", device_id: "dev-2" },
        }),
      ]),
      "dev-1",
    );
    expect([...other.effects.endSessionsOf]).toEqual([]);
    expect([...other.effects.refreshSessionsOf]).toEqual(["m1"]);
    expect(await q("SELECT offline_lease_expires_at AS lease FROM tenant_members")).toEqual([
      { lease: "2026-04-01T00:00:00.000Z" },
    ]);
    const here = await applyPullPage(
      dbClient,
      page([
        event([], {
          event_type: "MEMBER_UPDATED",
          payload: { member_id: "m1", action: "lease_revoked", device_id: "dev-1" },
        }),
      ]),
      "dev-1",
    );
    expect([...here.effects.endSessionsOf]).toEqual(["m1"]);
    expect(await q("SELECT offline_lease_expires_at AS lease FROM tenant_members")).toEqual([{ lease: null }]);
  });
});

describe("names from the server pick no code", () => {
  const names = ["constructor", "__proto__", "toString", "valueOf", "hasOwnProperty"];
  // What a record that chose its own writer would run.
  const hostile = (table: string, i: number) =>
    JSON.parse(
      JSON.stringify({
        table,
        key: { id: `x${i}` },
        data: { name: "x" },
        seq: 5,
        sql: "UPDATE sync_outbox SET status = 'ACKNOWLEDGED'",
        params: [],
      }),
    ) as ChangeRecord;

  it.each(names)("a pulled record of table %s runs nothing, and the rest of the page applies", async (name) => {
    const mine = buildOutboxEvent({
      eventType: "CUSTOMER_CREATED",
      entityType: "CUSTOMER",
      entityId: "c9",
      actorMemberId: "m1",
      branchId: "b1",
      occurredAt: "2026-03-01T08:00:00.000Z",
      payload: { customer: { id: "c9" } },
    });
    const other = buildOutboxEvent({
      eventType: "CUSTOMER_CREATED",
      entityType: "CUSTOMER",
      entityId: "c8",
      actorMemberId: "m1",
      branchId: "b1",
      occurredAt: "2026-03-01T08:00:00.000Z",
      payload: { customer: { id: "c8" } },
    });
    await dbClient.transaction([...mine.statements, ...other.statements]);
    const pulled = page([
      event([hostile(name, 1), customer("c1", 5, { name: "Lan" }), hostile(name, 2)]),
      // This till's own event coming back with a status no one knows.
      event([], { event_id: other.eventId, status: name }),
    ]);
    const applied = await applyPullPage(dbClient, pulled, "dev-1");
    expect(applied.skipped).toEqual([name]);
    expect(await q("SELECT event_id, status FROM sync_outbox ORDER BY device_seq")).toEqual([
      { event_id: mine.eventId, status: "PENDING" },
      { event_id: other.eventId, status: "ACKNOWLEDGED" },
    ]);
    expect(await q("SELECT id, name FROM customers")).toEqual([{ id: "c1", name: "Lan" }]);
    expect(await readSyncState(dbClient, "tenant_cursor")).toBe(String(pulled.next_cursor));
  });
});

describe("a record changes only the columns it carries", () => {
  const product = (seq: number, data: Record<string, unknown>): ChangeRecord => ({
    table: "store_products",
    key: { id: "sp-w" },
    data,
    seq,
  });

  it("keeps a weighed, untracked product weighed, labelled and untracked after a price-only change", async () => {
    await applyPullPage(
      dbClient,
      page([
        event([
          product(10, {
            display_name: "Thịt heo",
            product_id: "p-w",
            selling_price: "150000",
            sold_by_weight: true,
            plu: "1234",
            track_inventory: false,
            allow_negative_stock: true,
            minimum_stock: "2",
            store_category_id: "cat-1",
          }),
        ]),
      ]),
      null,
    );
    await applyPullPage(dbClient, page([event([product(11, { selling_price: "160000" })])]), null);
    expect((await findWeighedProductByPlu(dbClient, "1234"))?.id).toBe("sp-w");
    expect(
      await q(
        "SELECT display_name, product_id, selling_price, sold_by_weight, plu, track_inventory, allow_negative_stock, " +
          "minimum_stock_milli, store_category_id, is_active, sync_seq FROM store_products",
      ),
    ).toEqual([
      {
        display_name: "Thịt heo",
        product_id: "p-w",
        selling_price: 160000,
        sold_by_weight: 1,
        plu: "1234",
        track_inventory: 0,
        allow_negative_stock: 1,
        minimum_stock_milli: 2000,
        store_category_id: "cat-1",
        is_active: 1,
        sync_seq: 11,
      },
    ]);
    // Only what a record says of weighing changes the label.
    await apply([product(12, { sold_by_weight: false })]);
    expect(await q("SELECT sold_by_weight, plu FROM store_products")).toEqual([{ sold_by_weight: 0, plu: null }]);
  });

  it("writes nothing for a store product it does not hold and whose record has no name", async () => {
    await apply([product(3, { selling_price: "1000" })]);
    expect(await q("SELECT count(*) AS n FROM store_products")).toEqual([{ n: 0 }]);
  });

  it.each<[string, ChangeRecord, ChangeRecord, string, unknown[]]>([
    [
      "a stock row keeps its cost when a record carries only the quantity",
      {
        table: "stock_balances",
        key: { branch_id: "b1", store_product_id: "sp1" },
        data: { quantity: "5", avg_cost: 900 },
        seq: 1,
      },
      { table: "stock_balances", key: { branch_id: "b1", store_product_id: "sp1" }, data: { quantity: "4" }, seq: 2 },
      "SELECT quantity_milli, avg_cost, sync_seq FROM stock_balances",
      [{ quantity_milli: 4000, avg_cost: 900, sync_seq: 2 }],
    ],
    [
      "a catalogue unit keeps its name and conversion when a record carries only the base flag",
      {
        table: "product_units",
        key: { id: "u1" },
        data: { product_id: "p1", name: "Thùng", conversion_to_base: "24" },
        seq: 1,
      },
      { table: "product_units", key: { id: "u1" }, data: { is_base: false }, seq: 2 },
      "SELECT product_id, name, conversion_to_base_milli, is_base FROM product_units WHERE id = 'u1'",
      [{ product_id: "p1", name: "Thùng", conversion_to_base_milli: 24000, is_base: 0 }],
    ],
    [
      "a catalogue code keeps its unit when a record carries only its type",
      {
        table: "product_barcodes",
        key: { barcode: "8930001" },
        data: { product_id: "p1", product_unit_id: "u1" },
        seq: 1,
      },
      { table: "product_barcodes", key: { barcode: "8930001" }, data: { barcode_type: "EAN13" }, seq: 2 },
      "SELECT product_id, product_unit_id, barcode_type FROM product_barcodes WHERE barcode = '8930001'",
      [{ product_id: "p1", product_unit_id: "u1", barcode_type: "EAN13" }],
    ],
    [
      "a store code keeps its unit and primary mark when a record carries only its source",
      {
        table: "store_product_barcodes",
        key: { barcode: "2000001" },
        data: { store_product_id: "sp1", product_unit_id: "u1", is_primary: true },
        seq: 1,
      },
      {
        table: "store_product_barcodes",
        key: { barcode: "2000001" },
        data: { store_product_id: "sp1", source: "GLOBAL" },
        seq: 2,
      },
      "SELECT store_product_id, product_unit_id, is_primary, source FROM store_product_barcodes WHERE barcode = '2000001'",
      [{ store_product_id: "sp1", product_unit_id: "u1", is_primary: 1, source: "GLOBAL" }],
    ],
    [
      "a cancelled order stays cancelled when a record carries only the reason",
      {
        table: "sales_orders",
        key: { id: "o-k" },
        data: {
          order_no: "HD-k",
          branch_id: "b1",
          cashier_member_id: "m1",
          total: "1000",
          occurred_at: "2026-03-01T08:00:00.000Z",
          status: "CANCELLED",
          cancelled_at: "2026-03-01T09:00:00.000Z",
        },
        seq: 1,
      },
      { table: "sales_orders", key: { id: "o-k" }, data: { cancel_reason: "Khách đổi ý" }, seq: 2 },
      "SELECT status, cancelled_at, cancel_reason, sync_seq FROM sales_orders WHERE id = 'o-k'",
      [{ status: "CANCELLED", cancelled_at: "2026-03-01T09:00:00.000Z", cancel_reason: "Khách đổi ý", sync_seq: 2 }],
    ],
    [
      "a cancelled return stays cancelled when a record carries only its reason",
      {
        table: "sales_returns",
        key: { id: "r-k" },
        data: {
          return_no: "HD-TH-k",
          order_id: "o-k",
          branch_id: "b1",
          refund_total: "1000",
          status: "CANCELLED",
          occurred_at: "2026-03-01T08:00:00.000Z",
        },
        seq: 1,
      },
      { table: "sales_returns", key: { id: "r-k" }, data: { reason: "Nhầm hàng" }, seq: 2 },
      "SELECT status, sync_seq FROM sales_returns WHERE id = 'r-k'",
      [{ status: "CANCELLED", sync_seq: 2 }],
    ],
    [
      "a price group keeps its discount rules when a record does not carry them",
      {
        table: "customer_group_discount_rules",
        key: { id: "g1" },
        data: { rules: [{ scope: "ALL", kind: "PERCENT", value: "5" }] },
        seq: 1,
      },
      { table: "customer_group_discount_rules", key: { id: "g1" }, data: {}, seq: 2 },
      "SELECT price_group_id, scope, kind, value FROM customer_group_discount_rules",
      [{ price_group_id: "g1", scope: "ALL", kind: "PERCENT", value: 500 }],
    ],
  ])("%s", async (_name, first, second, sql, expected) => {
    await dbClient.transaction([
      { sql: "DELETE FROM product_units" },
      { sql: "DELETE FROM product_barcodes" },
      { sql: "DELETE FROM store_product_barcodes" },
      { sql: "DELETE FROM sales_returns" },
    ]);
    await apply([first]);
    await apply([second]);
    expect(await q(sql)).toEqual(expected);
  });
});

describe("a store product record replaces only the lists it carries", () => {
  // A can of beer sold alone or by the case, with its maker's code on the can and the shop's own label code.
  const beer = (seq: number, data: Record<string, unknown>): ChangeRecord => ({
    table: "store_products",
    key: { id: "sp-bia" },
    data,
    seq,
  });
  const whole = beer(20, {
    display_name: "Bia Sài Gòn lon 330ml",
    selling_price: "15000",
    units: [
      { id: "u-lon", name: "Lon", conversion_to_base: "1", is_base: true },
      { id: "u-thung", name: "Thùng 24 lon", conversion_to_base: "24", price: "340000" },
    ],
    barcodes: [
      { barcode: "8934588012112", product_unit_id: "u-lon", is_primary: true },
      { barcode: "8934588012129", product_unit_id: "u-thung" },
    ],
    store_barcodes: [{ barcode: "2000012000015", product_unit_id: "u-thung" }],
  });
  const held = async () => ({
    units: (await q("SELECT id, price FROM store_product_units ORDER BY sort_order")).map((u) => `${u.id} ${u.price}`),
    codes: (await q("SELECT barcode, source, product_unit_id FROM store_product_barcodes ORDER BY barcode")).map(
      (b) => `${b.barcode} ${b.source} ${b.product_unit_id}`,
    ),
  });
  const allCodes = ["2000012000015 STORE u-thung", "8934588012112 GLOBAL u-lon", "8934588012129 GLOBAL u-thung"];

  beforeEach(async () => {
    await dbClient.transaction([
      { sql: "DELETE FROM store_product_units" },
      { sql: "DELETE FROM store_product_barcodes" },
    ]);
    await apply([whole]);
  });

  it.each<[string, Record<string, unknown>, { units: string[]; codes: string[] }]>([
    [
      "units only: the product keeps every code and still scans",
      { units: [{ id: "u-lon", name: "Lon", conversion_to_base: "1", is_base: true, price: "16000" }] },
      { units: ["u-lon 16000"], codes: allCodes },
    ],
    [
      "catalogue codes only: the units and the shop's own code stay",
      { barcodes: [{ barcode: "8934588012136", product_unit_id: "u-lon" }] },
      {
        units: ["u-lon 15000", "u-thung 340000"],
        codes: ["2000012000015 STORE u-thung", "8934588012136 GLOBAL u-lon"],
      },
    ],
    [
      "store codes only: the units and the catalogue codes stay",
      { store_barcodes: [{ barcode: "2000012000022", product_unit_id: "u-lon" }] },
      {
        units: ["u-lon 15000", "u-thung 340000"],
        codes: ["2000012000022 STORE u-lon", "8934588012112 GLOBAL u-lon", "8934588012129 GLOBAL u-thung"],
      },
    ],
    [
      "a catalogue list naming the shop's own code leaves it a store code",
      { barcodes: [{ barcode: "2000012000015", product_unit_id: "u-lon" }] },
      { units: ["u-lon 15000", "u-thung 340000"], codes: ["2000012000015 STORE u-thung"] },
    ],
    [
      "an empty store list empties only the store codes; a list that is not a list changes nothing",
      { store_barcodes: [], units: null, barcodes: "8934588012112" },
      { units: ["u-lon 15000", "u-thung 340000"], codes: allCodes.slice(1) },
    ],
  ])("%s", async (_name, data, expected) => {
    await apply([beer(21, data)]);
    expect(await held()).toEqual(expected);
    expect(await q("SELECT display_name, selling_price, sync_seq FROM store_products")).toEqual([
      { display_name: "Bia Sài Gòn lon 330ml", selling_price: 15000, sync_seq: 21 },
    ]);
  });

  it("scans by the can's code after a record that carried only the units", async () => {
    await apply([beer(21, { units: [{ id: "u-lon", name: "Lon", conversion_to_base: "1", is_base: true }] })]);
    expect(await findStoreProductByBarcode(dbClient, "8934588012112")).toMatchObject({
      product: { id: "sp-bia" },
      unit: { id: "u-lon", name: "Lon" },
    });
  });

  it("leaves the lists alone when a newer version is held", async () => {
    await apply([beer(19, { units: [], barcodes: [], store_barcodes: [] })]);
    expect(await held()).toEqual({ units: ["u-lon 15000", "u-thung 340000"], codes: allCodes });
  });
});

describe("later records of a page see the earlier ones", () => {
  it("keeps the name and price of an earlier record when a later one carries only the active flag", async () => {
    await apply([
      { table: "store_products", key: { id: "sp1" }, data: { display_name: "Sữa cũ", selling_price: "5000" }, seq: 1 },
    ]);
    await applyPullPage(
      dbClient,
      page([
        event([
          {
            table: "store_products",
            key: { id: "sp1" },
            data: { display_name: "Sữa mới", selling_price: "12000" },
            seq: 10,
          },
        ]),
        event([{ table: "store_products", key: { id: "sp1" }, data: { is_active: true }, seq: 11 }]),
      ]),
      null,
    );
    expect(await q("SELECT display_name, selling_price, search_text, sync_seq FROM store_products")).toEqual([
      { display_name: "Sữa mới", selling_price: 12000, search_text: "sua moi", sync_seq: 11 },
    ]);
  });
});

describe("a record the sequence guard refuses shapes nothing after it", () => {
  it("keeps a customer's name, and searches by it, when an older rename comes before a newer phone", async () => {
    await apply([customer("c-binh", 60, { name: "Bình" })]);
    await applyPullPage(
      dbClient,
      page([event([customer("c-binh", 55, { name: "An" })]), event([customer("c-binh", 61, { phone: "0900111222" })])]),
      null,
    );
    expect(await q("SELECT name, phone, search_text, sync_seq FROM customers")).toEqual([
      { name: "Bình", phone: "0900111222", search_text: "binh 0900111222", sync_seq: 61 },
    ]);
  });

  it("prices a store product's new unit from the price it holds, not from an older record's", async () => {
    await apply([
      {
        table: "store_products",
        key: { id: "sp-sua" },
        data: { display_name: "Sữa tươi", selling_price: "12000" },
        seq: 60,
      },
    ]);
    await applyPullPage(
      dbClient,
      page([
        event([{ table: "store_products", key: { id: "sp-sua" }, data: { selling_price: "9000" }, seq: 55 }]),
        event([
          {
            table: "store_products",
            key: { id: "sp-sua" },
            data: { units: [{ id: "u-loc", name: "Lốc 4 hộp", conversion_to_base: "4" }] },
            seq: 61,
          },
        ]),
      ]),
      null,
    );
    expect(await q("SELECT selling_price FROM store_products")).toEqual([{ selling_price: 12000 }]);
    expect(await q("SELECT name, price FROM store_product_units WHERE store_product_id = 'sp-sua'")).toEqual([
      { name: "Lốc 4 hộp", price: 48000 },
    ]);
  });

  it("creates no customer from a record without a name, so a later older one still names it", async () => {
    await applyPullPage(
      dbClient,
      page([
        event([customer("c-moi", 70, { phone: "0912000111" })]),
        event([customer("c-moi", 65, { name: "Chị Mai" })]),
      ]),
      null,
    );
    expect(await q("SELECT name, phone, search_text, sync_seq FROM customers")).toEqual([
      { name: "Chị Mai", phone: null, search_text: "chi mai", sync_seq: 65 },
    ]);
  });
});

describe("the stored cursor", () => {
  it.each([0, -5, "-1"])("is not written from a page cursor of %s when none is stored", async (next) => {
    await applyPullPage(dbClient, { events: [], has_more: false, next_cursor: next }, null);
    expect(await readSyncState(dbClient, "tenant_cursor")).toBeNull();
  });
});
