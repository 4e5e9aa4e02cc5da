import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { fillStore } from "../../fixtures/store-server/storeData";
import { startPairedTill, tillApi, tillPullLoop, type PairedTill } from "../../fixtures/store-server/till";
import { dbClient, type Statement } from "../data";
import type { ApiClient } from "./api";
import { rebootstrap, runFirstDownload } from "./firstDownload";
import { sendHeartbeat } from "./heartbeat";
import { buildOutboxEvent, holdEvent } from "./outbox";
import { pushLoop } from "./push";
import { detectRestore, isRecovering, restoreInfoOf, restoreRecoveryState, restoreWatch } from "./restore";
import { raiseNextDeviceSeqStatement, readSyncState, syncStateStatement } from "./syncState";

let till: PairedTill;
let api: ApiClient;

beforeAll(async () => {
  till = await startPairedTill();
  fillStore(till.server.store, { catalog: 5, storeProducts: 3, customers: 2 });
  api = tillApi();
  await runFirstDownload(dbClient, api);
}, 30_000);

afterAll(async () => {
  await till?.stop();
});

beforeEach(async () => {
  till.server.journal.length = 0;
  await dbClient.transaction([
    { sql: "UPDATE sync_outbox SET status = 'ACKNOWLEDGED'" },
    { sql: "DELETE FROM sync_outbox" },
    { sql: "DELETE FROM sync_state WHERE key IN ('next_device_seq', 'restore_recovery_upto', 'restore_recovery_at')" },
    raiseNextDeviceSeqStatement(1),
    syncStateStatement("device_id", till.device.id),
    syncStateStatement("server_epoch", "epoch-1"),
  ]);
});

function event(n: number): Statement[] {
  return buildOutboxEvent({
    eventType: "CUSTOMER_CREATED",
    entityType: "CUSTOMER",
    entityId: `c-${n}`,
    actorMemberId: "m1",
    branchId: "b1",
    occurredAt: new Date(Date.UTC(2026, 11, 15, 1, 0, n)).toISOString(),
    payload: { name: `Khách ${n}` },
  }).statements;
}

/** Outbox rows with a status and server sequence each. */
async function rows(list: [string, number | null][]): Promise<void> {
  for (const [i, [status, seq]] of list.entries()) {
    await dbClient.transaction([
      ...event(i + 1),
      {
        sql: "UPDATE sync_outbox SET status = ?, server_sequence = ? WHERE device_seq = ?",
        params: [status, seq, i + 1],
      },
    ]);
  }
}

const statuses = () =>
  dbClient.query<{ device_seq: number; status: string; server_sequence: number | null }>(
    "SELECT device_seq, status, server_sequence FROM sync_outbox ORDER BY device_seq",
  );

describe("noticing a server restore", () => {
  it("sends again what the restored server lost, leaving what it kept and what it refused", async () => {
    await rows([
      ["ACKNOWLEDGED", 1400],
      ["ACKNOWLEDGED", 1600],
      ["ACKNOWLEDGED", null],
      ["NEEDS_REVIEW", 1700],
      ["FAILED", null],
    ]);
    expect(await detectRestore(dbClient, { epoch: "epoch-1", watermark: 1500 })).toBe("same");
    expect(await detectRestore(dbClient, { epoch: "epoch-2", watermark: 1500 })).toBe("recovering");
    expect((await statuses()).map((r) => [r.status, r.server_sequence])).toEqual([
      ["ACKNOWLEDGED", 1400],
      ["PENDING", null],
      ["PENDING", null],
      ["PENDING", null],
      ["FAILED", null],
    ]);
    expect(await readSyncState(dbClient, "restore_recovery_upto")).toBe("5");
    expect(await readSyncState(dbClient, "server_epoch")).toBe("epoch-2");
    expect(await restoreRecoveryState(dbClient)).toEqual({ active: true, remaining: 3 });
    await till.waitForLog("the server was restored from a backup: sending this machine's transactions again");
  });

  it("only stores the first epoch it ever sees", async () => {
    await dbClient.transaction([{ sql: "DELETE FROM sync_state WHERE key = 'server_epoch'" }]);
    await rows([["ACKNOWLEDGED", 9]]);
    expect(await detectRestore(dbClient, { epoch: "epoch-9", watermark: 0 })).toBe("adopted");
    expect((await statuses())[0]!.status).toBe("ACKNOWLEDGED");
    expect(await restoreRecoveryState(dbClient)).toEqual({ active: false, remaining: 0 });
  });

  it.each([
    [
      { server_epoch: "e", restore_watermark: 12 },
      { epoch: "e", watermark: 12 },
    ],
    [
      { server_epoch: "e", restore_watermark: "12" },
      { epoch: "e", watermark: 12 },
    ],
    [
      { server_epoch: "e", restore_watermark: "x" },
      { epoch: "e", watermark: null },
    ],
    [{ server_epoch: "e" }, { epoch: "e", watermark: null }],
    [{ server_epoch: "" }, null],
    [null, null],
  ])("reads %j as %j", (source, info) => {
    expect(restoreInfoOf(source)).toEqual(info);
  });

  it("does not hold the pull back for an event the server has again but whose answer is too large", async () => {
    await rows([
      ["ACKNOWLEDGED", 1600],
      ["ACKNOWLEDGED", 1700],
    ]);
    expect(await detectRestore(dbClient, { epoch: "epoch-3", watermark: 1500 })).toBe("recovering");
    expect(await restoreRecoveryState(dbClient)).toEqual({ active: true, remaining: 2 });
    // Sent again: the first is answered, the answer to the second is too large and it is held.
    const [second] = await dbClient.query<{ event_id: string }>(
      "SELECT event_id FROM sync_outbox WHERE device_seq = 2",
    );
    await dbClient.transaction([
      { sql: "UPDATE sync_outbox SET status = 'ACKNOWLEDGED' WHERE device_seq = 1" },
      { sql: "UPDATE sync_outbox SET status = 'SENDING' WHERE device_seq = 2" },
    ]);
    await holdEvent(dbClient, second!.event_id, Date.now() + 60_000);
    expect(await restoreRecoveryState(dbClient)).toEqual({ active: true, remaining: 0 });
    expect(await isRecovering(dbClient)).toBe(false);
    expect(await readSyncState(dbClient, "needs_rebootstrap")).toBe("1");
    await dbClient.transaction([{ sql: "DELETE FROM sync_state WHERE key = 'needs_rebootstrap'" }]);
  });

  it("ends a recovery older than 6 hours with rows still waiting, and asks for a reload", async () => {
    await rows([["ACKNOWLEDGED", 5]]);
    const began = Date.parse("2026-12-15T00:00:00.000Z");
    await detectRestore(dbClient, { epoch: "epoch-late", watermark: 0 }, began);
    expect(await isRecovering(dbClient, began + 21_599_000)).toBe(true);
    expect(await isRecovering(dbClient, began + 21_601_000)).toBe(false);
    await till.waitForLog("the resend after a server restore is taking too long");
    expect(await readSyncState(dbClient, "restore_recovery_upto")).toBeNull();
    expect(await readSyncState(dbClient, "needs_rebootstrap")).toBe("1");
    await dbClient.transaction([{ sql: "DELETE FROM sync_state WHERE key = 'needs_rebootstrap'" }]);
  });
});

describe("recovering from a restore of the fake store server", () => {
  /** The push and pull loops as the sync provider wires them, without timers. */
  const syncLoops = () => ({
    push: pushLoop({ db: dbClient, api, isOnline: () => true, random: () => 0, setTimer: () => null }),
    pull: tillPullLoop(api, { ownDeviceId: async () => till.device.id, restore: restoreWatch(dbClient) }),
  });

  it("resends until the server holds each event once, holding the pull back, then reloads the store's tables", async () => {
    const store = till.server.store;
    const { push, pull } = syncLoops();
    store.serverEpoch = "epoch-1";
    till.device.lastDeviceSeq = 0;
    for (let n = 1; n <= 5; n++) await dbClient.transaction(event(n));
    await push.run();
    const sequences = (await statuses()).map((r) => r.server_sequence!);
    expect((await statuses()).every((r) => r.status === "ACKNOWLEDGED")).toBe(true);

    // The backup held the first two events only.
    store.restore(sequences[1]!);
    expect(store.pushed.size).toBe(2);
    const heartbeat = await sendHeartbeat({
      db: dbClient,
      api,
      appVersion: null,
      schemaVersion: 1,
      protocolVersion: 1,
      skewMs: () => null,
      async onServerEpoch(server_epoch, restore_watermark) {
        const info = restoreInfoOf({ server_epoch, restore_watermark });
        if (info) await detectRestore(dbClient, info);
      },
    });
    expect(heartbeat.pendingEvents).toBe(0);
    expect(await restoreRecoveryState(dbClient)).toEqual({ active: true, remaining: 3 });

    till.server.journal.length = 0;
    expect((await pull.run()).outcome).toBe("recovering");
    expect(till.server.requests("pull")).toHaveLength(0);

    await push.run();
    const events = [...store.pushed.values()].map((p) => p.event.event_id);
    expect(new Set(events).size).toBe(5);
    expect(events).toHaveLength(5);
    expect(await restoreRecoveryState(dbClient)).toEqual({ active: true, remaining: 0 });

    expect((await pull.run()).outcome).toBe("rebootstrapped");
    expect(till.server.requests("bootstrap").length).toBeGreaterThan(0);
    expect(await restoreRecoveryState(dbClient)).toEqual({ active: false, remaining: 0 });
    expect(await readSyncState(dbClient, "needs_rebootstrap")).toBeNull();
  });

  it("keeps new events waiting, not refused, when the server lost earlier ones before the till noticed", async () => {
    const store = till.server.store;
    const { push, pull } = syncLoops();
    await dbClient.transaction([syncStateStatement("server_epoch", store.serverEpoch)]);
    till.device.lastDeviceSeq = 0;
    store.pushed.clear();
    for (let n = 1; n <= 4; n++) await dbClient.transaction(event(n));
    await push.run();
    const sequences = (await statuses()).map((r) => r.server_sequence!);

    // Restored from a backup that held the first event only; the till sells on before it notices.
    store.restore(sequences[0]!);
    for (let n = 5; n <= 6; n++) await dbClient.transaction(event(n));
    expect((await push.run()).outcome).toBe("backoff");
    // They wait to be sent again: not parked as refused.
    expect((await statuses()).filter((r) => r.device_seq > 4).map((r) => r.status)).toEqual(["SENDING", "SENDING"]);

    expect((await pull.run()).outcome).toBe("recovering");
    await push.force();
    const held = [...store.pushed.values()].map((p) => p.event.device_seq).sort((a, b) => a - b);
    expect(held).toEqual([1, 2, 3, 4, 5, 6]);
    expect(new Set((await statuses()).map((r) => r.status))).toEqual(new Set(["ACKNOWLEDGED"]));
    expect((await pull.run()).outcome).toBe("rebootstrapped");
  });

  it("leaves a restore that a reload of the store tables meets to the detection, which sends the lost events again", async () => {
    const store = till.server.store;
    const { push, pull } = syncLoops();
    await dbClient.transaction([syncStateStatement("server_epoch", store.serverEpoch)]);
    const before = store.serverEpoch;
    till.device.lastDeviceSeq = 0;
    store.pushed.clear();
    for (let n = 1; n <= 3; n++) await dbClient.transaction(event(n));
    await push.run();
    const sequences = (await statuses()).map((r) => r.server_sequence!);

    store.restore(sequences[0]!);
    await rebootstrap(dbClient, api);
    expect(await readSyncState(dbClient, "server_epoch")).toBe(before);

    expect((await pull.run()).outcome).toBe("recovering");
    expect(await readSyncState(dbClient, "server_epoch")).toBe(store.serverEpoch);
    await push.run();
    expect([...store.pushed.values()].map((p) => p.event.device_seq).sort()).toEqual([1, 2, 3]);
  });
});
