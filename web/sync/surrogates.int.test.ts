// A server text that holds half a surrogate pair ("\ud800" is valid JSON) crosses the bridge as
// U+FFFD: the first download finishes, a pull page and a push answer apply, nothing stalls.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { fillStore } from "../../fixtures/store-server/storeData";
import { startPairedTill, tillApi, tillPullLoop, type PairedTill } from "../../fixtures/store-server/till";
import { dbClient, DbCommandError } from "../data";
import { buildOutboxEvent } from "./outbox";
import { runFirstDownload } from "./firstDownload";
import { isDataFailure } from "./setAside";
import { pushLoop } from "./push";
import { raiseNextDeviceSeqStatement, readSyncState, syncStateStatement } from "./syncState";

let till: PairedTill;

beforeAll(async () => {
  till = await startPairedTill();
  fillStore(till.server.store, { catalog: 5, storeProducts: 3, customers: 2 });
  till.server.store.tables.customers!.push({ id: "c-lone", code: "KH-LONE", name: "Nguy\ud800n", phone: "0900111222" });
  till.server.store.tables.suppliers!.push({ id: "sup-lone", name: "Nhà \udc00cung cấp" });
}, 30_000);

afterAll(async () => {
  await till?.stop();
});

const customer = async (id: string) =>
  (await dbClient.query("SELECT name, search_text FROM customers WHERE id = ?", [id]))[0];

describe("texts with half a surrogate pair, through the real host", () => {
  it("finish the first download, written with U+FFFD", async () => {
    await runFirstDownload(dbClient, tillApi());
    expect(await readSyncState(dbClient, "bootstrap_complete_at")).toBeTruthy();
    expect(await customer("c-lone")).toMatchObject({ name: "Nguy\uFFFDn" });
    expect(await dbClient.query("SELECT name FROM suppliers WHERE id = 'sup-lone'")).toEqual([
      { name: "Nhà \uFFFDcung cấp" },
    ]);
    // The ordinary rows beside them came too.
    expect(await customer("c000001")).toMatchObject({ name: "Khách hàng 1" });
  });

  it("let a pull page apply beside an ordinary record, and the cursor move", async () => {
    const seq = till.server.store.headSequence + 1;
    const event = till.server.store.addFeedEvent({
      event_id: "ev-lone",
      event_type: "SYNC",
      status: "APPLIED",
      device_id: null,
      payload: {},
      changes: [
        { table: "customers", key: { id: "c-lone" }, data: { name: "Trần \udbff Bình", note: "\ud800" }, seq },
        { table: "suppliers", key: { id: "sup-plain" }, data: { name: "Nhà cung cấp B" }, seq },
      ],
    });
    const report = await tillPullLoop(tillApi(), { random: () => 0 }).run();
    expect(report).toMatchObject({ outcome: "done", events: 1 });
    expect(await readSyncState(dbClient, "tenant_cursor")).toBe(String(event.server_sequence));
    expect(await dbClient.query("SELECT name, note FROM customers WHERE id = 'c-lone'")).toEqual([
      { name: "Trần \uFFFD Bình", note: "\uFFFD" },
    ]);
    expect(await dbClient.query("SELECT name FROM suppliers WHERE id = 'sup-plain'")).toEqual([
      { name: "Nhà cung cấp B" },
    ]);
    expect(await dbClient.query("SELECT event_id FROM sync_inbox WHERE server_sequence = ?", [event.server_sequence]))
      .toEqual([{ event_id: "ev-lone" }]);
  });

  it("let a push answer's change records apply and its event settle", async () => {
    await dbClient.transaction([
      syncStateStatement("device_id", till.device.id),
      syncStateStatement("branch_id", "b1"),
      raiseNextDeviceSeqStatement(1),
    ]);
    const event = buildOutboxEvent({
      eventType: "CUSTOMER_CREATED",
      entityType: "CUSTOMER",
      entityId: "c-pushed",
      actorMemberId: "m1",
      branchId: "b1",
      occurredAt: "2026-03-01T08:00:00.000Z",
      payload: { customer: { id: "c-pushed", name: "Lê" } },
    });
    await dbClient.transaction(event.statements);
    till.server.pushOutcome = () => ({
      changes: [
        { table: "customers", key: { id: "c-pushed" }, data: { name: "Lê \udc00Văn", phone: "0900333444" }, seq: 1 },
        { table: "suppliers", key: { id: "sup-pushed" }, data: { name: "Nhà cung cấp C" }, seq: 1 },
      ],
    });
    const loop = pushLoop({
      db: dbClient,
      api: tillApi(),
      isOnline: () => true,
      random: () => 0,
      setTimer: () => null,
      clearTimer: () => undefined,
    });
    expect(await loop.run()).toMatchObject({ outcome: "done", acknowledged: 1 });
    expect(await dbClient.query("SELECT status FROM sync_outbox WHERE event_id = ?", [event.eventId])).toEqual([
      { status: "ACKNOWLEDGED" },
    ]);
    expect(await customer("c-pushed")).toMatchObject({ name: "Lê \uFFFDVăn" });
    expect(await dbClient.query("SELECT name FROM suppliers WHERE id = 'sup-pushed'")).toEqual([
      { name: "Nhà cung cấp C" },
    ]);
  });

  it("answer a call the host cannot read with a code, which counts as the data's failure", async () => {
    const deep: unknown = JSON.parse("[".repeat(200) + "]".repeat(200));
    const refused = await dbClient.query("SELECT ?", [deep as string]).catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(DbCommandError);
    expect(refused).toMatchObject({
      code: "BRIDGE_UNREADABLE",
      hostMessage: "the call could not be read: it nests deeper than 128 levels",
    });
    expect(isDataFailure(refused)).toBe(true);
    // The host serves on.
    expect(await dbClient.query("SELECT 1 AS one")).toEqual([{ one: 1 }]);
  });
});
