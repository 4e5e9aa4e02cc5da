import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { roles, staffStatements } from "../../fixtures/store-server/staff";
import { startPairedTill, type PairedTill } from "../../fixtures/store-server/till";
import { dbClient, latestSchemaVersion } from "../data";
import {
  ApiClient,
  buildOutboxEvent,
  ClockSkewSampler,
  httpTransport,
  raiseNextDeviceSeqStatement,
  Reachability,
  secrets,
  syncStateStatement,
  TrustedClock,
} from "../sync";
import { makeStaffClock, staffDeps } from "./deps";
import { pinVerify } from "./pin";
import { statusStore } from "./status";
import { unpairDevice, UnpairError, unpairPreconditions, type UnpairDeps } from "./unpair";

let till: PairedTill;

beforeAll(async () => {
  till = await startPairedTill();
  await dbClient.transaction([raiseNextDeviceSeqStatement(1)]);
}, 30_000);

afterAll(async () => {
  await till?.stop();
});

const failureOf = (promise: Promise<unknown>) =>
  promise.then(
    () => null,
    (e: unknown) => e,
  );

function deps(wall: () => number = Date.now, sampler = new ClockSkewSampler()): UnpairDeps {
  return {
    ...staffDeps,
    clock: makeStaffClock(new TrustedClock(dbClient, wall), sampler, wall),
    secrets,
    forgetPairing: () => undefined,
  };
}

const owners = [
  { id: "o1", name: "Chủ Một", owner: true, role: roles.owner, pin: "111111" as const },
  { id: "o2", name: "Chủ Hai", owner: true, role: roles.owner, pin: "222222" as const },
];

describe("unpairing through the real host", () => {
  beforeEach(async () => {
    await dbClient.transaction([
      { sql: "DELETE FROM tenant_members" },
      syncStateStatement("unpair_failures", "0"),
      syncStateStatement("unpair_locked_until", ""),
    ]);
  });

  it("needs no PIN without an owner, but refuses while events are unsent", async () => {
    const { statements } = buildOutboxEvent({
      eventType: "CUSTOMER_CREATED",
      entityType: "CUSTOMER",
      entityId: "c1",
      actorMemberId: "m1",
      branchId: "b1",
      occurredAt: new Date().toISOString(),
      payload: {},
    });
    await dbClient.transaction(statements);
    expect(await unpairPreconditions(deps())).toEqual({
      unsynced: 1,
      needsOwnerPin: false,
      ownerPinMissing: false,
      lockedForSec: 0,
    });
    const failure = await failureOf(unpairDevice(null, deps()));
    expect(failure).toBeInstanceOf(UnpairError);
    expect(failure).toMatchObject({ code: "UNSENT_EVENTS", message: "UNSENT_EVENTS: 1 events are not sent yet" });
    expect((failure as UnpairError).extra).toEqual({ unsynced: 1 });
    await dbClient.transaction([{ sql: "UPDATE sync_outbox SET status = 'ACKNOWLEDGED'" }]);
  });

  it("refuses when the owners have no PIN, and asks for six digits", async () => {
    await dbClient.transaction(staffStatements([{ ...owners[0]!, pin: null }]));
    expect(await unpairPreconditions(deps())).toMatchObject({ needsOwnerPin: true, ownerPinMissing: true });
    expect(await failureOf(unpairDevice("111111", deps()))).toMatchObject({ code: "OWNER_PIN_NOT_SET" });
    await dbClient.transaction(staffStatements(owners));
    expect(await failureOf(unpairDevice("1111", deps()))).toMatchObject({ code: "PIN_FORMAT" });
  });

  it("locks for five minutes at the fifth wrong PIN, and a clock moved forward does not lift the lock", async () => {
    await dbClient.transaction(staffStatements(owners));
    for (const left of [4, 3, 2, 1]) {
      const wrong = (await failureOf(unpairDevice("999999", deps()))) as UnpairError;
      expect(wrong).toMatchObject({ code: "WRONG_PIN" });
      expect(wrong.extra).toEqual({ attemptsLeft: left });
    }
    const locked = (await failureOf(unpairDevice("999999", deps()))) as UnpairError;
    expect(locked).toMatchObject({ code: "LOCKED" });
    expect(locked.extra).toEqual({ retryAfterSec: 300 });
    expect(await dbClient.query("SELECT value FROM sync_state WHERE key = 'unpair_failures'")).toEqual([
      { value: "0" },
    ]);
    await till.waitForLog('unpair: wrong owner PIN {"failures":5,"locked":true}');

    // Ten minutes forward: the server's answers show the skew, and the lock still runs.
    const forward = () => Date.now() + 600_000;
    const sampler = new ClockSkewSampler();
    const client = new ApiClient({
      transport: httpTransport,
      secrets,
      reachability: new Reachability(true),
      clockSkewSampler: sampler,
      now: forward,
    });
    await client.post("/devices/heartbeat", { app_version: "1.0.5", db_schema_version: 23, sync_protocol_version: 1 });
    expect(sampler.skewMs).toBeLessThan(-595_000);
    const verify = vi.fn(pinVerify);
    const still = (await failureOf(
      unpairDevice("111111", { ...deps(forward, sampler), pinVerify: verify }),
    )) as UnpairError;
    expect(still).toMatchObject({ code: "LOCKED" });
    expect(still.extra.retryAfterSec).toBeGreaterThan(290);
    expect(verify).not.toHaveBeenCalled();
    expect(await secrets.status()).toMatchObject({ paired: true });
  });

  it("unpairs with the PIN of any active owner once the lock has run out: vault cleared, data wiped", async () => {
    await dbClient.transaction([
      ...staffStatements(owners),
      syncStateStatement("unpair_locked_until", new Date(Date.now() - 1000).toISOString()),
    ]);
    statusStore().getState().setStatus({ deviceCode: "Q01", cashier: "Lan", pendingEvents: 3, lastSyncAt: "x" });
    const version = statusStore().getState().pairingVersion;
    await unpairDevice("222222", deps());
    expect(await secrets.status()).toMatchObject({ paired: false });
    expect(await dbClient.query("SELECT count(*) AS n FROM sync_state")).toEqual([{ n: 0 }]);
    expect(await dbClient.query("SELECT count(*) AS n FROM tenant_members")).toEqual([{ n: 0 }]);
    expect(await dbClient.query("SELECT count(*) AS n FROM sync_outbox")).toEqual([{ n: 0 }]);
    expect(await dbClient.query("PRAGMA user_version")).toEqual([{ user_version: latestSchemaVersion }]);
    expect(statusStore().getState()).toMatchObject({
      deviceCode: null,
      cashier: null,
      pendingEvents: null,
      lastSyncAt: null,
      heartbeat: null,
      deviceState: "ok",
      pairingVersion: version + 1,
    });
    await till.waitForLog("machine unpaired");
  });
});
