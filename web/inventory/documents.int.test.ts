import { beforeEach, describe, expect, it } from "vitest";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { pairedStore, testBranch, wipeStore } from "../../e2e/support/testStore";
import { dbClient, type SqlValue } from "../data";
import {
  AdjustmentError,
  createAdjustment,
  createGoodsReceipt,
  listAdjustments,
  listGoodsReceipts,
  listSuppliers,
  ReceiptError,
  validateAdjustment,
  validateReceipt,
  voidAdjustment,
  voidGoodsReceipt,
} from ".";
import { documentHeader, readDocumentTill, writeDocument } from "../documents";
import { averageUnitCost } from "./stock";
import { adjustLine, receiptLine, stockFixture, wipeStockDocuments } from "./testStock";

withMigratedHost();

beforeEach(async () => {
  await dbClient.transaction([...wipeStockDocuments(), ...wipeStore(), ...pairedStore(), ...stockFixture()]);
});

const rows = (sql: string, ...params: SqlValue[]) => dbClient.query(sql, params);
const stock = async (id: string) =>
  Number(
    (await rows("SELECT quantity_milli FROM pos_stock WHERE branch_id = ? AND store_product_id = ?", testBranch, id))[0]
      ?.quantity_milli ?? 0,
  );
const actor = { memberId: "m1", name: "Minh" };
// 2026-01-01 23:30 UTC is already 2 January in the store's zone.
const lateEvening = new Date("2026-01-01T23:30:00.000Z");

const riceUnits = [
  { id: "kg", name: "kg", conversion_to_base_milli: 1000, is_base: true },
  { id: "g", name: "g", conversion_to_base_milli: 1, is_base: false },
];

async function counts() {
  const tables = [
    "stock_adjustments",
    "stock_adjustment_items",
    "goods_receipts",
    "goods_receipt_items",
    "sync_outbox",
    "sync_pending_stock",
  ];
  const result: Record<string, number> = {};
  for (const t of tables) result[t] = Number((await rows(`SELECT count(*) AS n FROM ${t}`))[0]!.n);
  return result;
}

const events = async () =>
  (
    await rows(
      "SELECT event_type, entity_type, entity_id, branch_id, device_seq, payload FROM sync_outbox ORDER BY device_seq",
    )
  ).map((e) => ({ ...e, event_type: String(e.event_type), payload: JSON.parse(String(e.payload)) as unknown }));

describe("adjustment validation", () => {
  it.each([
    [
      "a DAMAGE line marked UP still removes stock and drops its cost",
      "DAMAGE",
      { direction: "UP", cost: "9.000" },
      -2000,
      -48000,
      null,
    ],
    ["an EXPIRED line removes stock", "EXPIRED", { direction: "UP" }, -2000, -48000, null],
    [
      "a correction UP adds stock with its cost",
      "STOCK_ADJUSTMENT",
      { direction: "UP", cost: "200.000" },
      2000,
      48000,
      200000,
    ],
    ["a correction UP without a cost keeps none", "STOCK_ADJUSTMENT", { direction: "UP" }, 2000, 48000, null],
    ["a correction DOWN removes stock and ignores a cost", "STOCK_ADJUSTMENT", { cost: "abc" }, -2000, -48000, null],
  ] as const)("%s", (_name, kind, fields, quantityMilli, baseDeltaMilli, unitCost) => {
    const { lines, problems } = validateAdjustment(kind, [adjustLine(fields)], "Kiểm đếm lệch");
    expect(problems).toEqual([]);
    expect(lines[0]).toMatchObject({ quantityMilli, baseDeltaMilli, unitCost });
  });

  it.each([
    ["no lines and no reason", [], " ", ["NO_LINES", "REASON_REQUIRED"]],
    ["a unit that is gone", [adjustLine({ unitId: "pallet" })], "x", ["NO_UNIT"]],
    ["a quantity that does not parse", [adjustLine({ quantity: "1.2345" })], "x", ["BAD_QUANTITY"]],
    ["a cost that does not parse on an adding line", [adjustLine({ direction: "UP", cost: "12a" })], "x", ["BAD_COST"]],
    // 0.4 g is less than a thousandth of a kilogram: a line problem, not a failed write.
    [
      "a quantity whose base change rounds to 0",
      [adjustLine({ storeProductId: "rice", units: riceUnits, unitId: "g", quantity: "0.4" })],
      "x",
      ["BAD_QUANTITY"],
    ],
  ] as const)("refuses %s", (_name, draft, reason, codes) => {
    const { problems } = validateAdjustment("STOCK_ADJUSTMENT", draft, reason);
    expect(problems.map((p) => p.code)).toEqual(codes);
  });
});

describe("receipt validation", () => {
  it.each([
    ["3 units at 12,500 less 2,000", { unitId: "can", quantity: "3", cost: "12.500", discount: "2.000" }, [], 35_500],
    ["2 cartons at 240,000 less 10,000", {}, [], 470_000],
    [
      "a discount above the line",
      { unitId: "can", quantity: "3", cost: "12.500", discount: "40.000" },
      ["DISCOUNT_TOO_LARGE"],
      -2_500,
    ],
    ["an empty cost and discount are 0", { cost: " ", discount: "" }, [], 0],
    ["an expiry on a day that does not exist", { lotNumber: "L1", expiryDate: "2026-02-29" }, ["BAD_EXPIRY"], 470_000],
    ["30 February", { lotNumber: "L1", expiryDate: "2025-02-30" }, ["BAD_EXPIRY"], 470_000],
    ["a leap day with a lot", { lotNumber: "L1", expiryDate: "2028-02-29" }, [], 470_000],
    ["a leap day without a lot", { expiryDate: "2028-02-29" }, ["EXPIRY_NEEDS_LOT"], 470_000],
    ["a lot of 51 characters", { lotNumber: "L".repeat(51) }, ["LOT_TOO_LONG"], 470_000],
    [
      "a bad quantity, cost and discount",
      { quantity: "0", cost: "x", discount: "-1" },
      ["BAD_QUANTITY", "BAD_COST", "BAD_DISCOUNT"],
      0,
    ],
    [
      "0.4 g of a kilogram product",
      { storeProductId: "rice", units: riceUnits, unitId: "g", quantity: "0.4", cost: "", discount: "" },
      ["BAD_QUANTITY"],
      0,
    ],
  ] as const)("%s", (_name, fields, codes, total) => {
    const result = validateReceipt([receiptLine(fields)]);
    expect(result.problems.map((p) => p.code)).toEqual(codes);
    expect(result.problems.every((p) => p.lineKey === "r1")).toBe(true);
    expect(result.total).toBe(total);
  });

  it("finds nothing on an empty receipt", () => {
    expect(validateReceipt([]).problems).toEqual([{ code: "NO_LINES" }]);
  });
});

describe("creating adjustments and receipts", () => {
  it("numbers the day's first adjustment and first receipt 000001 each under their own infix", async () => {
    const adjustment = await createAdjustment(dbClient, {
      kind: "DAMAGE",
      draft: [adjustLine()],
      reason: "Hàng bị vỡ",
      actor,
      now: lateEvening,
    });
    const receipt = await createGoodsReceipt(dbClient, { draft: [receiptLine()], actor, now: lateEvening });
    const second = await createAdjustment(dbClient, {
      kind: "DAMAGE",
      draft: [adjustLine()],
      reason: "Hàng bị vỡ",
      actor,
      now: lateEvening,
    });
    expect([adjustment.adjustmentNo, receipt.receiptNo, second.adjustmentNo]).toEqual([
      "HD-DC-Q01-260102-000001",
      "HD-NK-Q01-260102-000001",
      "HD-DC-Q01-260102-000002",
    ]);
  });

  it("writes an adjustment's rows, one event and its stock moves, and nothing else", async () => {
    const before = await counts();
    const result = await createAdjustment(dbClient, {
      kind: "STOCK_ADJUSTMENT",
      draft: [
        adjustLine({ direction: "UP", cost: "200.000" }),
        adjustLine({ key: "l2", unitId: "can", quantity: "1,5" }),
      ],
      reason: "  Kiểm đếm lệch  ",
      note: "  ",
      actor,
      now: lateEvening,
    });
    expect(await counts()).toEqual({
      ...before,
      stock_adjustments: 1,
      stock_adjustment_items: 2,
      sync_outbox: 1,
      sync_pending_stock: 1,
    });
    expect(await stock("cola")).toBe(12_000 + 48_000 - 1_500);
    const [doc] = await rows(
      "SELECT adjustment_type, reason, note, status, event_id, created_at FROM stock_adjustments",
    );
    expect(doc).toEqual({
      adjustment_type: "STOCK_ADJUSTMENT",
      reason: "Kiểm đếm lệch",
      note: null,
      status: "COMPLETED",
      event_id: result.eventId,
      created_at: "2026-01-01T23:30:00.000Z",
    });
    expect(
      await rows(
        "SELECT line_no, unit_id, quantity_milli, base_delta_milli, unit_cost FROM stock_adjustment_items ORDER BY line_no",
      ),
    ).toEqual([
      { line_no: 1, unit_id: "carton", quantity_milli: 2000, base_delta_milli: 48000, unit_cost: 200000 },
      { line_no: 2, unit_id: "can", quantity_milli: -1500, base_delta_milli: -1500, unit_cost: null },
    ]);
    const [event] = await events();
    expect(event).toMatchObject({
      event_type: "INVENTORY_ADJUSTED",
      entity_type: "STOCK_ADJUSTMENT",
      entity_id: result.adjustmentId,
      branch_id: testBranch,
      device_seq: 100,
    });
    const itemIds = (await rows("SELECT id FROM stock_adjustment_items ORDER BY line_no")).map((r) => r.id);
    expect(event!.payload).toEqual({
      adjustment: {
        id: result.adjustmentId,
        adjustment_no: result.adjustmentNo,
        adjustment_type: "STOCK_ADJUSTMENT",
        reason: "Kiểm đếm lệch",
      },
      items: [
        {
          id: itemIds[0],
          store_product_id: "cola",
          product_unit_id: "carton",
          unit_quantity: "2",
          unit_cost: "200000.00",
        },
        { id: itemIds[1], store_product_id: "cola", product_unit_id: "can", unit_quantity: "-1.5" },
      ],
    });
  });

  it.each([
    ["DAMAGE", "INVENTORY_DAMAGED"],
    ["EXPIRED", "INVENTORY_EXPIRED"],
  ] as const)("sends %s as %s with a negative quantity", async (kind, eventType) => {
    await createAdjustment(dbClient, {
      kind,
      draft: [adjustLine({ direction: "UP" })],
      reason: "x",
      note: "kệ 3",
      actor,
    });
    const [event] = await events();
    expect(event).toMatchObject({
      event_type: eventType,
      payload: { adjustment: { adjustment_type: kind, note: "kệ 3" }, items: [{ unit_quantity: "-2" }] },
    });
    expect(await stock("cola")).toBe(12_000 - 48_000);
  });

  it("writes nothing for an invalid draft or an unpaired till", async () => {
    const before = await counts();
    const invalid = await createAdjustment(dbClient, {
      kind: "DAMAGE",
      draft: [adjustLine({ quantity: "0" })],
      reason: "",
      actor,
    }).catch((e: unknown) => e);
    expect(invalid).toBeInstanceOf(AdjustmentError);
    expect((invalid as AdjustmentError).message).toBe("INVALID: REASON_REQUIRED,BAD_QUANTITY");
    const badReceipt = await createGoodsReceipt(dbClient, { draft: [], actor }).catch((e: unknown) => e);
    expect(badReceipt).toMatchObject({ name: "ReceiptError", code: "INVALID", message: "INVALID: NO_LINES" });
    await rows("DELETE FROM sync_state WHERE key = 'device_code'");
    await expect(createGoodsReceipt(dbClient, { draft: [receiptLine()], actor })).rejects.toMatchObject({
      code: "NOT_PAIRED",
    });
    await expect(
      createAdjustment(dbClient, { kind: "DAMAGE", draft: [adjustLine()], reason: "x", actor }),
    ).rejects.toMatchObject({ code: "NOT_PAIRED" });
    expect(await counts()).toEqual(before);
  });

  it("reports a number taken between numbering and writing as the document's NUMBER_TAKEN, writing nothing", async () => {
    const till = (await readDocumentTill(dbClient))!;
    const header = await documentHeader(dbClient, "RECEIPT", till, lateEvening);
    await createGoodsReceipt(dbClient, { draft: [receiptLine()], actor, now: lateEvening });
    const before = await counts();
    const write = writeDocument(
      dbClient,
      header,
      [
        {
          sql: "INSERT INTO goods_receipts (id, receipt_no, branch_id, member_id, member_name, total, created_at, event_id) VALUES ('g2', ?, 'b1', 'm1', 'Minh', 0, '', 'e')",
          params: [header.number],
        },
      ],
      (taken) => new ReceiptError("NUMBER_TAKEN", taken),
    );
    await expect(write).rejects.toThrow("NUMBER_TAKEN: HD-NK-Q01-260102-000001");
    expect(await counts()).toEqual(before);
    expect(await rows("SELECT last_seq FROM document_counters WHERE kind = 'RECEIPT'")).toEqual([{ last_seq: 1 }]);
  });

  it("writes a receipt of 2 cartons of 24 at 240,000 less 10,000: 470,000 and 48 more cans", async () => {
    const result = await createGoodsReceipt(dbClient, {
      draft: [receiptLine({ lotNumber: " L-7 ", expiryDate: "2028-02-29" })],
      supplier: { name: "  Chợ đầu mối  " },
      note: "giao sáng",
      actor,
      now: lateEvening,
    });
    expect(result.total).toBe(470_000);
    expect(await stock("cola")).toBe(12_000 + 48_000);
    expect(
      await rows("SELECT supplier_id, supplier_name, note, total, status, member_name FROM goods_receipts"),
    ).toEqual([
      {
        supplier_id: null,
        supplier_name: "Chợ đầu mối",
        note: "giao sáng",
        total: 470000,
        status: "COMPLETED",
        member_name: "Minh",
      },
    ]);
    expect(
      await rows(
        "SELECT line_no, quantity_milli, base_quantity_milli, unit_cost, discount, line_total, lot_number, expiry_date FROM goods_receipt_items",
      ),
    ).toEqual([
      {
        line_no: 1,
        quantity_milli: 2000,
        base_quantity_milli: 48000,
        unit_cost: 240000,
        discount: 10000,
        line_total: 470000,
        lot_number: "L-7",
        expiry_date: "2028-02-29",
      },
    ]);
    const [event] = await events();
    const [item] = await rows("SELECT id FROM goods_receipt_items");
    expect(event).toMatchObject({
      event_type: "PURCHASE_RECEIVED",
      entity_type: "GOODS_RECEIPT",
      entity_id: result.receiptId,
    });
    expect(event!.payload).toEqual({
      receipt: { id: result.receiptId, receipt_no: result.receiptNo, supplier_name: "Chợ đầu mối", note: "giao sáng" },
      items: [
        {
          id: item!.id,
          store_product_id: "cola",
          product_unit_id: "carton",
          unit_quantity: "2",
          unit_cost: "240000.00",
          discount: "10000.00",
          lot_number: "L-7",
          expiry_date: "2028-02-29",
        },
      ],
    });
  });

  it("sends a chosen supplier by its id only", async () => {
    await createGoodsReceipt(dbClient, {
      draft: [receiptLine({ discount: "" })],
      supplier: { id: "s1", name: "Công ty Bình Minh" },
      actor,
    });
    const [event] = await events();
    expect((event!.payload as { receipt: object }).receipt).not.toHaveProperty("supplier_name");
    expect(event!.payload).toMatchObject({ receipt: { supplier_id: "s1" }, items: [{ unit_cost: "240000.00" }] });
    expect((event!.payload as { items: object[] }).items[0]).not.toHaveProperty("discount");
    expect(await rows("SELECT supplier_id, supplier_name FROM goods_receipts")).toEqual([
      { supplier_id: "s1", supplier_name: "Công ty Bình Minh" },
    ]);
  });
});

describe("voids", () => {
  it("voids a receipt once, taking back exactly its stock even below 0", async () => {
    const receipt = await createGoodsReceipt(dbClient, { draft: [receiptLine()], actor });
    await createAdjustment(dbClient, {
      kind: "DAMAGE",
      draft: [adjustLine({ unitId: "can", quantity: "50" })],
      reason: "vỡ",
      actor,
    });
    await voidGoodsReceipt(dbClient, {
      receiptId: receipt.receiptId,
      reason: "  nhập nhầm  ",
      actor: { memberId: "m2" },
    });
    expect(await stock("cola")).toBe(12_000 + 48_000 - 50_000 - 48_000);
    const second = await voidGoodsReceipt(dbClient, { receiptId: receipt.receiptId, reason: "lần nữa", actor }).catch(
      (e: unknown) => e,
    );
    expect(second).toBeInstanceOf(ReceiptError);
    expect((second as ReceiptError).code).toBe("ALREADY_VOIDED");
    expect(await rows("SELECT status, void_reason FROM goods_receipts")).toEqual([
      { status: "VOIDED", void_reason: "nhập nhầm" },
    ]);
    const voidEvent = (await events())[2]!;
    expect(voidEvent).toMatchObject({
      event_type: "PURCHASE_RECEIPT_VOIDED",
      entity_type: "GOODS_RECEIPT",
      entity_id: receipt.receiptId,
      branch_id: testBranch,
    });
    expect(voidEvent.payload).toEqual({ receipt_id: receipt.receiptId, reason: "nhập nhầm" });
    expect((await listGoodsReceipts(dbClient))[0]).toMatchObject({ status: "VOIDED", voidReason: "nhập nhầm" });
  });

  it("lets one of two voids at once through and reports the other as ALREADY_VOIDED", async () => {
    const adjustment = await createAdjustment(dbClient, {
      kind: "EXPIRED",
      draft: [adjustLine()],
      reason: "hết hạn",
      actor,
    });
    const results = await Promise.allSettled([
      voidAdjustment(dbClient, { adjustmentId: adjustment.adjustmentId, reason: "a", actor }),
      voidAdjustment(dbClient, { adjustmentId: adjustment.adjustmentId, reason: "b", actor }),
    ]);
    expect(results.filter((r) => r.status === "fulfilled")).toHaveLength(1);
    const failed = results.find((r) => r.status === "rejected") as PromiseRejectedResult;
    expect(failed.reason).toMatchObject({ name: "AdjustmentError", code: "ALREADY_VOIDED" });
    const all = await events();
    expect(all.map((e) => e.event_type)).toEqual(["INVENTORY_EXPIRED", "INVENTORY_EXPIRED"]);
    expect(all[1]!.payload).toMatchObject({ action: "voided", adjustment_id: adjustment.adjustmentId });
    expect(await stock("cola")).toBe(12_000);
    expect(await rows("SELECT key FROM sync_state WHERE key LIKE '%guard'")).toEqual([]);
  });

  it.each([
    ["a blank reason", "x", "  ", "REASON_REQUIRED"],
    ["an unknown document", "nope", "why", "NOT_FOUND"],
  ])("refuses %s", async (_name, id, reason, code) => {
    await expect(voidAdjustment(dbClient, { adjustmentId: id, reason, actor })).rejects.toMatchObject({ code });
    await expect(voidGoodsReceipt(dbClient, { receiptId: id, reason, actor })).rejects.toMatchObject({ code });
  });
});

describe("lists", () => {
  it("lists documents newest first with their lines in order", async () => {
    await createAdjustment(dbClient, {
      kind: "DAMAGE",
      draft: [adjustLine(), adjustLine({ key: "l2", unitId: "can", quantity: "3" })],
      reason: "vỡ",
      actor,
      now: new Date("2026-03-01T08:00:00Z"),
    });
    await createAdjustment(dbClient, {
      kind: "STOCK_ADJUSTMENT",
      draft: [adjustLine({ direction: "UP" })],
      reason: "thêm",
      actor,
      now: new Date("2026-03-01T09:00:00Z"),
    });
    const list = await listAdjustments(dbClient);
    expect(list.map((a) => [a.reason, a.kind, a.lines])).toEqual([
      ["thêm", "STOCK_ADJUSTMENT", [{ productName: "Nước ngọt Cola", unitName: "thùng", quantityMilli: 2000 }]],
      [
        "vỡ",
        "DAMAGE",
        [
          { productName: "Nước ngọt Cola", unitName: "thùng", quantityMilli: -2000 },
          { productName: "Nước ngọt Cola", unitName: "lon", quantityMilli: -3000 },
        ],
      ],
    ]);
    expect(await listAdjustments(dbClient, 1)).toHaveLength(1);
  });

  it("lists active suppliers by name ignoring case, and the average cost in a unit", async () => {
    expect(await listSuppliers(dbClient)).toEqual([
      { id: "s2", name: "an Phát" },
      { id: "s1", name: "Công ty Bình Minh" },
    ]);
    expect(await averageUnitCost(dbClient, testBranch, "cola", 1000)).toBe(8333);
    expect(await averageUnitCost(dbClient, testBranch, "cola", 24000)).toBe(200_002);
    expect(await averageUnitCost(dbClient, testBranch, "milk", 1000)).toBe(0);
    expect(await averageUnitCost(dbClient, "elsewhere", "cola", 1000)).toBe(0);
  });
});
