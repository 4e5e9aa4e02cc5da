import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { PushResult } from "../../fixtures/store-server/store";
import { startPairedTill, type PairedTill } from "../../fixtures/store-server/till";
import { dbClient, type Statement } from "../data";
import { openShift } from "../cash";
import { sellTestCart, testCart, testLine } from "../selling";
import { ApiClient, secrets } from "./api";
import { ClockSkewSampler, Reachability } from "./apiState";
import { buildOutboxEvent, notifyOutboxWritten, type OutboxEventInput } from "./outbox";
import { pushLoop, type PushLoopDeps, type PushReport } from "./push";
import { findFailingParts, readSetAsideRecords, tryOut } from "./setAside";
import { raiseNextDeviceSeqStatement, syncStateStatement } from "./syncState";
import { httpTransport } from "./transport";

let till: PairedTill;

beforeAll(async () => {
  till = await startPairedTill();
}, 30_000);

afterAll(async () => {
  await till?.stop();
});

const newApi = () =>
  new ApiClient({
    transport: httpTransport,
    secrets,
    reachability: new Reachability(true),
    clockSkewSampler: new ClockSkewSampler(),
  });

let api: ApiClient;

beforeEach(async () => {
  api = newApi();
  till.server.faults.clear();
  till.server.pushLimit = null;
  till.server.refusedEvents.clear();
  till.server.pushOutcome = null;
  till.server.journal.length = 0;
  // The till's device sequence starts again at 1 in every test.
  till.device.lastDeviceSeq = 0;
  await dbClient.transaction([
    { sql: "UPDATE sync_outbox SET status = 'ACKNOWLEDGED'" },
    { sql: "DELETE FROM sync_outbox" },
    { sql: "DELETE FROM sync_state" },
    { sql: "DELETE FROM sync_id_mappings" },
    { sql: "DELETE FROM cash_sessions" },
    { sql: "DELETE FROM customers" },
    { sql: "DELETE FROM sales_orders" },
    raiseNextDeviceSeqStatement(1),
    syncStateStatement("branch_id", "b1"),
    syncStateStatement("device_code", "Q01"),
    syncStateStatement("device_id", till.device.id),
  ]);
});

const q = <T extends Record<string, unknown> = Record<string, unknown>>(
  sql: string,
  params: (string | number)[] = [],
) => dbClient.query<T>(sql, params);

function input(i: number, fields: Partial<OutboxEventInput> = {}): OutboxEventInput {
  return {
    eventType: "CUSTOMER_CREATED",
    entityType: "CUSTOMER",
    entityId: `c${i}`,
    actorMemberId: "m1",
    branchId: "b1",
    occurredAt: "2026-03-01T08:00:00.000Z",
    payload: { customer: { id: `c${i}`, name: `Khách ${i}` } },
    ...fields,
  };
}

async function writeEvents(count: number, from = 0): Promise<string[]> {
  const ids: string[] = [];
  const statements: Statement[] = [];
  for (let i = from; i < from + count; i++) {
    const event = buildOutboxEvent(input(i));
    ids.push(event.eventId);
    statements.push(...event.statements);
  }
  await dbClient.transaction(statements);
  return ids;
}

interface Clock {
  now: number;
}

/** A loop whose timers are recorded, not run, on a clock the test moves. */
function loopFor(extra: Partial<PushLoopDeps> = {}, clock: Clock | null = null) {
  const timers: number[] = [];
  const reports: PushReport[] = [];
  const loop = pushLoop({
    db: dbClient,
    api,
    isOnline: () => true,
    onCycle: (r) => reports.push(r),
    random: () => 0,
    setTimer: (_run, ms) => timers.push(ms),
    clearTimer: () => undefined,
    ...(clock ? { now: () => clock.now } : {}),
    ...extra,
  });
  return { loop, timers, reports };
}

const pushedBatches = () =>
  till.server.requests("push").map((e) => (JSON.parse(e.body) as { events: { device_seq: number }[] }).events);
const statuses = async () =>
  (await q<{ status: string }>("SELECT status FROM sync_outbox ORDER BY device_seq")).map((r) => r.status);

describe("the push loop against the fake server through the real host", () => {
  it("sends 250 events as 100, 100 and 50 in device order with the device's credentials", async () => {
    await writeEvents(250);
    const { loop } = loopFor();
    const report = await loop.run();

    expect(report).toMatchObject({ outcome: "done", sent: 250, acknowledged: 250, needsReview: 0, failed: 0 });
    const batches = pushedBatches();
    expect(batches.map((b) => b.length)).toEqual([100, 100, 50]);
    expect(batches.flat().map((e) => e.device_seq)).toEqual(Array.from({ length: 250 }, (_, i) => i + 1));
    for (const entry of till.server.requests("push")) {
      expect(entry.headers["x-device-id"]).toBe(till.device.id);
      expect(entry.headers["x-device-token"]).toBe(till.device.token);
      expect(entry.headers["content-type"]).toBe("application/json");
    }
    expect(new Set(await statuses())).toEqual(new Set(["ACKNOWLEDGED"]));
    const [first] = await q("SELECT server_sequence, result, last_error, next_attempt_at FROM sync_outbox LIMIT 1");
    expect(first).toMatchObject({ last_error: null, next_attempt_at: null });
    expect(JSON.parse(String(first!.result))).toMatchObject({
      status: "APPLIED",
      server_sequence: first!.server_sequence,
    });
  });

  it("posts exactly the stored events, the payload as JSON and the approver only when there is one", async () => {
    const a = buildOutboxEvent(input(1, { eventId: "e-1" }));
    const b = buildOutboxEvent(input(2, { eventId: "e-2", approvedByMemberId: "boss", schemaVersion: 2 }));
    await dbClient.transaction([...a.statements, ...b.statements]);
    await loopFor().loop.run();

    const [entry] = till.server.requests("push");
    expect(entry!.method).toBe("POST");
    expect(entry!.path).toBe("/api/v1/sync/push");
    expect(entry!.body).toBe(
      JSON.stringify({
        events: [
          {
            event_id: "e-1",
            device_seq: 1,
            event_type: "CUSTOMER_CREATED",
            schema_version: 1,
            entity_type: "CUSTOMER",
            entity_id: "c1",
            actor_member_id: "m1",
            branch_id: "b1",
            occurred_at: "2026-03-01T08:00:00.000Z",
            payload: { customer: { id: "c1", name: "Khách 1" } },
          },
          {
            event_id: "e-2",
            device_seq: 2,
            event_type: "CUSTOMER_CREATED",
            schema_version: 2,
            entity_type: "CUSTOMER",
            entity_id: "c2",
            actor_member_id: "m1",
            approved_by_member_id: "boss",
            branch_id: "b1",
            occurred_at: "2026-03-01T08:00:00.000Z",
            payload: { customer: { id: "c2", name: "Khách 2" } },
          },
        ],
      }),
    );
  });

  it("halves the batch on 413 until the server takes it, and doubles back once the queue is empty", async () => {
    await writeEvents(100);
    till.server.pushLimit = 25;
    const { loop } = loopFor();
    expect(await loop.run()).toMatchObject({ outcome: "done", acknowledged: 100 });
    expect(pushedBatches().map((b) => b.length)).toEqual([100, 50, 25, 25, 25, 25]);
    await till.waitForLog("push: the server found the batch too large, sending smaller ones");

    till.server.pushLimit = null;
    till.server.journal.length = 0;
    await writeEvents(60, 100);
    await loop.run();
    await writeEvents(120, 160);
    await loop.run();
    expect(pushedBatches().map((b) => b.length)).toEqual([50, 10, 100, 20]);
  });

  it("parks only the event the server refuses alone, and sends the others one by one", async () => {
    const ids = await writeEvents(5);
    till.server.refusedEvents.add(ids[2]!);
    const report = await loopFor().loop.run();

    expect(pushedBatches().map((b) => b.map((e) => e.device_seq))).toEqual([[1, 2, 3, 4, 5], [1], [2], [3], [4], [5]]);
    expect(report).toMatchObject({ outcome: "done", acknowledged: 4, failed: 0 });
    expect(
      await q("SELECT device_seq, status, last_error, next_attempt_at FROM sync_outbox ORDER BY device_seq"),
    ).toEqual([
      { device_seq: 1, status: "ACKNOWLEDGED", last_error: null, next_attempt_at: null },
      { device_seq: 2, status: "ACKNOWLEDGED", last_error: null, next_attempt_at: null },
      { device_seq: 3, status: "FAILED", last_error: "sync.event-invalid", next_attempt_at: null },
      { device_seq: 4, status: "ACKNOWLEDGED", last_error: null, next_attempt_at: null },
      { device_seq: 5, status: "ACKNOWLEDGED", last_error: null, next_attempt_at: null },
    ]);
    await till.waitForLog(/error .*an event was refused by the server as a whole and was parked/);

    // A parked event is never sent again.
    till.server.journal.length = 0;
    expect(await loopFor().loop.run()).toMatchObject({ outcome: "idle", sent: 0 });
    expect(pushedBatches()).toEqual([]);
  });

  it("holds later sales behind a batch the server answered 503 with retry-after, until forced", async () => {
    const clock = { now: Date.parse("2026-03-01T08:00:00.000Z") };
    const cart = testCart([
      testLine({ storeProductId: "milk", productUnitId: "box", name: "Sữa", unitName: "hộp", unitPrice: 12_000 }),
    ]);
    const sell = () =>
      sellTestCart(dbClient, cart, { paymentId: `pay-${clock.now}`, tendered: 20_000, now: new Date(clock.now) });
    await dbClient.transaction([
      { sql: "INSERT INTO tenant_settings (tenant_id, order_prefix) VALUES ('t1', 'HD') ON CONFLICT DO NOTHING" },
    ]);
    await openShift(dbClient, { memberId: "m1", branchId: "b1", deviceId: till.device.id, now: new Date(clock.now) });
    await sell();
    till.server.faults.next("push", { status: 503, errorKey: "sync.unavailable", retryAfter: "120" });
    const { loop, timers } = loopFor({}, clock);

    const failed = await loop.run();
    expect(failed).toMatchObject({ outcome: "backoff", sent: 2, nextAt: clock.now + 120_000 });
    expect(timers.at(-1)).toBe(30_000);
    expect(await q("SELECT retry_count, next_attempt_at FROM sync_outbox ORDER BY device_seq")).toEqual([
      { retry_count: 1, next_attempt_at: "2026-03-01T08:02:00.000Z" },
      { retry_count: 1, next_attempt_at: "2026-03-01T08:02:00.000Z" },
    ]);
    await till.waitForLog(/warn .*push failed, will try again.*sync\.unavailable/);

    // A sale made meanwhile waits behind the held batch, even when it wakes the loop.
    clock.now += 60_000;
    await sell();
    notifyOutboxWritten();
    expect(await loop.run()).toMatchObject({
      outcome: "idle",
      sent: 0,
      nextAt: Date.parse("2026-03-01T08:02:00.000Z"),
    });
    expect(pushedBatches()).toHaveLength(1);
    expect(await statuses()).toEqual(["SENDING", "SENDING", "PENDING"]);
    clock.now += 40_000;
    await loop.run();
    expect(timers.at(-1)).toBe(20_050);

    const forced = await loop.force();
    expect(forced).toMatchObject({ outcome: "done", sent: 3, acknowledged: 3 });
    expect(pushedBatches().map((b) => b.map((e) => e.device_seq))).toEqual([
      [1, 2],
      [1, 2, 3],
    ]);
    expect(await q("SELECT DISTINCT retry_count FROM sync_outbox WHERE device_seq < 3")).toEqual([{ retry_count: 1 }]);
  });

  it("settles the events before a stop and holds the rest for the server's time", async () => {
    const clock = { now: Date.parse("2026-03-01T08:00:00.000Z") };
    await writeEvents(4);
    till.server.faults.next("push", { stopped: { deviceSeq: 3, retryAfterMs: 60_000 } });
    const report = await loopFor({}, clock).loop.run();

    expect(report).toMatchObject({ outcome: "stopped", sent: 4, acknowledged: 2, nextAt: clock.now + 60_000 });
    expect(
      await q("SELECT device_seq, status, retry_count, next_attempt_at FROM sync_outbox ORDER BY device_seq"),
    ).toEqual([
      { device_seq: 1, status: "ACKNOWLEDGED", retry_count: 0, next_attempt_at: null },
      { device_seq: 2, status: "ACKNOWLEDGED", retry_count: 0, next_attempt_at: null },
      { device_seq: 3, status: "SENDING", retry_count: 1, next_attempt_at: "2026-03-01T08:01:00.000Z" },
      { device_seq: 4, status: "SENDING", retry_count: 1, next_attempt_at: "2026-03-01T08:01:00.000Z" },
    ]);
  });

  it("applies mappings by renaming local ids, and closes a shift the server already had open", async () => {
    await dbClient.transaction([
      { sql: "INSERT INTO customers (id, name, price_group_ids) VALUES ('c-local', 'Chị Lan', '[]')" },
      {
        sql:
          "INSERT INTO cash_sessions (id, branch_id, member_id, status, opened_at) VALUES " +
          "('shift-old', 'b1', 'm1', 'OPEN', '2026-03-01T07:00:00.000Z'), ('shift-new', 'b1', 'm1', 'OPEN', '2026-03-01T08:00:00.000Z')",
      },
    ]);
    const customer = buildOutboxEvent(input(1, { entityId: "c-local" }));
    const shift = buildOutboxEvent(
      input(2, { eventType: "CASH_SESSION_OPENED", entityType: "CASH_SESSION", entityId: "shift-new" }),
    );
    await dbClient.transaction([...customer.statements, ...shift.statements]);
    till.server.pushOutcome = (event) =>
      event.entity_type === "CUSTOMER"
        ? { mappings: [{ entity_type: "CUSTOMER", local_id: "c-local", server_id: "c-server" }] }
        : {
            warnings: ["shift-old", "shift-new"].map((id) => ({
              code: "CASH_SESSION_ALREADY_OPEN",
              severity: "warning",
              message: "a shift was already open",
              entity_id: id,
            })),
          };
    expect(await loopFor().loop.run()).toMatchObject({ outcome: "done", acknowledged: 2 });

    expect(await q("SELECT id FROM customers")).toEqual([{ id: "c-server" }]);
    expect(await q("SELECT entity_type, local_id, server_id FROM sync_id_mappings")).toEqual([
      { entity_type: "CUSTOMER", local_id: "c-local", server_id: "c-server" },
    ]);
    const shifts = await q<{ id: string; status: string; closed_at: string | null }>(
      "SELECT id, status, closed_at FROM cash_sessions ORDER BY id",
    );
    expect(shifts.map((s) => [s.id, s.status, s.closed_at !== null])).toEqual([
      ["shift-new", "OPEN", false],
      ["shift-old", "CLOSED", true],
    ]);
  });

  it("lets the server's stock row win when a renamed store product collides with it", async () => {
    await dbClient.transaction([
      { sql: "DELETE FROM stock_balances" },
      { sql: "DELETE FROM store_products" },
      {
        sql:
          "INSERT INTO store_products (id, display_name, selling_price, search_text) VALUES " +
          "('sp-local', 'Bánh', 5000, 'banh')",
      },
      {
        sql:
          "INSERT INTO stock_balances (branch_id, store_product_id, quantity_milli) VALUES " +
          "('b1', 'sp-local', 1000), ('b1', 'sp-server', 7000), ('b2', 'sp-local', 2000)",
      },
    ]);
    await dbClient.transaction(
      buildOutboxEvent(
        input(1, { eventType: "STORE_PRODUCT_CREATED", entityType: "STORE_PRODUCT", entityId: "sp-local" }),
      ).statements,
    );
    till.server.pushOutcome = () => ({
      mappings: [{ entity_type: "STORE_PRODUCT", local_id: "sp-local", server_id: "sp-server" }],
    });
    await loopFor().loop.run();

    expect(await q("SELECT id, display_name FROM store_products")).toEqual([{ id: "sp-server", display_name: "Bánh" }]);
    expect(
      await q("SELECT branch_id, store_product_id, quantity_milli FROM stock_balances ORDER BY branch_id"),
    ).toEqual([
      { branch_id: "b1", store_product_id: "sp-server", quantity_milli: 7000 },
      { branch_id: "b2", store_product_id: "sp-server", quantity_milli: 2000 },
    ]);
  });

  it("skips and logs change records of tables it does not know, and still settles the event", async () => {
    await writeEvents(1);
    till.server.pushOutcome = () => ({
      changes: [
        { table: "loyalty_vouchers", key: { id: "v1" }, data: { code: "X" }, seq: 3 },
        { table: "devices", key: { id: "d1" }, data: {}, seq: 3 },
      ],
    });
    expect(await loopFor().loop.run()).toMatchObject({ outcome: "done", acknowledged: 1 });
    await till.waitForLog(
      /push: records of tables this app does not know were skipped \{"tables":\["loyalty_vouchers"\]\}/,
    );
  });

  it("wakes when an outbox write is signalled once started, and schedules nothing once stopped", async () => {
    const { loop, timers } = loopFor();
    loop.start();
    await expect.poll(() => timers.length).toBe(1);
    await writeEvents(2);
    notifyOutboxWritten();
    await expect.poll(() => till.server.requests("push").length).toBe(1);
    await expect.poll(() => timers.length).toBe(2);
    loop.stop();
    notifyOutboxWritten();
    await loop.run();
    expect(timers).toHaveLength(2);
    expect(till.server.requests("push")).toHaveLength(1);
  });

  it("backs off longer each time a cycle fails the same unexpected way, without re-posting in between", async () => {
    const clock = { now: Date.parse("2026-03-01T08:00:00.000Z") };
    await writeEvents(1);
    // A result the database cannot take through no fault of its own data: here every id mapping is refused.
    await dbClient.transaction([
      {
        sql:
          "CREATE TEMP TRIGGER refuse_mappings BEFORE INSERT ON main.sync_id_mappings " +
          "BEGIN SELECT RAISE(ABORT, 'this database takes no id mappings'); END",
      },
    ]);
    till.server.pushOutcome = () => ({
      mappings: [{ entity_type: "CUSTOMER", local_id: "c0", server_id: "srv-c0" }],
    });
    const { loop } = loopFor({}, clock);

    const waits: number[] = [];
    try {
      for (let i = 0; i < 3; i++) {
        const report = await loop.run();
        expect(report.outcome).toBe("backoff");
        waits.push(report.nextAt! - clock.now);
        // Woken early, it does not post again.
        notifyOutboxWritten();
        await loop.run();
        clock.now = report.nextAt! + 1;
      }
    } finally {
      await dbClient.transaction([{ sql: "DROP TRIGGER IF EXISTS temp.refuse_mappings" }]);
    }
    expect(waits).toEqual([2000, 4000, 8000]);
    expect(pushedBatches()).toHaveLength(3);
    await till.waitForLog("push cycle failed unexpectedly");
  });

  it("is single-flight: runs asked for during a cycle make exactly one more cycle", async () => {
    await writeEvents(3);
    let cycles = 0;
    const { loop } = loopFor({ isOnline: () => (cycles += 1) > 0 });
    const first = loop.run();
    expect(loop.run()).toBe(first);
    loop.trigger();
    await first;
    expect(cycles).toBe(2);
    expect(till.server.requests("push")).toHaveLength(1);

    await loop.run();
    expect(cycles).toBe(3);
  });
});

describe("the device credentials through the real host", () => {
  it("refreshes a refused token once for two concurrent requests and repeats each", async () => {
    const old = till.device.token;
    till.server.store.rotateToken(till.device);
    const [a, b] = await Promise.all([api.get("/devices/pin-members"), api.get("/devices/pin-members")]);
    expect(a).toEqual(b);

    const tokenCalls = till.server.requests("token");
    expect(tokenCalls).toHaveLength(1);
    expect(JSON.parse(tokenCalls[0]!.body)).toEqual({ device_key: till.device.key });
    expect(tokenCalls[0]!.headers["x-device-token"]).toBeUndefined();
    const members = till.server.requests("pin-members");
    expect(members.map((e) => e.headers["x-device-token"]).sort()).toEqual(
      [old, old, till.device.token, till.device.token].sort(),
    );
    await till.waitForLog("device token refreshed");
  });

  it("stops all device traffic once the server says the device was revoked", async () => {
    await writeEvents(2);
    till.device.revoked = true;
    try {
      await expect(api.post("/devices/heartbeat", {})).rejects.toMatchObject({
        name: "ApiError",
        httpStatus: 403,
        errorKey: "sync.device-revoked",
        local: false,
      });
      expect(api.deviceState).toBe("revoked");
      const seen = till.server.journal.length;
      await expect(api.get("/sync/pull")).rejects.toMatchObject({ errorKey: "sync.device-revoked", local: true });
      expect(await loopFor().loop.run()).toMatchObject({ outcome: "blocked", sent: 0 });
      expect(till.server.journal).toHaveLength(seen);
      expect(await statuses()).toEqual(["PENDING", "PENDING"]);
    } finally {
      till.device.revoked = false;
    }
  });

  it("never writes the device key or token into the host's log", async () => {
    till.server.store.rotateToken(till.device);
    await api.get("/devices/pin-members");
    await writeEvents(1);
    await loopFor().loop.run();
    await till.waitForLog("device token refreshed");
    const logText = till.logText();
    for (const secret of [till.device.key, till.device.token]) {
      expect(secret.length).toBeLessThan(32);
      expect(logText).not.toContain(secret);
    }
  });
});

describe("names in push answers pick no code", () => {
  it.each(["constructor", "__proto__", "toString", "valueOf", "hasOwnProperty"])(
    "a record, mapping or status named %s runs nothing; the rest settles and the unknown answer waits",
    async (name) => {
      await dbClient.transaction([
        { sql: "DELETE FROM tenant_members" },
        {
          sql: "INSERT INTO tenant_members (id, role_id, display_name, status) VALUES ('m1', 'r1', 'Lan', 'ACTIVE')",
        },
      ]);
      const [first, second] = await writeEvents(2);
      till.server.pushOutcome = (event) =>
        event.event_id === first
          ? {
              changes: JSON.parse(
                JSON.stringify([
                  { table: name, key: { id: "x" }, data: {}, seq: 3, sql: "DELETE FROM tenant_members", params: [] },
                  { table: "customers", key: { id: "c-push" }, data: { name: "Chị Hoa" }, seq: 3 },
                ]),
              ) as PushResult["changes"],
              mappings: [{ entity_type: name, local_id: "c-push", server_id: "c-other" }],
            }
          : { status: name };
      const report = await loopFor().loop.run();
      expect(report).toMatchObject({ outcome: "backoff", acknowledged: 1 });
      expect(await q("SELECT id FROM tenant_members")).toEqual([{ id: "m1" }]);
      expect(await q("SELECT id, name FROM customers")).toEqual([{ id: "c-push", name: "Chị Hoa" }]);
      expect(await q("SELECT event_id, status, retry_count FROM sync_outbox ORDER BY device_seq")).toEqual([
        { event_id: first, status: "ACKNOWLEDGED", retry_count: 0 },
        { event_id: second, status: "SENDING", retry_count: 1 },
      ]);
      await till.waitForLog("push: unknown result status");
    },
  );
});

describe("the results of one reply", () => {
  it("build on each other: a later result's customer search text keeps an earlier result's new name", async () => {
    await dbClient.transaction([
      {
        sql: "INSERT INTO customers (id, name, phone, price_group_ids, search_text) VALUES ('c-p', 'Lan cũ', '0901', '[]', 'lan cu 0901')",
      },
    ]);
    const [first] = await writeEvents(2);
    till.server.pushOutcome = (event) => ({
      changes: [
        event.event_id === first
          ? { table: "customers", key: { id: "c-p" }, data: { name: "Lan mới" }, seq: 5 }
          : { table: "customers", key: { id: "c-p" }, data: { phone: "0912" }, seq: 6 },
      ],
    });
    expect(await loopFor().loop.run()).toMatchObject({ outcome: "done", acknowledged: 2 });
    expect(await q("SELECT name, phone, search_text FROM customers")).toEqual([
      { name: "Lan mới", phone: "0912", search_text: "lan moi 0912" },
    ]);
  });
});

describe("a push answer's change record the database refuses", () => {
  it("is set aside; the answer's other records go in and each event settles by its status", async () => {
    await dbClient.transaction([
      { sql: "DELETE FROM store_products" },
      { sql: "DELETE FROM store_product_group_prices" },
      {
        sql:
          "INSERT INTO store_products (id, display_name, selling_price, search_text, sync_seq) " +
          "VALUES ('sp-mi', 'Mì Hảo Hảo tôm chua cay', 4500, 'mi hao hao tom chua cay', 3)",
      },
    ]);
    const [sold, refused, later] = await writeEvents(3);
    till.server.pushOutcome = (event) =>
      event.event_id === sold
        ? {
            changes: [
              // A back-office import wrote a negative price; the schema refuses it.
              { table: "store_products", key: { id: "sp-mi" }, data: { selling_price: "-5000" }, seq: 7 },
              { table: "customers", key: { id: "c-tuan" }, data: { name: "Anh Tuấn", phone: "0987654321" }, seq: 7 },
            ],
          }
        : event.event_id === refused
          ? {
              status: "REJECTED",
              error_code: "PRICE_CHANGED",
              changes: [
                {
                  table: "store_product_group_prices",
                  key: { store_product_id: "sp-mi" },
                  data: { groups: [{ price_group_id: "g-si", product_unit_id: "u-goi", price: "-1" }] },
                  seq: 8,
                },
              ],
            }
          : {};
    const before = (await readSetAsideRecords(dbClient)).length;
    const { loop } = loopFor();
    expect(await loop.run()).toMatchObject({ outcome: "done", acknowledged: 2, failed: 1 });
    expect(await q("SELECT event_id, status, last_error FROM sync_outbox ORDER BY device_seq")).toEqual([
      { event_id: sold, status: "ACKNOWLEDGED", last_error: null },
      { event_id: refused, status: "FAILED", last_error: "PRICE_CHANGED" },
      { event_id: later, status: "ACKNOWLEDGED", last_error: null },
    ]);
    expect(await q("SELECT selling_price, sync_seq FROM store_products")).toEqual([
      { selling_price: 4500, sync_seq: 3 },
    ]);
    expect(await q("SELECT name, search_text FROM customers")).toEqual([
      { name: "Anh Tuấn", search_text: "anh tuan 0987654321" },
    ]);
    const aside = (await readSetAsideRecords(dbClient)).slice(before);
    expect(aside.map((r) => [r.table, r.serverSequence, r.source])).toEqual([
      ["store_products", 7, "push"],
      ["store_product_group_prices", 8, "push"],
    ]);
    expect(aside[0]!.error).toMatch(/CHECK constraint failed/);
    await till.waitForLog("push: a change record could not be written and was set aside");

    // Settled, nothing goes out again.
    till.server.journal.length = 0;
    expect(await loop.run()).toMatchObject({ outcome: "idle", sent: 0 });
    expect(till.server.requests("push")).toEqual([]);
  });
});

describe("a push answer's mapping or error code the database cannot take", () => {
  const setAsideLines = () =>
    till.logText().split("push: a change record could not be written and was set aside").length - 1;

  it.each([
    [
      "a mapping whose server id is null",
      { mappings: [{ entity_type: "CUSTOMER", local_id: "c-le", server_id: null }] },
    ],
    [
      "a mapping whose server id is an object",
      { mappings: [{ entity_type: "CUSTOMER", local_id: "c-le", server_id: { id: "srv" } }] },
    ],
    ["a mapping without an entity type", { mappings: [{ local_id: "c-le", server_id: "srv-le" }] }],
    [
      "a mapping whose local id is a list",
      { mappings: [{ entity_type: "CUSTOMER", local_id: ["c-le"], server_id: "srv-le" }] },
    ],
    ["a refusal whose error code is an object", { status: "REJECTED", error_code: { code: "PRICE_CHANGED" } }],
  ])("%s is left out with a warning; the sale and the later ones settle by their status", async (_what, odd) => {
    await dbClient.transaction([
      {
        sql: "INSERT INTO customers (id, name, phone, price_group_ids, search_text) VALUES ('c-le', 'Chị Lê Thị Hồng', '0905123456', '[]', 'chi le thi hong 0905123456')",
      },
    ]);
    const [sale, later] = await writeEvents(2);
    till.server.pushOutcome = (event) =>
      event.event_id === sale
        ? ({
            // A sound mapping and a sound record in the same result still go in.
            changes: [{ table: "customers", key: { id: "c-hai" }, data: { name: "Anh Hải" }, seq: 4 }],
            ...odd,
            mappings: [
              ...((odd as { mappings?: unknown[] }).mappings ?? []),
              { entity_type: "SALES_ORDER", local_id: "o-local", server_id: "o-server" },
            ],
          } as unknown as Partial<PushResult>)
        : {};
    const asideBefore = (await readSetAsideRecords(dbClient)).length;
    const linesBefore = setAsideLines();
    const rejected = "status" in odd;
    expect(await loopFor().loop.run()).toMatchObject({
      outcome: "done",
      acknowledged: rejected ? 1 : 2,
      failed: rejected ? 1 : 0,
    });
    expect(await q("SELECT event_id, status, last_error FROM sync_outbox ORDER BY device_seq")).toEqual([
      { event_id: sale, status: rejected ? "FAILED" : "ACKNOWLEDGED", last_error: rejected ? "REJECTED" : null },
      { event_id: later, status: "ACKNOWLEDGED", last_error: null },
    ]);
    expect(await q("SELECT entity_type, local_id, server_id FROM sync_id_mappings")).toEqual([
      { entity_type: "SALES_ORDER", local_id: "o-local", server_id: "o-server" },
    ]);
    expect(await q("SELECT id FROM customers ORDER BY id")).toEqual([{ id: "c-hai" }, { id: "c-le" }]);
    await till.waitForLog(
      rejected
        ? "push: an error code the till cannot store was left out"
        : "push: an id mapping the till cannot store was left out",
    );
    // Nothing of the answer was set aside, and nothing says so.
    expect((await readSetAsideRecords(dbClient)).length).toBe(asideBefore);
    expect(setAsideLines()).toBe(linesBefore);
  });
});

describe("a part of an answer that may not be left out", () => {
  it("fails the answer without blaming the sound records around it", async () => {
    const parts = [
      {
        optional: false,
        statements: [
          { sql: "INSERT INTO sync_id_mappings (entity_type, local_id, server_id) VALUES ('CUSTOMER', 'c-x', NULL)" },
        ],
      },
      {
        optional: true,
        statements: [{ sql: "INSERT INTO suppliers (id, name) VALUES ('sup-sound', 'Công ty Bình Minh')" }],
      },
    ];
    await expect(findFailingParts(parts, (trial) => tryOut(dbClient, trial))).rejects.toThrow(
      /NOT NULL constraint failed/,
    );
    expect(await q("SELECT count(*) AS n FROM suppliers WHERE id = 'sup-sound'")).toEqual([{ n: 0 }]);
  });
});
