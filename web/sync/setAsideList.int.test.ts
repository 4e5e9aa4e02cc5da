// Records set aside by a push answer and again by the pull that brings the same event back, listed
// once, against the real host and a local server.
import { afterAll, beforeAll, beforeEach, expect, it } from "vitest";
import { fillStore } from "../../fixtures/store-server/storeData";
import { startPairedTill, tillApi, tillPullLoop, type PairedTill } from "../../fixtures/store-server/till";
import { dbClient, type Db } from "../data";
import type { ApiClient } from "./api";
import { runFirstDownload } from "./firstDownload";
import { buildOutboxEvent } from "./outbox";
import { pushLoop } from "./push";
import { readSetAsideDropped, readSetAsideRecords } from "./setAside";
import { listSetAside } from "./setAsideList";
import { raiseNextDeviceSeqStatement, syncStateStatement } from "./syncState";

let till: PairedTill;
let api: ApiClient;

beforeAll(async () => {
  till = await startPairedTill();
  fillStore(till.server.store, { catalog: 5, storeProducts: 3, customers: 1 });
  api = tillApi();
  await runFirstDownload(dbClient, api);
  await dbClient.transaction([
    syncStateStatement("device_id", till.device.id),
    syncStateStatement("branch_id", "b1"),
    raiseNextDeviceSeqStatement(1),
  ]);
}, 30_000);

afterAll(async () => {
  await till?.stop();
});

beforeEach(() => {
  till.server.pushOutcome = null;
});

/** Pulls until the page that keeps failing is applied without its bad records (the third try). */
async function pullPastBadRecords(db: Db = dbClient): Promise<void> {
  let clock = Date.parse("2026-03-01T08:00:00.000Z");
  const pull = tillPullLoop(api, { db, random: () => 0, now: () => clock });
  for (let attempt = 1; attempt <= 2; attempt++) {
    expect((await pull.run()).outcome).toBe("backoff");
    clock += 10 * 60_000;
  }
  expect((await pull.run()).outcome).toBe("done");
}

const negativePrice = (id: string, seq: number) => ({
  table: "store_products",
  key: { id },
  data: { display_name: "Mì Hảo Hảo tôm chua cay", selling_price: "-5000" },
  seq,
});

it("lists a record that the push answer and the pull both set aside once, by the record's own sequence", async () => {
  const sale = buildOutboxEvent({
    eventType: "SALE_CREATED",
    entityType: "SALES_ORDER",
    entityId: "o-ban-1",
    actorMemberId: "m1",
    branchId: "b1",
    occurredAt: "2026-03-01T08:00:00.000Z",
    payload: { order: { id: "o-ban-1", order_no: "HD-Q01-260301-000001", total: "9000.00" } },
  });
  await dbClient.transaction(sale.statements);
  // A back-office import wrote a negative price; the answer to this sale and its event in the feed carry it.
  till.server.pushOutcome = () => ({ changes: [negativePrice("sp000001", 99_000)] });
  const push = pushLoop({ db: dbClient, api, isOnline: () => true, random: () => 0, setTimer: () => null });
  expect(await push.run()).toMatchObject({ outcome: "done", acknowledged: 1 });
  const eventSequence = till.server.store.headSequence;
  expect(eventSequence).not.toBe(99_000);
  await pullPastBadRecords();

  // Both roads set it aside, each with its own kind of number.
  const kept = await readSetAsideRecords(dbClient);
  expect(kept.map((r) => [r.table, r.serverSequence, r.source])).toEqual([
    ["store_products", 99_000, "push"],
    ["store_products", eventSequence, "pull"],
  ]);
  const lines = await listSetAside(dbClient);
  expect(lines).toEqual([
    { table: "store_products", seq: 99_000, error: expect.stringMatching(/CHECK constraint failed/), at: kept[1]!.at },
  ]);
});

it("keeps two bad records of one pulled event apart, each by its own sequence", async () => {
  const before = (await listSetAside(dbClient)).length;
  till.server.store.addFeedEvent({
    event_id: "ev-import-2",
    event_type: "STORE_PRODUCTS_IMPORTED",
    status: "APPLIED",
    device_id: "dev-web",
    payload: {},
    changes: [
      negativePrice("sp000000", 99_101),
      { table: "suppliers", key: { id: "sup-1" }, data: { name: "Công ty Ánh Dương" }, seq: 99_102 },
      negativePrice("sp000002", 99_103),
    ],
  });
  await pullPastBadRecords();
  const lines = await listSetAside(dbClient);
  expect(lines).toHaveLength(before + 2);
  expect(lines.slice(0, 2).map((l) => [l.table, l.seq])).toEqual(
    expect.arrayContaining([
      ["store_products", 99_101],
      ["store_products", 99_103],
    ]),
  );
  expect(await dbClient.query("SELECT name FROM suppliers WHERE id = 'sup-1'")).toEqual([
    { name: "Công ty Ánh Dương" },
  ]);
});

it("drops a record from the list once the server's sound version of its row is written, and keeps the others", async () => {
  till.server.store.addFeedEvent({
    event_id: "ev-import-3",
    event_type: "STORE_PRODUCTS_IMPORTED",
    status: "APPLIED",
    device_id: "dev-web",
    payload: {},
    changes: [negativePrice("sp000002", 99_150), negativePrice("sp000000", 99_151)],
  });
  await pullPastBadRecords();
  const rowsOf = async () => (await listSetAside(dbClient)).map((l) => l.seq);
  expect(await rowsOf()).toEqual(expect.arrayContaining([99_103, 99_150, 99_101, 99_151]));
  const mend = async (eventId: string, data: Record<string, unknown>, seq: number, id = "sp000002") => {
    till.server.store.addFeedEvent({
      event_id: eventId,
      event_type: "STORE_PRODUCT_UPDATED",
      status: "APPLIED",
      device_id: "dev-web",
      payload: {},
      changes: [{ table: "store_products", key: { id }, data, seq }],
    });
    expect((await tillPullLoop(api, { random: () => 0 }).run()).outcome).toBe("done");
  };
  // A newer record of the row's name alone leaves the refused price as it was.
  await mend("ev-name-only", { display_name: "Mì Hảo Hảo tôm chua cay gói 75g" }, 99_152);
  expect(await rowsOf()).toEqual(expect.arrayContaining([99_103, 99_150]));
  // The back office mended the price of one of them.
  await mend("ev-price-mended", { display_name: "Mì Hảo Hảo tôm chua cay", selling_price: "700" }, 99_153);
  expect(await dbClient.query("SELECT selling_price FROM store_products WHERE id = 'sp000002'")).toEqual([
    { selling_price: 700 },
  ]);
  const left = await rowsOf();
  expect(left).not.toContain(99_103);
  expect(left).not.toContain(99_150);
  expect(left).toEqual(expect.arrayContaining([99_101, 99_151]));
  // A version older than the one refused mends nothing.
  await mend("ev-price-old", { display_name: "Mì Hảo Hảo tôm chua cay", selling_price: "900" }, 99_050, "sp000000");
  expect(await rowsOf()).toEqual(left);
});

it("leaves out in one round every record of a row that fails on its own", async () => {
  const before = (await readSetAsideRecords(dbClient)).length;
  // An import that wrote 199 negative prices over one product, with one sound supplier among them.
  const first = 99_200;
  till.server.store.addFeedEvent({
    event_id: "ev-import-prices",
    event_type: "STORE_PRODUCTS_IMPORTED",
    status: "APPLIED",
    device_id: "dev-web",
    payload: {},
    changes: [
      ...Array.from({ length: 199 }, (_, i) => negativePrice("sp000001", first + i)),
      { table: "suppliers", key: { id: "sup-2" }, data: { name: "Đại lý Minh Phát" }, seq: first + 199 },
    ],
  });
  const counted = { rounds: 0, transactions: 0 };
  const db: Db = {
    query(sql, params) {
      // Each build of the page reads the rows its records merge with once.
      if (sql.startsWith("SELECT 'c' AS kind")) counted.rounds += 1;
      return dbClient.query(sql, params);
    },
    transaction(statements) {
      counted.transactions += 1;
      return dbClient.transaction(statements);
    },
  };
  await pullPastBadRecords(db);
  expect(await dbClient.query("SELECT name FROM suppliers WHERE id = 'sup-2'")).toEqual([{ name: "Đại lý Minh Phát" }]);
  // The list keeps the newest 50 and counts the ones it let go, so the sync page can say there are more.
  expect(await readSetAsideRecords(dbClient)).toHaveLength(50);
  expect(await readSetAsideDropped(dbClient)).toBe(before + 199 - 50);
  // Three tries of the whole page and the builds of the one that sets them aside, not one round per record.
  expect(counted.rounds).toBeLessThanOrEqual(6);
  // Finding 199 bad records among 200 by halves takes about two trials a record.
  expect(counted.transactions).toBeLessThan(3 * 200);
}, 120_000);
