// Pull pages too large for one answer of the host (16 MiB), against the real host and a local server.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { PulledEvent } from "../../fixtures/store-server/store";
import { fillStore } from "../../fixtures/store-server/storeData";
import { startPairedTill, tillApi, tillPullLoop, type PairedTill } from "../../fixtures/store-server/till";
import { dbClient } from "../data";
import type { ApiClient } from "./api";
import { Reachability } from "./apiState";
import { runFirstDownload } from "./firstDownload";
import { buildOutboxEvent } from "./outbox";
import { readPullStuck } from "./pullStuck";
import { pushLoop } from "./push";
import { raiseNextDeviceSeqStatement, readSyncState, syncStateStatement } from "./syncState";

let till: PairedTill;
let api: ApiClient;

beforeAll(async () => {
  till = await startPairedTill();
  fillStore(till.server.store, { catalog: 5, storeProducts: 2, customers: 1 });
  api = tillApi();
  await runFirstDownload(dbClient, api);
  await dbClient.transaction([
    syncStateStatement("device_id", till.device.id),
    syncStateStatement("tenant_cursor", String(till.server.store.headSequence)),
    raiseNextDeviceSeqStatement(1),
  ]);
}, 30_000);

afterAll(async () => {
  await till?.stop();
});

beforeEach(() => {
  till.server.faults.clear();
  till.server.journal.length = 0;
});

// About 90 KB of a shop's note: 200 of them make an answer of 18 MB, 100 of them 9 MB.
const longNote = "Khách quen, giao hàng tận nơi sau 17 giờ; gọi trước cho chị Hương. ".repeat(1_150);

function customerEvent(
  id: string,
  note: string,
  deviceId: string | null = "dev-web",
): Omit<PulledEvent, "server_sequence"> {
  const seq = till.server.store.headSequence + 1;
  return {
    event_id: `ev-${id}`,
    event_type: "CUSTOMER_UPDATED",
    status: "APPLIED",
    device_id: deviceId,
    payload: {},
    changes: [
      { table: "customers", key: { id }, data: { name: `Khách ${id}`, phone: `09${id.slice(-8)}`, note }, seq },
    ],
  };
}

const pullLimits = () => till.server.requests("pull").map((e) => Number(e.query.limit));
const pullLoop = (now: () => number = Date.now) => tillPullLoop(api, { random: () => 0, now });

describe("a pull page larger than one answer", () => {
  it("asks again for half as many changes until they fit, and all 201 arrive", async () => {
    // This till's own sale comes back among them and is settled by the pull.
    const mine = buildOutboxEvent({
      eventType: "SALE_CREATED",
      entityType: "SALES_ORDER",
      entityId: "o-mine",
      actorMemberId: "m1",
      branchId: "b1",
      occurredAt: "2026-03-01T08:00:00.000Z",
      payload: { order: { id: "o-mine" } },
    });
    await dbClient.transaction([
      ...mine.statements,
      { sql: "UPDATE sync_outbox SET status = 'SENDING' WHERE event_id = ?", params: [mine.eventId] },
    ]);
    for (let i = 1; i <= 200; i++) {
      const id = `c9${String(i).padStart(5, "0")}`;
      if (i === 150) {
        till.server.store.addFeedEvent({
          ...customerEvent(id, longNote, till.device.id),
          event_id: mine.eventId,
          event_type: "SALE_CREATED",
        });
      } else till.server.store.addFeedEvent(customerEvent(id, longNote));
    }
    till.server.store.addFeedEvent(customerEvent("c9000201", "Ghi chú ngắn"));
    const head = till.server.store.headSequence;

    const report = await pullLoop().run();
    expect(report).toMatchObject({ outcome: "done", events: 201 });
    expect(await readSyncState(dbClient, "tenant_cursor")).toBe(String(head));
    expect(
      await dbClient.query<{ n: number; notes: number }>(
        "SELECT count(*) AS n, sum(length(note) = ?) AS notes FROM customers WHERE id LIKE 'c9%'",
        [longNote.length],
      ),
    ).toEqual([{ n: 201, notes: 200 }]);
    expect(await dbClient.query("SELECT status FROM sync_outbox WHERE event_id = ?", [mine.eventId])).toEqual([
      { status: "ACKNOWLEDGED" },
    ]);
    // 200 did not fit, 100 did; the rest came in pages that fit.
    expect(pullLimits().slice(0, 2)).toEqual([200, 100]);
    expect(pullLimits().every((limit) => limit <= 200)).toBe(true);
    expect(await readPullStuck(dbClient)).toBeNull();

    // The next cycle asks for 200 again.
    till.server.journal.length = 0;
    till.server.store.addFeedEvent(customerEvent("c9000202", "Ghi chú ngắn"));
    expect(await pullLoop().run()).toMatchObject({ outcome: "done", events: 1 });
    expect(pullLimits()).toEqual([200]);
  }, 60_000);

  it("grows its pages back to 200 once they fit again after a change that fits only alone", async () => {
    const store = till.server.store;
    const tenKb = "Hàng gửi kèm, kiểm đếm khi nhận. ".repeat(300);
    for (let i = 1; i <= 100; i++) store.addFeedEvent(customerEvent(`c5${String(i).padStart(6, "0")}`, tenKb));
    // Its answer alone stays just under the host's 16 MiB; with one small change more it is over.
    const bigId = "c5100000";
    const answerBytes = (note: string) =>
      Buffer.byteLength(
        JSON.stringify({
          status: "success",
          message: "",
          metadata: {
            events: [{ ...customerEvent(bigId, note), server_sequence: store.headSequence + 1 }],
            has_more: true,
            next_cursor: store.headSequence + 1,
            server_epoch: store.serverEpoch,
            restore_watermark: store.restoreWatermark,
          },
        }),
      );
    store.addFeedEvent(customerEvent(bigId, "x".repeat(16 * 1024 * 1024 - 64 - answerBytes(""))));
    for (let i = 1; i <= 1_500; i++) store.addFeedEvent(customerEvent(`c52${String(i).padStart(5, "0")}`, "Khách lẻ"));

    expect(await pullLoop().run()).toMatchObject({ outcome: "done", events: 1_601 });
    expect(await readSyncState(dbClient, "tenant_cursor")).toBe(String(store.headSequence));
    expect(await dbClient.query<{ n: number }>("SELECT count(*) AS n FROM customers WHERE id LIKE 'c5%'")).toEqual([
      { n: 1_601 },
    ]);
    const limits = pullLimits();
    // A handful of requests, not one per change after the big one.
    expect(limits.length).toBeLessThanOrEqual(30);
    expect(limits.filter((limit) => limit === 1).length).toBeLessThanOrEqual(3);
    expect(limits.slice(-6)).toEqual([200, 200, 200, 200, 200, 200]);
  }, 120_000);

  it("stops with a coded state at a change too large on its own, and goes on once the server mends it", async () => {
    const cursor = String(till.server.store.headSequence);
    expect(await readSyncState(dbClient, "tenant_cursor")).toBe(cursor);
    const huge = till.server.store.addFeedEvent(customerEvent("c8000001", longNote.repeat(190)));
    till.server.store.addFeedEvent(customerEvent("c8000002", "Ghi chú ngắn"));
    let clock = Date.parse("2026-03-02T08:00:00.000Z");
    const pull = pullLoop(() => clock);

    expect(await pull.run()).toMatchObject({ outcome: "stuck", events: 0 });
    expect(pullLimits()).toEqual([200, 100, 50, 25, 12, 6, 3, 1]);
    expect(await readSyncState(dbClient, "tenant_cursor")).toBe(cursor);
    expect(await readPullStuck(dbClient)).toEqual({
      code: "EVENT_TOO_LARGE",
      cursor,
      since: "2026-03-02T08:00:00.000Z",
    });
    await till.waitForLog(/error .*pull: a change from the server is too large for this machine.*EVENT_TOO_LARGE/);
    // It waits before it looks again, and then asks for that one change alone.
    expect(await pull.run()).toMatchObject({ outcome: "backoff" });
    till.server.journal.length = 0;
    clock += 10 * 60_000;
    expect(await pull.run()).toMatchObject({ outcome: "stuck" });
    expect(pullLimits()).toEqual([1]);
    expect((await readPullStuck(dbClient))?.since).toBe("2026-03-02T08:00:00.000Z");
    // Started again, the till asks for that change alone at once.
    till.server.journal.length = 0;
    expect(await pullLoop(() => clock).run()).toMatchObject({ outcome: "stuck" });
    expect(pullLimits()).toEqual([1]);

    // The server makes the change smaller: the pull goes on past it and the state is gone.
    const at = till.server.store.feed.findIndex((e) => e.server_sequence === huge.server_sequence);
    till.server.store.feed[at] = { ...customerEvent("c8000001", "Đã rút gọn"), server_sequence: huge.server_sequence };
    till.server.journal.length = 0;
    clock += 10 * 60_000;
    expect(await pull.force()).toMatchObject({ outcome: "done", events: 2 });
    expect(pullLimits()).toEqual([1, 2]);
    expect(await readSyncState(dbClient, "tenant_cursor")).toBe(String(till.server.store.headSequence));
    expect(await readPullStuck(dbClient)).toBeNull();
  }, 60_000);
});

describe("a pull stuck at a change too large", () => {
  it("keeps the till online in the status bar across its stuck cycles: the server did answer", async () => {
    const reachability = new Reachability(true);
    const stuckApi = tillApi(reachability);
    // The status bar shows `online` as it stands and follows each change of it.
    const shown: boolean[] = [];
    const stopWatching = reachability.subscribe((online) => shown.push(online));
    const huge = till.server.store.addFeedEvent(customerEvent("c6000001", longNote.repeat(190)));
    try {
      let clock = Date.parse("2026-03-03T08:00:00.000Z");
      const pull = tillPullLoop(stuckApi, { random: () => 0, now: () => clock });
      for (let cycle = 0; cycle < 4; cycle++) {
        expect(await pull.run()).toMatchObject({ outcome: "stuck" });
        shown.push(reachability.online);
        // Past the wait, but before the catalogue is looked at again.
        clock += 60_000;
      }
      expect(shown.length).toBeGreaterThanOrEqual(4);
      expect(shown.every((online) => online)).toBe(true);
      expect(reachability.lastRequestOk).toBe(true);

      // A server that cannot be reached still shows as offline.
      await expect(stuckApi.get("/sync/pull", { origin: "http://127.0.0.1:9", auth: "none" })).rejects.toMatchObject({
        reason: "unreachable",
      });
      expect(shown.at(-1)).toBe(false);
    } finally {
      const at = till.server.store.feed.findIndex((e) => e.server_sequence === huge.server_sequence);
      till.server.store.feed[at] = {
        ...customerEvent("c6000001", "Đã rút gọn"),
        server_sequence: huge.server_sequence,
      };
      stopWatching();
    }
    expect(await tillPullLoop(tillApi(), { random: () => 0 }).run()).toMatchObject({ outcome: "done", events: 1 });
  }, 60_000);
});

describe("a pull or push that fails at the transport", () => {
  it("logs the host's code and message", async () => {
    till.server.store.addFeedEvent(customerEvent("c7000001", "Ghi chú ngắn"));
    till.server.faults.next("pull", { cutAfterBytes: 10 });
    expect(await pullLoop().run()).toMatchObject({ outcome: "backoff" });
    await till.waitForLog(
      /warn .*pull failed, will try again .*"error":"failed","code":"HTTP_FAILED","message":"[^"]+"/,
    );

    const sale = buildOutboxEvent({
      eventType: "SALE_CREATED",
      entityType: "SALES_ORDER",
      entityId: "o-cut",
      actorMemberId: "m1",
      branchId: "b1",
      occurredAt: "2026-03-01T09:00:00.000Z",
      payload: { order: { id: "o-cut", order_no: "HD-Q01-260301-000002" } },
    });
    await dbClient.transaction(sale.statements);
    till.server.faults.next("push", { cutAfterBytes: 10 });
    const push = pushLoop({ db: dbClient, api, isOnline: () => true, random: () => 0, setTimer: () => null });
    expect(await push.run()).toMatchObject({ outcome: "backoff" });
    await till.waitForLog(
      /warn .*push failed, will try again .*"error":"failed","code":"HTTP_FAILED","message":"[^"]+"/,
    );
  });
});
