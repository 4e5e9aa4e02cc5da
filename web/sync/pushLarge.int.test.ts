// A push answer too large for one reply of the host (16 MiB), through the push loop, the real host and a local server.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import {
  pairedRegister,
  queueSale,
  startPairedTill,
  tillApi,
  tillPullLoop,
  type PairedTill,
} from "../../fixtures/store-server/till";
import { openShift } from "../cash";
import { dbClient } from "../data";
import { sellTestCart, testCart, testLine } from "../selling";
import { adviceLines } from "./advice";
import type { ApiClient } from "./api";
import { countHeldEvents } from "./outbox";
import { pushLoop } from "./push";
import { outboxStats } from "./review";
import { syncStateStatement } from "./syncState";

let till: PairedTill;
let api: ApiClient;

beforeAll(async () => {
  till = await startPairedTill();
  api = tillApi();
  await dbClient.transaction([
    ...pairedRegister(till.device),
    { sql: "INSERT INTO tenant_settings (tenant_id, order_prefix) VALUES ('t1', 'HD') ON CONFLICT DO NOTHING" },
  ]);
}, 30_000);

afterAll(async () => {
  await till?.stop();
});

const cart = testCart([
  testLine({ storeProductId: "sp-sua", productUnitId: "hop", name: "Sữa tươi", unitName: "hộp", unitPrice: 12_000 }),
]);

type Row = { device_seq: number; status: string; last_error: string | null; next_attempt_at: string | null };
const outbox = () =>
  dbClient.query<Row>("SELECT device_seq, status, last_error, next_attempt_at FROM sync_outbox ORDER BY device_seq");
const pushedSeqs = () =>
  till.server
    .requests("push")
    .map((e) => (JSON.parse(e.body) as { events: { device_seq: number }[] }).events.map((ev) => ev.device_seq));

describe("a push answer too large for this machine", () => {
  it("holds the one event whose answer is too large, and the sales after it settle", async () => {
    const clock = { now: Date.parse("2026-03-05T08:00:00.000Z") };
    await openShift(dbClient, { memberId: "m1", branchId: "b1", deviceId: till.device.id, now: new Date(clock.now) });
    for (let i = 0; i < 110; i++) await sellTestCart(dbClient, cart, { tendered: 20_000 });
    // The server answers the 41st event, every time it comes, with a change carrying a 16 MiB note.
    const bigSeq = 41;
    const bigNote = "Ghi chú rất dài của máy chủ. ".repeat(600_000);
    till.server.pushOutcome = (event) =>
      event.device_seq === bigSeq
        ? { changes: [{ table: "customers", key: { id: "c-note" }, data: { name: "Khách", note: bigNote }, seq: 9 }] }
        : undefined;
    const loop = pushLoop({
      db: dbClient,
      api,
      isOnline: () => true,
      random: () => 0,
      now: () => clock.now,
      setTimer: () => null,
    });

    const first = await loop.run();
    expect(first).toMatchObject({ outcome: "done", acknowledged: 110 });
    const rows = await outbox();
    expect(rows).toHaveLength(111);
    expect(rows.filter((r) => r.device_seq !== bigSeq).every((r) => r.status === "ACKNOWLEDGED")).toBe(true);
    const held = rows.find((r) => r.device_seq === bigSeq)!;
    expect(held).toMatchObject({ status: "SENDING", last_error: "HTTP_TOO_LARGE" });
    // Narrowed down by halving, never one batch again and again.
    const firstRequests = pushedSeqs();
    expect(firstRequests.length).toBeLessThanOrEqual(16);
    expect(new Set(firstRequests.map((b) => b.join(","))).size).toBe(firstRequests.length);
    expect(firstRequests.filter((b) => b.length === 1 && b[0] === bigSeq)).toHaveLength(1);
    await till.waitForLog(/error .*push: the server's answer to an event is too large for this machine/);
    expect(await countHeldEvents(dbClient)).toBe(1);
    const lines = adviceLines(await outboxStats(dbClient), true, clock.now, {
      setAside: 0,
      pullStuck: null,
      pushHeld: await countHeldEvents(dbClient),
    });
    expect(lines).toEqual([{ key: "pushHeld", tone: "warning", count: 1 }]);

    // New sales go out at once; the held event waits its turn, and Sync now does not send it again early.
    till.server.journal.length = 0;
    for (let i = 0; i < 5; i++) await sellTestCart(dbClient, cart, { tendered: 20_000 });
    expect(await loop.force()).toMatchObject({ outcome: "done", sent: 5, acknowledged: 5 });
    expect(pushedSeqs()).toEqual([[112, 113, 114, 115, 116]]);
    expect(await loop.run()).toMatchObject({ outcome: "idle", sent: 0 });

    // When its wait is over it is asked about alone, and waits longer while the answer stays too large.
    till.server.journal.length = 0;
    clock.now = Date.parse(held.next_attempt_at!) + 1;
    expect(await loop.run()).toMatchObject({ sent: 1, acknowledged: 0 });
    expect(pushedSeqs()).toEqual([[bigSeq]]);
    const again = (await outbox()).find((r) => r.device_seq === bigSeq)!;
    expect(again).toMatchObject({ status: "SENDING", last_error: "HTTP_TOO_LARGE" });
    expect(till.logText().match(/the server's answer to an event is too large/g)).toHaveLength(1);
    expect(Date.parse(again.next_attempt_at!) - clock.now).toBeGreaterThan(
      Date.parse(held.next_attempt_at!) - Date.parse("2026-03-05T08:00:00.000Z"),
    );

    // The server makes its answer smaller: the event settles and nothing is held any more.
    const stored = [...till.server.store.pushed.values()].find((p) => p.event.device_seq === bigSeq)!;
    stored.result = { ...stored.result, changes: [] };
    till.server.journal.length = 0;
    clock.now = Date.parse(again.next_attempt_at!) + 1;
    expect(await loop.run()).toMatchObject({ outcome: "done", sent: 1, acknowledged: 1 });
    expect(pushedSeqs()).toEqual([[bigSeq]]);
    expect((await outbox()).every((r) => r.status === "ACKNOWLEDGED")).toBe(true);
    expect(await countHeldEvents(dbClient)).toBe(0);
  }, 120_000);
});

describe("a held event the pull settles", () => {
  type Outcome = { status: string; error_code?: string };
  let orderNo = 41;
  // The refusal the sync page shows, or the note, is the server's, not the mark of the answer once too large.
  it.each<[string, Outcome, { status: string; last_error: string | null }]>([
    [
      "refused with the server's code",
      { status: "REJECTED", error_code: "UNKNOWN_ACTOR" },
      { status: "FAILED", last_error: "UNKNOWN_ACTOR" },
    ],
    ["refused without a code", { status: "REJECTED" }, { status: "FAILED", last_error: "REJECTED" }],
    ["taken with a note", { status: "NEEDS_REVIEW" }, { status: "NEEDS_REVIEW", last_error: null }],
    ["taken", { status: "APPLIED" }, { status: "ACKNOWLEDGED", last_error: null }],
  ])(
    "%s keeps the server's outcome",
    async (_what, outcome, settled) => {
      const saleId = await queueSale(++orderNo, "2026-03-06T09:15:00.000Z");
      const bigNote = "Ghi chú rất dài của máy chủ. ".repeat(600_000);
      till.server.pushOutcome = (event) =>
        event.event_id === saleId
          ? {
              ...outcome,
              // In the feed, a refusal too, as a server that settles it later.
              server_sequence: till.server.store.nextSequence(),
              changes: [{ table: "customers", key: { id: "c-note" }, data: { name: "Khách", note: bigNote }, seq: 9 }],
            }
          : undefined;
      const push = pushLoop({ db: dbClient, api, isOnline: () => true, random: () => 0, setTimer: () => null });
      expect(await push.run()).toMatchObject({ sent: 1, acknowledged: 0, needsReview: 0, failed: 0 });
      const mine = async () =>
        (
          await dbClient.query<Row>(
            "SELECT device_seq, status, last_error, next_attempt_at FROM sync_outbox WHERE event_id = ?",
            [saleId],
          )
        )[0]!;
      expect(await mine()).toMatchObject({ status: "SENDING", last_error: "HTTP_TOO_LARGE" });

      // The server drops the big note, and the pull comes before the held event's next turn.
      const stored = till.server.store.pushed.get(saleId)!;
      stored.result = { ...stored.result, changes: [] };
      const pulled = till.server.store.feed.find((e) => e.event_id === saleId)!;
      Object.assign(pulled, { changes: [], ...(outcome.error_code ? { error_code: outcome.error_code } : {}) });
      await dbClient.transaction([syncStateStatement("tenant_cursor", String(pulled.server_sequence - 1))]);
      expect((await tillPullLoop(api, { random: () => 0 }).run()).events).toBe(1);
      expect(await mine()).toMatchObject(settled);
      expect(await countHeldEvents(dbClient)).toBe(0);
    },
    60_000,
  );
});
