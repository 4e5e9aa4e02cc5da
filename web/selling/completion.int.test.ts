import { beforeEach, describe, expect, it } from "vitest";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { type Db, DbCommandError, dbClient } from "../data";
import type { Cart, CartLine } from "./cart";
import { openShift } from "../cash";
import { CheckoutError, type CheckoutInput, completeSale, completeSaleWithRows, prepareSale } from "./completion";
import { cashPayment, nonCashPayment, type Payment } from "./payments";
import { priceCart } from "./pricing";
import { testCustomer } from "./testCarts";
import { pairedStore, testBranch, wipeStore } from "../../e2e/support/testStore";

withMigratedHost();

let shiftId: string;
beforeEach(async () => {
  await dbClient.transaction([...wipeStore(), ...pairedStore()]);
  shiftId = (await openShift(dbClient, { memberId: "m1", branchId: testBranch, deviceId: "dev-1" })).id;
});

const q = (sql: string, params: (string | number)[] = []) => dbClient.query(sql, params);
const seq = async () => Number((await q("SELECT value FROM sync_state WHERE key = 'next_device_seq'"))[0]!.value);
const options = { storeAllowsNegativeStock: false, canDiscount: true, redeemValue: 1000 };
// 2026-01-01 23:30 UTC is already 2 January in the store's zone.
const lateEvening = new Date("2026-01-01T23:30:00.000Z");

function line(storeProductId: string, productUnitId: string, fields: Partial<CartLine>): CartLine {
  return {
    key: `${storeProductId}:${productUnitId}`,
    storeProductId,
    productUnitId,
    name: storeProductId === "milk" ? "Sữa tươi" : "Túi vải",
    unitName: "hộp",
    conversionMilli: 1000,
    quantityMilli: 1000,
    unitPrice: 0,
    listPrice: 0,
    discount: null,
    trackInventory: storeProductId === "milk",
    allowNegativeStock: false,
    archived: false,
    stockMilli: storeProductId === "milk" ? 50_000 : null,
    ...fields,
  };
}

const cashCart: Cart = {
  lines: [
    line("milk", "box", {
      unitPrice: 12_000,
      listPrice: 12_000,
      quantityMilli: 2000,
      discount: { kind: "amount", value: 1000 },
    }),
    line("milk", "pack", { unitName: "lốc", conversionMilli: 6000, unitPrice: 70_000, listPrice: 70_000 }),
    line("bag", "piece", { unitName: "cái", unitPrice: 3000, listPrice: 3000, quantityMilli: 1500 }),
  ],
  orderDiscount: { kind: "amount", value: 5000 },
  customer: null,
  redeemPoints: 0,
  noGroupPrices: false,
};

function cashSale(overrides: Partial<CheckoutInput> = {}): CheckoutInput {
  const priced = priceCart(cashCart, options);
  return {
    priced,
    payments: [cashPayment("pay-cash", 100_000, priced.total)!],
    customer: null,
    cashier: { memberId: "m1", name: "Minh" },
    now: lateEvening,
    ...overrides,
  };
}

async function tableCounts() {
  const tables = [
    "sales_orders",
    "sales_order_items",
    "payments",
    "sync_outbox",
    "sync_pending_stock",
    "document_counters",
  ];
  return Object.fromEntries(
    await Promise.all(tables.map(async (t) => [t, (await q(`SELECT COUNT(*) AS n FROM ${t}`))[0]!.n] as const)),
  );
}

describe("completeSale", () => {
  it("writes a cash sale with its lines, payment, event and stock change, and takes one device number", async () => {
    const before = await seq();
    const result = await completeSale(dbClient, cashSale());
    // Nets 23,000, 70,000 and 4,500 share the 5,000 off as 1,179, 3,590 and 231.
    expect(result).toEqual({
      orderId: result.orderId,
      orderNo: "HD-Q01-260102-000001",
      eventId: result.eventId,
      total: 92_500,
      paid: 92_500,
      change: 7500,
      debt: 0,
      cashSessionId: shiftId,
      createdAt: "2026-01-01T23:30:00.000Z",
    });
    expect(await seq()).toBe(before + 1);

    expect(await q("SELECT * FROM sales_orders")).toEqual([
      {
        id: result.orderId,
        order_no: "HD-Q01-260102-000001",
        branch_id: "b1",
        cash_session_id: shiftId,
        customer_id: null,
        customer_name: null,
        cashier_member_id: "m1",
        cashier_name: "Minh",
        channel: "POS",
        status: "COMPLETED",
        subtotal: 98_500,
        discount_total: 6000,
        tax_total: 0,
        total: 92_500,
        paid_total: 92_500,
        change_amount: 7500,
        redeem_points: 0,
        note: null,
        created_at: "2026-01-01T23:30:00.000Z",
        cancelled_at: null,
        event_id: result.eventId,
        sync_seq: 0,
        points_redeemed: 0,
        customer_phone: null,
        cancel_reason: null,
      },
    ]);
    const items = await q(
      `SELECT line_no, store_product_id, product_unit_id, product_name, unit_name, conversion_milli, quantity_milli,
         base_quantity_milli, unit_price, discount, line_total, order_id FROM sales_order_items ORDER BY line_no`,
    );
    const order_id = result.orderId;
    expect(items).toEqual([
      {
        line_no: 1,
        store_product_id: "milk",
        product_unit_id: "box",
        product_name: "Sữa tươi",
        unit_name: "hộp",
        conversion_milli: 1000,
        quantity_milli: 2000,
        base_quantity_milli: 2000,
        unit_price: 12_000,
        discount: 2179,
        line_total: 21_821,
        order_id,
      },
      {
        line_no: 2,
        store_product_id: "milk",
        product_unit_id: "pack",
        product_name: "Sữa tươi",
        unit_name: "lốc",
        conversion_milli: 6000,
        quantity_milli: 1000,
        base_quantity_milli: 6000,
        unit_price: 70_000,
        discount: 3590,
        line_total: 66_410,
        order_id,
      },
      {
        line_no: 3,
        store_product_id: "bag",
        product_unit_id: "piece",
        product_name: "Túi vải",
        unit_name: "cái",
        conversion_milli: 1000,
        quantity_milli: 1500,
        base_quantity_milli: 1500,
        unit_price: 3000,
        discount: 231,
        line_total: 4269,
        order_id,
      },
    ]);
    expect(await q("SELECT * FROM payments")).toEqual([
      {
        id: "pay-cash",
        order_id,
        method: "CASH",
        amount: 92_500,
        reference: null,
        created_at: "2026-01-01T23:30:00.000Z",
      },
    ]);

    const [event] = await q("SELECT * FROM sync_outbox WHERE event_type = 'SALE_CREATED'");
    const itemIds = (await q("SELECT id FROM sales_order_items ORDER BY line_no")).map((r) => r.id);
    expect({ ...event, payload: JSON.parse(String(event!.payload)) }).toMatchObject({
      event_id: result.eventId,
      device_seq: before,
      event_type: "SALE_CREATED",
      schema_version: 1,
      entity_type: "SALES_ORDER",
      entity_id: order_id,
      actor_member_id: "m1",
      approved_by_member_id: null,
      branch_id: "b1",
      occurred_at: "2026-01-01T23:30:00.000Z",
      status: "PENDING",
      payload: {
        order: {
          id: order_id,
          order_no: "HD-Q01-260102-000001",
          cash_session_id: shiftId,
          order_discount: "5000.00",
          subtotal: "98500.00",
          discount_total: "6000.00",
          total: "92500.00",
          paid_total: "92500.00",
        },
        items: [
          {
            id: itemIds[0],
            store_product_id: "milk",
            product_unit_id: "box",
            quantity: "2",
            unit_price: "12000.00",
            discount: "1000.00",
          },
          { id: itemIds[1], store_product_id: "milk", product_unit_id: "pack", quantity: "1", unit_price: "70000.00" },
          { id: itemIds[2], store_product_id: "bag", product_unit_id: "piece", quantity: "1.5", unit_price: "3000.00" },
        ],
        payments: [{ id: "pay-cash", method: "CASH", amount: "92500.00" }],
      },
    });
    expect(Object.keys(JSON.parse(String(event!.payload)).order)).not.toContain("customer_id");
    expect(
      await q("SELECT event_id, branch_id, store_product_id, quantity_delta_milli FROM sync_pending_stock"),
    ).toEqual([{ event_id: result.eventId, branch_id: "b1", store_product_id: "milk", quantity_delta_milli: -8000 }]);
    expect(await q("SELECT quantity_milli FROM pos_stock WHERE store_product_id = 'milk'")).toEqual([
      { quantity_milli: 42_000 },
    ]);
    expect(await q("SELECT * FROM customer_pending_debt")).toEqual([]);
    expect(await q("SELECT * FROM customer_pending_points")).toEqual([]);
    expect(await q("SELECT kind, day, last_seq FROM document_counters")).toEqual([
      { kind: "SALE", day: "260102", last_seq: 1 },
    ]);
  });

  it("writes a customer's credit sale with redeemed points, pending debt and pending points", async () => {
    const cart: Cart = {
      lines: [line("bag", "piece", { unitName: "cái", unitPrice: 100_000, listPrice: 100_000 })],
      orderDiscount: null,
      customer: testCustomer(),
      redeemPoints: 12.5,
      noGroupPrices: false,
    };
    const priced = priceCart(cart, options);
    const transfer = nonCashPayment("pay-bank", "BANK_TRANSFER", 50_000, priced.total, {
      bankAccountId: "acc",
      reference: "FT26001",
    })!;
    const before = await seq();
    const result = await completeSale(dbClient, {
      priced,
      payments: [transfer],
      customer: { id: "c1", name: "Chị Lan" },
      cashier: { memberId: "m1", name: "Minh" },
      approvedByMemberId: "boss",
      now: lateEvening,
    });
    expect(result).toMatchObject({ total: 87_500, paid: 50_000, change: 0, debt: 37_500 });
    expect(await seq()).toBe(before + 1);
    expect(
      await q(
        "SELECT customer_id, customer_name, subtotal, discount_total, total, paid_total, change_amount, points_redeemed FROM sales_orders",
      ),
    ).toEqual([
      {
        customer_id: "c1",
        customer_name: "Chị Lan",
        subtotal: 100_000,
        discount_total: 12_500,
        total: 87_500,
        paid_total: 50_000,
        change_amount: 0,
        points_redeemed: 12.5,
      },
    ]);
    expect(await q("SELECT discount, line_total FROM sales_order_items")).toEqual([
      { discount: 12_500, line_total: 87_500 },
    ]);
    expect(await q("SELECT id, method, amount, reference FROM payments")).toEqual([
      { id: "pay-bank", method: "BANK_TRANSFER", amount: 50_000, reference: "FT26001" },
    ]);
    const [event] = await q("SELECT approved_by_member_id, payload FROM sync_outbox WHERE event_id = ?", [
      result.eventId,
    ]);
    const [itemId] = (await q("SELECT id FROM sales_order_items")).map((r) => r.id);
    expect(event!.approved_by_member_id).toBe("boss");
    expect(JSON.parse(String(event!.payload))).toEqual({
      order: {
        id: result.orderId,
        order_no: "HD-Q01-260102-000001",
        cash_session_id: shiftId,
        customer_id: "c1",
        customer_name: "Chị Lan",
        redeem_points: 12.5,
        subtotal: "100000.00",
        discount_total: "12500.00",
        total: "87500.00",
        paid_total: "50000.00",
      },
      items: [
        { id: itemId, store_product_id: "bag", product_unit_id: "piece", quantity: "1", unit_price: "100000.00" },
      ],
      payments: [{ id: "pay-bank", method: "BANK_TRANSFER", amount: "50000.00", reference: "FT26001" }],
    });
    expect(await q("SELECT event_id, customer_id, delta FROM customer_pending_debt")).toEqual([
      { event_id: result.eventId, customer_id: "c1", delta: 37_500 },
    ]);
    expect(await q("SELECT event_id, customer_id, delta FROM customer_pending_points")).toEqual([
      { event_id: result.eventId, customer_id: "c1", delta: -12.5 },
    ]);
    expect(await q("SELECT * FROM sync_pending_stock")).toEqual([]);
    expect(await q("SELECT debt FROM pos_customer_debt WHERE customer_id = 'c1'")).toEqual([{ debt: 47_500 }]);
    expect(await q("SELECT points FROM pos_customer_points WHERE customer_id = 'c1'")).toEqual([{ points: 87.5 }]);
  });

  it("numbers by the business day in the store's zone and never lowers the counter", async () => {
    const noon = new Date("2026-01-02T05:00:00.000Z");
    expect((await completeSale(dbClient, cashSale({ now: new Date("2026-01-01T16:59:59.000Z") }))).orderNo).toBe(
      "HD-Q01-260101-000001",
    );
    expect((await completeSale(dbClient, cashSale({ payments: [cashPayment("p2", 100_000, 92_500)!] }))).orderNo).toBe(
      "HD-Q01-260102-000001",
    );
    await dbClient.transaction([{ sql: "UPDATE document_counters SET last_seq = 41 WHERE day = '260102'" }]);
    expect(
      (await completeSale(dbClient, cashSale({ now: noon, payments: [cashPayment("p3", 92_500, 92_500)!] }))).orderNo,
    ).toBe("HD-Q01-260102-000042");
    expect(await q("SELECT day, last_seq FROM document_counters ORDER BY day")).toEqual([
      { day: "260101", last_seq: 1 },
      { day: "260102", last_seq: 42 },
    ]);
  });

  it("writes nothing and keeps the device number when a statement in the middle fails", async () => {
    await completeSale(dbClient, cashSale());
    const counts = await tableCounts();
    const before = await seq();
    // The payment id is already taken: the order and its lines went in first, then this fails.
    const failure = await completeSale(dbClient, cashSale()).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(DbCommandError);
    expect(String((failure as Error).message)).toContain("UNIQUE constraint failed: payments.id");
    expect(await tableCounts()).toEqual(counts);
    expect(await seq()).toBe(before);
    expect(await q("SELECT last_seq FROM document_counters")).toEqual([{ last_seq: 1 }]);
  });

  it("reports a number taken meanwhile, and the next attempt finds a free number", async () => {
    const takenNo = "HD-Q01-260102-000001";
    // An order of today with that number lands between reading the counter and writing (as a pull would).
    const racing: Db = {
      query: dbClient.query,
      async transaction(statements) {
        await dbClient.transaction([
          {
            sql: "INSERT INTO sales_orders (id, order_no, branch_id, cashier_member_id, total, created_at) VALUES ('server-1', ?, 'b1', 'm9', 0, 'x')",
            params: [takenNo],
          },
        ]);
        return dbClient.transaction(statements);
      },
    };
    const before = await seq();
    const failure = await completeSale(racing, cashSale()).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CheckoutError);
    expect(failure).toMatchObject({ code: "NUMBER_TAKEN", message: `NUMBER_TAKEN: ${takenNo}` });
    expect(await q("SELECT * FROM document_counters")).toEqual([]);
    expect(await seq()).toBe(before);

    const retry = await completeSale(dbClient, cashSale());
    expect(retry.orderNo).toBe("HD-Q01-260102-000002");
  });

  it("numbers above the orders of today that came back from the server", async () => {
    await dbClient.transaction([
      {
        sql: `INSERT INTO sales_orders (id, order_no, branch_id, cashier_member_id, total, created_at) VALUES
              ('s1', 'HD-Q01-260102-000007', 'b1', 'm', 0, 'x'), ('s2', 'HD-Q01-260102-00000X', 'b1', 'm', 0, 'x'),
              ('s3', 'HD-Q02-260102-000050', 'b1', 'm', 0, 'x'), ('s4', 'HD-Q01-260101-000090', 'b1', 'm', 0, 'x'),
              ('s5', 'hd-Q01-260102-000099', 'b1', 'm', 0, 'x')`,
      },
    ]);
    expect((await completeSale(dbClient, cashSale())).orderNo).toBe("HD-Q01-260102-000008");
    expect(await q("SELECT last_seq FROM document_counters WHERE day = '260102'")).toEqual([{ last_seq: 8 }]);
  });

  it("keeps all digits past 999,999 and still sees a longer number that sorts below the counter's", async () => {
    await dbClient.transaction([
      { sql: "INSERT INTO document_counters (kind, day, last_seq) VALUES ('SALE', '260102', 500000)" },
      {
        sql: "INSERT INTO sales_orders (id, order_no, branch_id, cashier_member_id, total, created_at) VALUES ('s1', 'HD-Q01-260102-1000000', 'b1', 'm', 0, 'x')",
      },
    ]);
    expect((await completeSale(dbClient, cashSale())).orderNo).toBe("HD-Q01-260102-1000001");
  });

  it.each([
    [
      "a blocked cart",
      () => ({ priced: priceCart({ ...cashCart, lines: [] }, options), payments: [] }),
      "CART_PROBLEM: EMPTY",
    ],
    [
      "points without a customer",
      () => ({ priced: { ...priceCart(cashCart, options), redeemPoints: 3 } }),
      "CART_PROBLEM: points need a customer",
    ],
    ["an underpaid walk-in sale", () => ({ payments: [cashPayment("p", 60_000, 92_500)!] }), "NOT_PAID: UNDERPAID"],
    [
      "an overpaid sale",
      () => ({ payments: [{ ...cashPayment("p", 92_500, 92_500)!, amount: 99_000, tendered: 99_000 } as Payment] }),
      "NOT_PAID: LINE_INVALID",
    ],
  ])("refuses %s before writing anything", async (_name, change, message) => {
    const counts = await tableCounts();
    await expect(completeSale(dbClient, cashSale(change()))).rejects.toThrow(message);
    expect(await tableCounts()).toEqual(counts);
  });

  it("needs an open shift unless the till says otherwise, and a paired till", async () => {
    await dbClient.transaction([{ sql: "UPDATE cash_sessions SET status = 'CLOSED'" }]);
    await expect(completeSale(dbClient, cashSale())).rejects.toMatchObject({
      code: "NO_SHIFT",
      message: "NO_SHIFT: open a shift first",
    });
    await dbClient.transaction([{ sql: "INSERT INTO sync_state (key, value) VALUES ('require_open_shift', '0')" }]);
    const sale = await completeSale(dbClient, cashSale());
    expect(sale.cashSessionId).toBeNull();
    expect(
      JSON.parse(String((await q("SELECT payload FROM sync_outbox WHERE event_id = ?", [sale.eventId]))[0]!.payload))
        .order,
    ).not.toHaveProperty("cash_session_id");
    await dbClient.transaction([{ sql: "DELETE FROM sync_state WHERE key = 'device_code'" }]);
    await expect(completeSale(dbClient, cashSale())).rejects.toThrow("NOT_PAIRED: this machine is not paired");
  });

  it("completes a fully discounted sale with no payment", async () => {
    const free = { ...cashCart, orderDiscount: { kind: "percent" as const, basisPoints: 10_000 } };
    const result = await completeSale(dbClient, cashSale({ priced: priceCart(free, options), payments: [] }));
    expect(result).toMatchObject({ total: 0, paid: 0, change: 0 });
    expect(await q("SELECT total, discount_total FROM sales_orders")).toEqual([{ total: 0, discount_total: 98_500 }]);
    expect(await q("SELECT * FROM payments")).toEqual([]);
  });
});

describe("a sale read ahead of Finish", () => {
  /** The database as Finish sees it: every call after the read-ahead is noted. */
  function watched(): { db: Db; calls: string[] } {
    const calls: string[] = [];
    return {
      calls,
      db: {
        query: (sql, params) => {
          calls.push("query");
          return dbClient.query(sql, params);
        },
        transaction: (statements) => {
          calls.push("transaction");
          return dbClient.transaction(statements);
        },
      },
    };
  }

  it("sends only its transaction and stores what a sale read at Finish stores", async () => {
    const prepared = await prepareSale(dbClient, new Date("2026-01-01T18:00:00.000Z"));
    const before = await seq();
    const { db, calls } = watched();
    const { result } = await completeSaleWithRows(db, { ...cashSale(), prepared });
    expect(calls).toEqual(["transaction"]);
    expect(result).toMatchObject({
      orderNo: "HD-Q01-260102-000001",
      cashSessionId: shiftId,
      createdAt: lateEvening.toISOString(),
    });
    expect(await q("SELECT order_no, cash_session_id, created_at FROM sales_orders")).toEqual([
      { order_no: "HD-Q01-260102-000001", cash_session_id: shiftId, created_at: lateEvening.toISOString() },
    ]);
    expect(await q("SELECT COUNT(*) AS n FROM sales_order_items")).toEqual([{ n: 3 }]);
    expect(await q("SELECT kind, day, last_seq FROM document_counters")).toEqual([
      { kind: "SALE", day: "260102", last_seq: 1 },
    ]);
    expect(await seq()).toBe(before + 1);
  });

  const closeShift = "UPDATE cash_sessions SET status = 'CLOSED'";
  const noShiftNeeded = "INSERT INTO sync_state (key, value) VALUES ('require_open_shift', '0')";
  const pulledOrder = (no: string) =>
    `INSERT INTO sales_orders (id, order_no, branch_id, cashier_member_id, total, created_at) VALUES ('server-1', '${no}', 'b1', 'm9', 0, 'x')`;

  it.each([
    ["another sale took its number", [], "HD-Q01-260102-000002", true],
    [
      "an order with its number came from the server",
      [pulledOrder("HD-Q01-260102-000001")],
      "HD-Q01-260102-000002",
      true,
    ],
    [
      "a later order of the day came from the server",
      [pulledOrder("HD-Q01-260102-000005")],
      "HD-Q01-260102-000006",
      true,
    ],
    [
      "the store changed its order prefix",
      ["UPDATE tenant_settings SET order_prefix = 'BL'"],
      "BL-Q01-260102-000001",
      true,
    ],
    ["the shift closed where none is required", [noShiftNeeded, closeShift], "HD-Q01-260102-000001", false],
  ])("numbers and files it as a sale read at Finish when %s meanwhile", async (what, changes, orderNo, inShift) => {
    const prepared = await prepareSale(dbClient, lateEvening);
    expect(prepared?.header.number).toBe("HD-Q01-260102-000001");
    if (what === "another sale took its number")
      await completeSale(dbClient, cashSale({ payments: [cashPayment("p0", 92_500, 92_500)!] }));
    if (changes.length > 0) await dbClient.transaction(changes.map((sql) => ({ sql })));
    const before = await seq();
    const { result } = await completeSaleWithRows(dbClient, { ...cashSale(), prepared });
    expect(result.orderNo).toBe(orderNo);
    expect(result.cashSessionId).toBe(inShift ? shiftId : null);
    expect(await q("SELECT cash_session_id FROM sales_orders WHERE id = ?", [result.orderId])).toEqual([
      { cash_session_id: inShift ? shiftId : null },
    ]);
    // The attempt that found the change left nothing behind: one device number for the one sale.
    expect(await seq()).toBe(before + 1);
  });

  it("refuses the sale when its shift closed meanwhile and a shift is required, writing nothing", async () => {
    const prepared = await prepareSale(dbClient, lateEvening);
    await dbClient.transaction([{ sql: closeShift }]);
    const counts = await tableCounts();
    const before = await seq();
    await expect(completeSaleWithRows(dbClient, { ...cashSale(), prepared })).rejects.toMatchObject({
      code: "NO_SHIFT",
    });
    expect(await tableCounts()).toEqual(counts);
    expect(await seq()).toBe(before);
  });

  it("files the sale under a shift opened after a read-ahead that found none", async () => {
    await dbClient.transaction([{ sql: closeShift }, { sql: noShiftNeeded }]);
    const prepared = await prepareSale(dbClient, lateEvening);
    expect(prepared?.shift).toBeNull();
    const opened = await openShift(dbClient, { memberId: "m1", branchId: testBranch, deviceId: "dev-1" });
    const { result } = await completeSaleWithRows(dbClient, { ...cashSale(), prepared });
    expect(result.cashSessionId).toBe(opened.id);
  });

  it("reads again when the business day turned since, and reads nothing ahead where it could not sell", async () => {
    const prepared = await prepareSale(dbClient, new Date("2026-01-01T12:00:00.000Z"));
    expect(prepared?.header.number).toBe("HD-Q01-260101-000001");
    const { result } = await completeSaleWithRows(dbClient, { ...cashSale(), prepared });
    expect(result.orderNo).toBe("HD-Q01-260102-000001");
    await dbClient.transaction([{ sql: closeShift }]);
    expect(await prepareSale(dbClient, lateEvening)).toBeNull();
  });
});
