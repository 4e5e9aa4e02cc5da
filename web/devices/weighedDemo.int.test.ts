// The demo store keeps its weighed products' PLUs as its scales show them ("00001"): its labels sell
// on the sale screen, as the store's first download leaves the till, and the stock pages still take
// such a label for no code of theirs.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { demoStore } from "../../fixtures/store-server/demo";
import { startPairedTill, tillApi, type PairedTill } from "../../fixtures/store-server/till";
import { dbClient } from "../data";
import { runFirstDownload, syncStateStatement } from "../sync";
import { loadScaleBarcodeSettings, makeWeighedBarcode } from "./barcodes";
import { resolveScannedCode } from "./saleProducts";

let till: PairedTill;
let branchId: string;

beforeAll(async () => {
  till = await startPairedTill({ store: demoStore() });
  branchId = till.server.store.branch.id;
  await dbClient.transaction([syncStateStatement("branch_id", branchId)]);
  await runFirstDownload(dbClient, tillApi());
}, 120_000);

afterAll(async () => {
  await till?.stop();
});

describe("the demo store's weighed labels", () => {
  it("keep the PLUs as the store gave them", async () => {
    expect(await dbClient.query("SELECT id, plu FROM store_products WHERE sold_by_weight = 1 ORDER BY id")).toEqual([
      { id: "sp-w001", plu: "00001" },
      { id: "sp-w002", plu: "00002" },
    ]);
  });

  it.each([
    ["2100001004255", "sp-w001", 425],
    ["2100001012502", "sp-w001", 1250],
    ["2100002012501", "sp-w002", 1250],
  ])("sell %s on the sale screen", async (code, id, grams) => {
    expect(await resolveScannedCode(dbClient, branchId, code, { scale: true })).toMatchObject({
      kind: "weighed",
      product: { id, soldByWeight: true },
      unit: { id: `${id}-kg` },
      quantityMilli: grams,
      labelPrice: null,
    });
  });

  it("sells the code the devices page makes for PLU 1", async () => {
    const code = makeWeighedBarcode(await loadScaleBarcodeSettings(dbClient), 1, 425)!;
    expect(code).toBe("2100001004255");
    expect(await resolveScannedCode(dbClient, branchId, code, { scale: true })).toMatchObject({
      kind: "weighed",
      product: { id: "sp-w001" },
    });
  });

  it("are left alone by the stock pages", async () => {
    expect(await resolveScannedCode(dbClient, branchId, "2100001004255")).toEqual({
      kind: "unknown",
      code: "2100001004255",
    });
  });
});
