import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { TestPrinter } from "../../e2e/browser/receipt-printer";
import { staffStatements } from "../../fixtures/store-server/staff";
import { startPairedTill, until, type PairedTill } from "../../fixtures/store-server/till";
import { dbClient } from "../data";
import {
  loadPrinterConfig,
  loadPrinterLastCheck,
  printerStatus,
  savePrinterConfig,
  savePrinterLastCheck,
} from "../devices";
import { ApiClient, secrets } from "./api";
import { ClockSkewSampler, Reachability } from "./apiState";
import { sendHeartbeat, type HeartbeatDeps } from "./heartbeat";
import { buildOutboxEvent } from "./outbox";
import { readSyncState } from "./syncState";
import { httpTransport } from "./transport";

let till: PairedTill;
let printer: TestPrinter;
let api: ApiClient;

const hardware = { loadPrinterConfig, loadLastCheck: loadPrinterLastCheck, saveLastCheck: savePrinterLastCheck };

beforeAll(async () => {
  till = await startPairedTill();
  printer = await TestPrinter.start();
  api = new ApiClient({
    transport: httpTransport,
    secrets,
    reachability: new Reachability(true),
    clockSkewSampler: new ClockSkewSampler(),
  });
}, 30_000);

afterAll(async () => {
  await printer?.close();
  await till?.stop();
});

beforeEach(() => {
  till.server.faults.clear();
  till.server.journal.length = 0;
  till.server.store.heartbeatReply = {};
});

const deps = (fields: Partial<HeartbeatDeps> = {}): HeartbeatDeps => ({
  db: dbClient,
  api,
  appVersion: "1.0.5",
  schemaVersion: 23,
  protocolVersion: 1,
  skewMs: () => null,
  ...fields,
});

async function leases(): Promise<Record<string, string | null>> {
  const rows = await dbClient.query<{ id: string; at: string | null }>(
    "SELECT id, offline_lease_expires_at AS at FROM tenant_members ORDER BY id",
  );
  return Object.fromEntries(rows.map((r) => [r.id, r.at]));
}

describe("the heartbeat through the real host", () => {
  it("sends its body exactly, with the printer probed in time and the pending count", async () => {
    await savePrinterConfig(dbClient, { target: printer.target, paper: "80mm", mode: "bitmap", drawerPin: 1 });
    for (const entityId of ["c1", "c2"]) {
      const { statements } = buildOutboxEvent({
        eventType: "CUSTOMER_CREATED",
        entityType: "CUSTOMER",
        entityId,
        actorMemberId: "m1",
        branchId: "b1",
        occurredAt: new Date().toISOString(),
        payload: {},
      });
      await dbClient.transaction([
        { sql: "INSERT INTO sync_state (key, value) VALUES ('next_device_seq', '1') ON CONFLICT DO NOTHING" },
        ...statements,
      ]);
    }
    const now = Date.parse("2026-12-15T08:00:00.000Z");
    const result = await sendHeartbeat(deps({ skewMs: () => -1234.4, hardware, probe: printerStatus, now: () => now }));
    const [entry] = till.server.requests("heartbeat");
    expect(entry!.headers["x-device-id"]).toBe(till.device.id);
    expect(entry!.body).toBe(
      '{"app_version":"1.0.5","db_schema_version":23,"sync_protocol_version":1,"pending_events":2,' +
        '"hardware":{"printer":{"kind":"tcp","paper":"80mm","mode":"bitmap","drawer_pin":1},' +
        '"printer_check":{"state":"READY","at":"2026-12-15T08:00:00.000Z"}},"clock_skew_ms":-1234}',
    );
    expect(result).toMatchObject({
      pendingEvents: 2,
      at: "2026-12-15T08:00:00.000Z",
      info: { updateRequired: false, leaseExpiring: false },
    });
    // The server's own clock, not a time of the fixture's: room for a loaded machine.
    expect(Math.abs(result.serverTimeMs! - Date.now())).toBeLessThan(60_000);
    expect(await readSyncState(dbClient, "last_contact_at")).toBe("2026-12-15T08:00:00.000Z");
  });

  it("reports no printer and no skew as the Part's nulls and absences", async () => {
    await savePrinterConfig(dbClient, null);
    await sendHeartbeat(deps({ appVersion: null, hardware }));
    const body = JSON.parse(till.server.requests("heartbeat")[0]!.body) as Record<string, unknown>;
    expect(body).toEqual({
      app_version: null,
      db_schema_version: 23,
      sync_protocol_version: 1,
      pending_events: 2,
      hardware: { printer: null, printer_check: { state: "READY", at: "2026-12-15T08:00:00.000Z" } },
    });
  });

  it("extends the leases of active members still running, and no others", async () => {
    const inAnHour = new Date(Date.now() + 3_600_000).toISOString();
    const hourAgo = new Date(Date.now() - 3_600_000).toISOString();
    await dbClient.transaction([
      { sql: "DELETE FROM tenant_members" },
      ...staffStatements([
        { id: "running", name: "A", leaseExpiresAt: inAnHour },
        { id: "ran-out", name: "B", leaseExpiresAt: hourAgo },
        { id: "disabled", name: "C", leaseExpiresAt: inAnHour, status: "DISABLED" },
        { id: "never", name: "D", leaseExpiresAt: null },
      ]),
    ]);
    till.server.store.heartbeatReply = { offline_lease: { days: 0, expires_at: null } };
    await sendHeartbeat(deps());
    till.server.store.heartbeatReply = { offline_lease: null };
    await sendHeartbeat(deps());
    expect(await leases()).toEqual({ running: inAnHour, "ran-out": hourAgo, disabled: inAnHour, never: null });

    till.server.store.heartbeatReply = {};
    const result = await sendHeartbeat(deps());
    expect(await leases()).toEqual({
      running: new Date(Date.parse(result.at) + 7 * 86_400_000).toISOString(),
      "ran-out": hourAgo,
      disabled: inAnHour,
      never: null,
    });
  });

  it("reads the warnings, the version floor and the server epoch", async () => {
    till.server.store.heartbeatReply = {
      min_supported_protocol_version: 2,
      warnings: [{ code: "LEASE_EXPIRING" }],
      offline_lease: { days: 7, expires_at: "2026-12-20T00:00:00.000Z" },
      server_epoch: "epoch-9",
      restore_watermark: 12,
    };
    const epochs = vi.fn(async () => undefined);
    const result = await sendHeartbeat(deps({ onServerEpoch: epochs }));
    expect(result.info).toEqual({
      updateRequired: true,
      leaseExpiresAt: "2026-12-20T00:00:00.000Z",
      leaseExpiring: true,
    });
    expect(epochs).toHaveBeenCalledWith("epoch-9", 12);
    till.server.store.heartbeatReply = { min_supported_protocol_version: undefined };
    expect((await sendHeartbeat(deps())).info.updateRequired).toBe(false);
  });

  it("does not wait more than 4 s for a slow printer, and keeps the old check", async () => {
    await savePrinterConfig(dbClient, { target: printer.target, paper: "58mm", mode: "text" });
    const before = await loadPrinterLastCheck(dbClient);
    // The printer answers only after the cap, on a clock the test moves: the heartbeat goes at 4 s.
    let answer: (reply: { state: string }) => void = () => undefined;
    const slow = () => new Promise<{ state: string }>((resolve) => (answer = resolve));
    const timers: { run: () => void; ms: number }[] = [];
    const cleared: unknown[] = [];
    const beat = sendHeartbeat(
      deps({
        hardware,
        probe: slow,
        setTimer: (run, ms) => timers.push({ run, ms }),
        clearTimer: (timer) => cleared.push(timer),
      }),
    );
    await until(() => timers.length > 0);
    expect(timers.map((t) => t.ms)).toEqual([4000]);
    // Before the timer runs the heartbeat waits for the printer.
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(till.server.requests("heartbeat")).toHaveLength(0);
    timers[0]!.run();
    await beat;
    expect(cleared).toEqual([1]);
    answer({ state: "PAPER_OUT" });
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(await loadPrinterLastCheck(dbClient)).toEqual(before);
    const body = JSON.parse(till.server.requests("heartbeat")[0]!.body) as { hardware: unknown };
    expect(body.hardware).toEqual({
      printer: { kind: "tcp", paper: "58mm", mode: "text", drawer_pin: 0 },
      printer_check: before,
    });
  }, 10_000);

  it("changes nothing when the heartbeat fails", async () => {
    const contact = await readSyncState(dbClient, "last_contact_at");
    const before = await leases();
    till.server.faults.next("heartbeat", { status: 500 });
    await expect(sendHeartbeat(deps())).rejects.toMatchObject({ httpStatus: 500 });
    till.server.faults.next("heartbeat", { rawBody: JSON.stringify({ status: "success", metadata: "alive" }) });
    await expect(sendHeartbeat(deps())).rejects.toMatchObject({ errorKey: "http.invalid-response" });
    expect(await readSyncState(dbClient, "last_contact_at")).toBe(contact);
    expect(await leases()).toEqual(before);
  });
});
