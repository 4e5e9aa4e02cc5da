import { beforeEach, describe, expect, it } from "vitest";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { pairedStore, testBranch, wipeStore } from "../../e2e/support/testStore";
import { dbClient, type SqlValue } from "../data";
import { loadSaleProducts, type SaleProduct } from "../devices";
import { openShift } from "../cash";
import { sellTestCart, testCart, testLine } from "../selling";
import {
  countLines,
  dropStocktake,
  finishStocktake,
  openStocktake,
  parseCountQuantity,
  recordCount,
  removeCountLine,
  setLineCount,
  startStocktake,
  stocktakeHistory,
  StocktakeError,
} from ".";
import { stockFixture, wipeStockDocuments } from "./testStock";

withMigratedHost();

const rows = (sql: string, ...params: SqlValue[]) => dbClient.query(sql, params);
const actor = { memberId: "m1", name: "Minh" };
const stock = async (id: string) =>
  Number(
    (await rows("SELECT quantity_milli FROM pos_stock WHERE branch_id = ? AND store_product_id = ?", testBranch, id))[0]
      ?.quantity_milli ?? 0,
  );
const outbox = async () =>
  (
    await rows("SELECT event_type, entity_id, branch_id, actor_member_id, payload FROM sync_outbox ORDER BY device_seq")
  ).map((e) => ({ ...e, event_type: String(e.event_type), payload: JSON.parse(String(e.payload)) as unknown }));
const pendingStock = () =>
  rows("SELECT store_product_id, quantity_delta_milli FROM sync_pending_stock ORDER BY store_product_id");

let cola: SaleProduct;
let milk: SaleProduct;

beforeEach(async () => {
  await dbClient.transaction([...wipeStockDocuments(), ...wipeStore(), ...pairedStore(), ...stockFixture()]);
  const products = await dbClient.query("SELECT * FROM store_products WHERE id IN ('cola', 'milk') ORDER BY id");
  [cola, milk] = await loadSaleProducts(dbClient, testBranch, products as never);
});

const can = () => cola.units.find((u) => u.id === "can")!;
const carton = () => cola.units.find((u) => u.id === "carton")!;
const count = (stocktakeId: string, product: SaleProduct, quantityMilli = 1000, mode: "ADD" | "SET" = "ADD") =>
  recordCount(dbClient, { stocktakeId, product, unit: product.baseUnit, quantityMilli, mode });

describe("parseCountQuantity", () => {
  it.each([
    ["0", 0],
    ["00", 0],
    ["0,0", 0],
    ["0.000", 0],
    ["0.0000", null],
    ["1,25", 1250],
    ["1.250", 1250],
    ["-1", null],
    ["", null],
  ])("%j gives %j", (text, milli) => expect(parseCountQuantity(text)).toBe(milli));
});

describe("counting", () => {
  it("adds one per scan, then sets a typed count, also 0", async () => {
    const id = await startStocktake(dbClient, { note: "  Kệ nước  ", actor });
    expect(await openStocktake(dbClient)).toMatchObject({ id, note: "Kệ nước", memberName: "Minh" });
    for (let i = 0; i < 3; i++) await count(id, cola);
    let [line] = await countLines(dbClient, id);
    expect(line).toMatchObject({ countedBaseMilli: 3000, systemBaseMilli: 12_000, differenceBaseMilli: -9000 });
    await setLineCount(dbClient, { lineId: line!.id, quantityMilli: 10_000 });
    [line] = await countLines(dbClient, id);
    expect(line!.countedBaseMilli).toBe(10_000);
    await setLineCount(dbClient, { lineId: line!.id, quantityMilli: 0 });
    [line] = await countLines(dbClient, id);
    expect(line!.countedBaseMilli).toBe(0);
    expect(await rows("SELECT count(*) AS n FROM sync_outbox")).toEqual([{ n: 0 }]);
  });

  it("stores 2 cartons of 24 as 48 cans and keeps the carton as the line's unit", async () => {
    const id = await startStocktake(dbClient, { actor });
    await recordCount(dbClient, { stocktakeId: id, product: cola, unit: carton(), quantityMilli: 2000, mode: "SET" });
    expect((await countLines(dbClient, id))[0]).toMatchObject({
      unitId: "carton",
      unitName: "thùng",
      unitConversionMilli: 24_000,
      baseUnitName: "lon",
      countedBaseMilli: 48_000,
    });
  });

  it("lists the newest count first", async () => {
    const id = await startStocktake(dbClient, { actor });
    await recordCount(dbClient, {
      stocktakeId: id,
      product: cola,
      unit: can(),
      quantityMilli: 1000,
      mode: "ADD",
      now: new Date("2026-03-01T08:00:00Z"),
    });
    await recordCount(dbClient, {
      stocktakeId: id,
      product: milk,
      unit: milk.baseUnit,
      quantityMilli: 1000,
      mode: "ADD",
      now: new Date("2026-03-01T08:01:00Z"),
    });
    expect((await countLines(dbClient, id)).map((l) => l.storeProductId)).toEqual(["milk", "cola"]);
  });

  it.each([
    ["a product without units", () => ({ ...cola, baseUnit: { ...cola.baseUnit, id: "" } }), 1000, "ADD", "NO_UNIT"],
    ["0 added", () => cola, 0, "ADD", "BAD_QUANTITY"],
    ["a negative count", () => cola, -1000, "SET", "BAD_QUANTITY"],
    ["a fraction of a thousandth", () => cola, 1.5, "SET", "BAD_QUANTITY"],
  ] as const)("refuses %s", async (_name, product, quantityMilli, mode, code) => {
    const id = await startStocktake(dbClient, { actor });
    await expect(
      recordCount(dbClient, { stocktakeId: id, product: product(), unit: can(), quantityMilli, mode }),
    ).rejects.toMatchObject({
      name: "StocktakeError",
      code,
    });
  });

  it("refuses counts on a stocktake that is not open and lines that are gone", async () => {
    const id = await startStocktake(dbClient, { actor });
    await count(id, cola);
    const [line] = await countLines(dbClient, id);
    await dropStocktake(dbClient, id);
    await expect(count(id, cola)).rejects.toMatchObject({ code: "NOT_OPEN" });
    await expect(setLineCount(dbClient, { lineId: line!.id, quantityMilli: 1000 })).rejects.toMatchObject({
      code: "NOT_FOUND",
    });
  });

  it("removes a line and drops a stocktake without touching stock or writing an event", async () => {
    const id = await startStocktake(dbClient, { actor });
    await count(id, cola);
    await count(id, milk);
    const [milkLine] = await countLines(dbClient, id);
    await removeCountLine(dbClient, milkLine!.id);
    expect((await countLines(dbClient, id)).map((l) => l.storeProductId)).toEqual(["cola"]);
    await dropStocktake(dbClient, id);
    expect(await rows("SELECT status FROM stocktakes")).toEqual([{ status: "CANCELLED" }]);
    expect(await rows("SELECT count(*) AS n FROM stocktake_items")).toEqual([{ n: 0 }]);
    expect(await rows("SELECT count(*) AS n FROM sync_outbox")).toEqual([{ n: 0 }]);
    expect(await stock("cola")).toBe(12_000);
    expect(await openStocktake(dbClient)).toBeNull();
  });
});

describe("starting", () => {
  it("refuses a second open stocktake, also when two starts race", async () => {
    const results = await Promise.allSettled([
      startStocktake(dbClient, { actor }),
      startStocktake(dbClient, { actor }),
    ]);
    expect(results.filter((r) => r.status === "fulfilled")).toHaveLength(1);
    const failed = results.find((r) => r.status === "rejected") as PromiseRejectedResult;
    expect(failed.reason).toBeInstanceOf(StocktakeError);
    expect(failed.reason).toMatchObject({ code: "ALREADY_OPEN" });
    await expect(startStocktake(dbClient, { actor })).rejects.toMatchObject({ code: "ALREADY_OPEN" });
    expect(await rows("SELECT count(*) AS n FROM stocktakes")).toEqual([{ n: 1 }]);
  });

  it("needs a paired till", async () => {
    await rows("DELETE FROM sync_state WHERE key = 'branch_id'");
    await expect(startStocktake(dbClient, { actor })).rejects.toMatchObject({ code: "NOT_PAIRED" });
  });
});

describe("finishing", () => {
  it("sets the stock to the count whatever sold meanwhile: 10 counted of 12, one sold, ends at 10", async () => {
    const id = await startStocktake(dbClient, { note: "Kệ nước", actor });
    await recordCount(dbClient, { stocktakeId: id, product: cola, unit: can(), quantityMilli: 10_000, mode: "SET" });
    await count(id, milk, 50_000, "SET");
    const shift = await openShift(dbClient, { memberId: "m1", branchId: testBranch, deviceId: "dev-1" });
    const colaCan = testLine({
      storeProductId: "cola",
      productUnitId: "can",
      name: cola.name,
      unitName: "lon",
      trackInventory: true,
      stockMilli: 12_000,
    });
    await sellTestCart(dbClient, testCart([colaCan]), { paymentId: "p1", cashier: actor });
    expect(shift.id).toBeTruthy();
    expect(await stock("cola")).toBe(11_000);

    const result = await finishStocktake(dbClient, {
      stocktakeId: id,
      actor: { memberId: "m2", name: "Lan" },
      now: new Date("2026-01-01T23:30:00Z"),
    });
    expect(result).toMatchObject({ stocktakeNo: "HD-KK-Q01-260102-000001", lineCount: 2, differentCount: 1 });
    expect(await stock("cola")).toBe(10_000);
    expect(await stock("milk")).toBe(50_000);
    const event = (await outbox()).find((e) => e.event_type === "STOCKTAKE_SUBMITTED");
    expect(event).toMatchObject({
      event_type: "STOCKTAKE_SUBMITTED",
      entity_id: id,
      branch_id: testBranch,
      actor_member_id: "m2",
    });
    expect(event!.payload).toEqual({
      stocktake: { id, stocktake_no: "HD-KK-Q01-260102-000001", scope: "PARTIAL", note: "Kệ nước" },
      items: [
        { store_product_id: "cola", product_unit_id: "can", counted_quantity: "10", system_quantity_at_count: "12" },
        { store_product_id: "milk", product_unit_id: "box", counted_quantity: "50", system_quantity_at_count: "50" },
      ],
    });
    expect(await rows("SELECT status, stocktake_no, completed_at, event_id FROM stocktakes")).toEqual([
      {
        status: "COMPLETED",
        stocktake_no: result.stocktakeNo,
        completed_at: "2026-01-01T23:30:00.000Z",
        event_id: result.eventId,
      },
    ]);
    const history = await stocktakeHistory(dbClient);
    expect(history).toHaveLength(1);
    expect(history[0]).toMatchObject({ stocktakeNo: result.stocktakeNo, memberName: "Minh", note: "Kệ nước" });
    expect(history[0]!.lines).toEqual([
      { name: "Nước ngọt Cola", baseUnitName: "lon", countedBaseMilli: 10_000, differenceBaseMilli: -1000 },
      { name: "Sữa tươi", baseUnitName: "hộp", countedBaseMilli: 50_000, differenceBaseMilli: 0 },
    ]);
    expect((await countLines(dbClient, id)).map((l) => l.differenceBaseMilli)).toEqual([0, -1000]);
  });

  it("sends an event without stock moves when everything matches", async () => {
    const id = await startStocktake(dbClient, { actor });
    await count(id, cola, 12_000, "SET");
    const before = await pendingStock();
    expect(await finishStocktake(dbClient, { stocktakeId: id, actor })).toMatchObject({
      lineCount: 1,
      differentCount: 0,
    });
    expect(await pendingStock()).toEqual(before);
    expect(await outbox()).toHaveLength(1);
  });

  it("refuses an empty, a finished and a dropped stocktake", async () => {
    const id = await startStocktake(dbClient, { actor });
    await expect(finishStocktake(dbClient, { stocktakeId: id, actor })).rejects.toMatchObject({ code: "NO_ITEMS" });
    await count(id, cola);
    await finishStocktake(dbClient, { stocktakeId: id, actor });
    await expect(finishStocktake(dbClient, { stocktakeId: id, actor })).rejects.toMatchObject({ code: "NOT_OPEN" });
    const dropped = await startStocktake(dbClient, { actor });
    await count(dropped, cola);
    await dropStocktake(dbClient, dropped);
    await expect(finishStocktake(dbClient, { stocktakeId: dropped, actor })).rejects.toMatchObject({
      code: "NOT_OPEN",
    });
  });

  it("lets one of two finishes at once through and reports the other as NOT_OPEN", async () => {
    const id = await startStocktake(dbClient, { actor });
    await count(id, cola);
    const results = await Promise.allSettled([
      finishStocktake(dbClient, { stocktakeId: id, actor }),
      finishStocktake(dbClient, { stocktakeId: id, actor }),
    ]);
    expect(results.filter((r) => r.status === "fulfilled")).toHaveLength(1);
    expect((results.find((r) => r.status === "rejected") as PromiseRejectedResult).reason).toMatchObject({
      code: "NOT_OPEN",
    });
    expect(await outbox()).toHaveLength(1);
    expect(await stock("cola")).toBe(1000);
  });

  it("needs the till's device code", async () => {
    const id = await startStocktake(dbClient, { actor });
    await count(id, cola);
    await rows("DELETE FROM sync_state WHERE key = 'device_code'");
    await expect(finishStocktake(dbClient, { stocktakeId: id, actor })).rejects.toMatchObject({ code: "NOT_PAIRED" });
    expect(await rows("SELECT status FROM stocktakes")).toEqual([{ status: "DRAFT" }]);
  });
});
