import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { staffStatements } from "../../fixtures/store-server/staff";
import { startUnpairedTill, type FreshTill } from "../../fixtures/store-server/till";
import { catalogProductUpsertStatements, dbClient, latestSchemaVersion } from "../data";
import { api, buildOutboxEvent, readAllSyncState, secrets } from "../sync";
import { pairDevice, pairingErrorKey, PairingError } from "./pairing";
import { useSessionStore } from "./session";
import { statusStore } from "./status";

let till: FreshTill;

beforeAll(async () => {
  till = await startUnpairedTill();
}, 30_000);

afterAll(async () => {
  await till?.stop();
});

beforeEach(() => {
  till.server.faults.clear();
  till.server.journal.length = 0;
});

const failureOf = (promise: Promise<unknown>) =>
  promise.then(
    () => null,
    (e: unknown) => e,
  );

const pair = (code: string, slug = till.server.store.slug) =>
  pairDevice({ origin: till.server.origin, slug, code, appVersion: "1.0.5" });

async function tableCounts(): Promise<Record<string, number>> {
  const tables = await dbClient.query<{ name: string }>(
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name",
  );
  const counts: Record<string, number> = {};
  for (const { name } of tables) {
    const [row] = await dbClient.query<{ n: number }>(`SELECT count(*) AS n FROM "${name}"`);
    counts[name] = row!.n;
  }
  return counts;
}

async function writeEvent(status: string): Promise<void> {
  const { statements } = buildOutboxEvent({
    eventType: "CUSTOMER_CREATED",
    entityType: "CUSTOMER",
    entityId: `c-${status}`,
    actorMemberId: "m1",
    branchId: "b1",
    occurredAt: new Date().toISOString(),
    payload: { name: "Khách" },
  });
  await dbClient.transaction([
    ...statements,
    { sql: "UPDATE sync_outbox SET status = ? WHERE entity_id = ?", params: [status, `c-${status}`] },
  ]);
}

async function register(): Promise<Record<string, string>> {
  return readAllSyncState(dbClient);
}

describe("pairing against the fake store server through the real host", () => {
  it("pairs a fresh till: the register, the vault, the sequence and the status", async () => {
    const before = statusStore().getState().pairingVersion;
    const result = await pair("123 456", `https://${till.server.store.slug}.quillmere.com/`);
    const device = [...till.server.store.devices.values()].at(-1)!;
    expect(result).toEqual({
      device: { id: device.id, code: "Q01", name: "Quầy Q01", branch: { id: "b1", code: "CN01", name: "Chi nhánh 1" } },
      lastDeviceSeq: 0,
      nextDeviceSeq: 1,
      clearedOtherDeviceData: false,
    });
    const [request] = till.server.requests("pair");
    expect(request!.headers["x-store-slug"]).toBe(till.server.store.slug);
    expect(request!.headers["x-device-id"]).toBeUndefined();
    expect(request!.body).toBe(
      `{"code":"123456","app_version":"1.0.5","db_schema_version":23,"sync_protocol_version":1}`,
    );

    expect(await register()).toMatchObject({
      device_id: device.id,
      device_code: "Q01",
      device_name: "Quầy Q01",
      branch_id: "b1",
      branch_code: "CN01",
      branch_name: "Chi nhánh 1",
      store_slug: till.server.store.slug,
      sync_protocol_version: "1",
      next_device_seq: "1",
    });
    expect(Date.parse((await register()).paired_at!)).toBeGreaterThan(Date.now() - 60_000);
    expect(await secrets.status()).toMatchObject({ paired: true, origin: till.server.origin, device_id: device.id });
    expect(statusStore().getState()).toMatchObject({
      deviceCode: "Q01",
      deviceName: "Quầy Q01",
      branch: "Chi nhánh 1",
      storeSlug: till.server.store.slug,
      deviceState: "ok",
      repairRequested: false,
      pairingVersion: before + 1,
    });
    // The vault's credentials now carry device-authenticated calls.
    await api.post("/devices/heartbeat", { app_version: "1.0.5", db_schema_version: 23, sync_protocol_version: 1 });
    expect(till.server.requests("heartbeat").at(-1)!.headers["x-device-id"]).toBe(device.id);
    await till.waitForLog("machine paired");
  });

  it("pairs the same device again without touching its data or lowering the sequence", async () => {
    const deviceId = (await register()).device_id!;
    await dbClient.transaction([{ sql: "UPDATE sync_state SET value = '57' WHERE key = 'next_device_seq'" }]);
    await dbClient.transaction(staffStatements([{ id: "m-kept", name: "Giữ lại" }]));
    till.server.store.devices.get(deviceId)!.lastDeviceSeq = 41;
    till.server.store.pairAgainCodes.set("222333", deviceId);
    const result = await pair("222333");
    expect(result).toMatchObject({ lastDeviceSeq: 41, nextDeviceSeq: 57, clearedOtherDeviceData: false });
    expect(await dbClient.query("SELECT id FROM tenant_members")).toEqual([{ id: "m-kept" }]);
  });

  it("refuses to pair as another device while one event is FAILED, and changes nothing", async () => {
    await writeEvent("FAILED");
    const before = { register: await register(), counts: await tableCounts(), vault: await secrets.status() };
    till.server.store.pairingCodes.set("333444", "Q02");
    const failure = await failureOf(pair("333444"));
    expect(failure).toBeInstanceOf(PairingError);
    expect(failure).toMatchObject({
      code: "OTHER_DEVICE_HAS_UNSENT",
      message: "OTHER_DEVICE_HAS_UNSENT: this machine still holds sales of another device that were never sent",
    });
    expect(pairingErrorKey(failure).key).toBe("pairing.errors.otherDeviceUnsent");
    expect({ register: await register(), counts: await tableCounts(), vault: await secrets.status() }).toEqual(before);
    // The code was spent on the server all the same.
    expect(till.server.store.pairingCodes.has("333444")).toBe(false);
  });

  it("pairs as another device over events that await review: every table is emptied, the schema stays", async () => {
    await dbClient.transaction([
      { sql: "UPDATE sync_outbox SET status = 'NEEDS_REVIEW' WHERE status = 'FAILED'" },
      ...catalogProductUpsertStatements({ id: "p1", name: "Sữa tươi", status: "ACTIVE", barcodes: [] }),
    ]);
    expect(await dbClient.query("SELECT count(*) AS n FROM products_fts")).toEqual([{ n: 1 }]);
    await writeEvent("ACKNOWLEDGED");
    const oldId = (await register()).device_id;
    // A member of the old device's staff is still signed in with the rights held in memory.
    useSessionStore.getState().signIn({
      memberId: "m-old",
      displayName: "Lan",
      roleCode: "owner",
      roleName: "Chủ",
      permissions: [],
      isOwner: true,
      avatarUrl: null,
      mode: "online",
    });
    till.server.store.pairingCodes.set("444555", "Q03");
    const result = await pair("444555");
    expect(result.clearedOtherDeviceData).toBe(true);
    expect(result.device.id).not.toBe(oldId);
    expect(useSessionStore.getState().session).toBeNull();
    expect(statusStore().getState().cashier).toBeNull();

    const counts = await tableCounts();
    const filled = Object.entries(counts).filter(([name, n]) => n > 0 && !name.includes("_fts"));
    expect(filled).toEqual([["sync_state", 10]]);
    expect(await dbClient.query("SELECT count(*) AS n FROM products_fts")).toEqual([{ n: 0 }]);
    expect(Object.keys(await register()).sort()).toEqual(
      [
        "branch_code",
        "branch_id",
        "branch_name",
        "device_code",
        "device_id",
        "device_name",
        "next_device_seq",
        "paired_at",
        "store_slug",
        "sync_protocol_version",
      ].sort(),
    );
    expect(await dbClient.query("PRAGMA user_version")).toEqual([{ user_version: latestSchemaVersion }]);
    expect((await register()).next_device_seq).toBe("1");
  });

  it.each([
    [
      "a reply that is not a pairing",
      { rawBody: JSON.stringify({ status: "success", metadata: { device: { id: " " } } }) },
      "BAD_RESPONSE",
    ],
    ["a wrong code", null, "device.pairing-invalid"],
    ["a store that does not exist", "no-such-store", "tenant.not-found"],
  ] as const)("fails on %s and leaves the pairing as it was", async (_name, fault, expected) => {
    const before = { register: await register(), vault: await secrets.status() };
    if (fault && typeof fault === "object") till.server.faults.next("pair", fault);
    const failure = await failureOf(pair("999999", typeof fault === "string" ? fault : undefined));
    expect(failure).toMatchObject(expected === "BAD_RESPONSE" ? { code: expected } : { errorKey: expected });
    expect({ register: await register(), vault: await secrets.status() }).toEqual(before);
  });

  it("says how long a locked pairing waits", async () => {
    till.server.faults.next("pair", { status: 429, errorKey: "device.pairing-locked", retryAfter: "90" });
    expect(pairingErrorKey(await failureOf(pair("999999")))).toEqual({ key: "pairing.errors.locked", minutes: 2 });
  });

  it("checks what was typed before asking the server", async () => {
    for (const [input, code] of [
      [{ slug: "shop_1", code: "123456", origin: till.server.origin }, "INVALID_SLUG"],
      [{ slug: "shop-1", code: "12345", origin: till.server.origin }, "INVALID_CODE"],
      [{ slug: "shop-1", code: "123456", origin: "http://192.168.1.20:8080" }, "INVALID_ORIGIN"],
    ] as const) {
      expect(await failureOf(pairDevice({ ...input, appVersion: null }))).toMatchObject({ code });
    }
    expect(till.server.requests("pair")).toEqual([]);
  });
});
