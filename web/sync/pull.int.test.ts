import { spawn } from "node:child_process";
import { join } from "node:path";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import type { ServerChange } from "../../fixtures/store-server/store";
import { fillStore } from "../../fixtures/store-server/storeData";
import { startPairedTill, tillApi, tillPullLoop, type PairedTill } from "../../fixtures/store-server/till";
import { dbClient, stockOnHandMilli, type Db, type Statement } from "../data";
import { getCustomer } from "../customers";
import type { ApiClient } from "./api";
import { runFirstDownload } from "./firstDownload";
import { buildOutboxEvent, type OutboxEventInput } from "./outbox";
import type { PullApi, PullLoopDeps } from "./pull";
import type { PullEffects } from "./pullPage";
import { pushLoop } from "./push";
import { readSetAsideRecords } from "./setAside";
import { raiseNextDeviceSeqStatement, readSyncState, syncStateStatement } from "./syncState";

let till: PairedTill;
let api: ApiClient;

beforeAll(async () => {
  till = await startPairedTill();
  fillStore(till.server.store, { catalog: 20, storeProducts: 5, customers: 3 });
  api = tillApi();
  await runFirstDownload(dbClient, api);
}, 30_000);

afterAll(async () => {
  await till?.stop();
});

beforeEach(async () => {
  api = tillApi();
  till.server.faults.clear();
  till.server.journal.length = 0;
  till.server.pushOutcome = null;
  till.device.lastDeviceSeq = 0;
  await dbClient.transaction([
    { sql: "UPDATE sync_outbox SET status = 'ACKNOWLEDGED'" },
    { sql: "DELETE FROM sync_outbox" },
    { sql: "DELETE FROM sync_state WHERE key = 'next_device_seq'" },
    raiseNextDeviceSeqStatement(1),
    syncStateStatement("device_id", till.device.id),
    syncStateStatement("branch_id", "b1"),
  ]);
});

function loop(overrides: Partial<PullLoopDeps> = {}) {
  const effects: PullEffects[] = [];
  const loop = tillPullLoop(api, { onEffects: (e) => effects.push(e), random: () => 0, ...overrides });
  return { loop, effects };
}

function ownEvent(fields: Partial<OutboxEventInput> = {}) {
  return buildOutboxEvent({
    eventType: "SALE_CREATED",
    entityType: "SALES_ORDER",
    entityId: "o-mine",
    actorMemberId: "m1",
    branchId: "b1",
    occurredAt: "2026-03-01T08:00:00.000Z",
    payload: { order: { id: "o-mine" } },
    ...fields,
  });
}

const customerView = async (id: string) => {
  const c = await getCustomer(dbClient, id);
  return { debt: c?.debtBalance, points: c?.pointsBalance };
};

describe("the pull loop", () => {
  it("brings in another till's sale: stock, the customer's debt and points change here", async () => {
    const before = {
      stock: await stockOnHandMilli(dbClient, "b1", "sp000001"),
      customer: await customerView("c000001"),
    };
    const seq = till.server.store.headSequence + 1;
    till.server.store.addFeedEvent({
      event_id: "ev-other-sale",
      event_type: "SALE_CREATED",
      status: "APPLIED",
      device_id: "dev-other",
      payload: {},
      changes: [
        {
          table: "sales_order_items",
          key: { id: "oi-x" },
          data: {
            order_id: "o-x",
            store_product_id: "sp000001",
            product_name_snapshot: "Hàng 1",
            quantity: "3",
            unit_price: "5000",
            line_total: "15000",
          },
          seq,
        },
        {
          table: "sales_orders",
          key: { id: "o-x" },
          data: {
            order_no: "HD-Q02-260301-000001",
            branch_id: "b1",
            cashier_member_id: "m2",
            customer_id: "c000001",
            total: "15000",
            paid_total: "5000",
            occurred_at: "2026-03-01T09:00:00.000Z",
          },
          seq,
        },
        {
          table: "stock_balances",
          key: { branch_id: "b1", store_product_id: "sp000001" },
          data: { quantity: "8" },
          seq,
        },
        {
          table: "customer_debt_ledger",
          key: { id: "dl-x" },
          data: { customer_id: "c000001", amount: "10000.00", type: "SALE_DEBT", sales_order_id: "o-x" },
          seq,
        },
        {
          table: "loyalty_ledger",
          key: { id: "ll-x" },
          data: { customer_id: "c000001", delta: 1.5, type: "EARN", sales_order_id: "o-x" },
          seq,
        },
        { table: "inventory_movements", key: { id: "mv1" }, data: {}, seq },
      ],
    });
    const { loop: pull } = loop();
    const report = await pull.run();
    expect(report).toMatchObject({ outcome: "done", events: 1 });
    expect(before.stock).not.toBe(8000);
    expect(await stockOnHandMilli(dbClient, "b1", "sp000001")).toBe(8000);
    expect(await customerView("c000001")).toEqual({
      debt: before.customer.debt! + 10000,
      points: before.customer.points! + 1.5,
    });
    expect(await dbClient.query("SELECT order_no, customer_id FROM sales_orders WHERE id = 'o-x'")).toEqual([
      { order_no: "HD-Q02-260301-000001", customer_id: "c000001" },
    ]);
    expect(await readSyncState(dbClient, "tenant_cursor")).toBe(String(seq));

    // The same page again changes nothing.
    await dbClient.transaction([syncStateStatement("tenant_cursor", String(seq - 1))]);
    await pull.run();
    expect(await customerView("c000001")).toEqual({
      debt: before.customer.debt! + 10000,
      points: before.customer.points! + 1.5,
    });
  });

  it("turns this till's own event that comes back REJECTED into FAILED", async () => {
    const mine = ownEvent();
    await dbClient.transaction([
      ...mine.statements,
      { sql: "UPDATE sync_outbox SET status = 'SENDING' WHERE event_id = ?", params: [mine.eventId] },
    ]);
    const back = till.server.store.addFeedEvent({
      event_id: mine.eventId,
      event_type: "SALE_CREATED",
      status: "REJECTED",
      device_id: till.device.id,
      payload: {},
      changes: [],
    });
    await loop().loop.run();
    expect(await dbClient.query("SELECT status, server_sequence FROM sync_outbox")).toEqual([
      { status: "FAILED", server_sequence: back.server_sequence },
    ]);
  });

  it("stops asking when the server answers the same position again, whatever the page holds", async () => {
    const cursor = Number(await readSyncState(dbClient, "tenant_cursor"));
    let calls = 0;
    const repeating: PullApi = {
      deviceState: "ok",
      get: <T>(path: string) => {
        if (path !== "/sync/pull") return api.get<T>(path);
        calls += 1;
        return Promise.resolve({
          events: [{ server_sequence: cursor, event_id: `again-${cursor}`, event_type: "SYNC", changes: [] }],
          has_more: true,
          next_cursor: cursor,
        } as T);
      },
    };
    const report = await loop({ api: repeating }).loop.run();
    expect(report.outcome).toBe("done");
    expect(calls).toBe(1);
  });

  it("sets a bad record aside after the same page failed three times, and applies the rest", async () => {
    const seq = till.server.store.headSequence + 1;
    till.server.store.addFeedEvent({
      event_id: "ev-bad",
      event_type: "SYNC",
      status: "APPLIED",
      device_id: null,
      payload: {},
      changes: [
        { table: "customers", key: {}, data: { name: "no key" }, seq },
        { table: "suppliers", key: { id: "sup-new" }, data: { name: "Nhà cung cấp mới" }, seq },
      ],
    });
    let clock = Date.parse("2026-03-01T08:00:00.000Z");
    const { loop: pull } = loop({ now: () => clock });
    for (let attempt = 1; attempt <= 2; attempt++) {
      expect((await pull.run()).outcome).toBe("backoff");
      clock += 10 * 60_000;
    }
    expect(await dbClient.query("SELECT count(*) AS n FROM suppliers WHERE id = 'sup-new'")).toEqual([{ n: 0 }]);
    expect(await pull.run()).toMatchObject({ outcome: "done", events: 1 });
    expect(await dbClient.query("SELECT name FROM suppliers WHERE id = 'sup-new'")).toEqual([
      { name: "Nhà cung cấp mới" },
    ]);
    expect((await readSetAsideRecords(dbClient)).at(-1)).toMatchObject({
      table: "customers",
      serverSequence: seq,
      error: "a customers change without a key",
    });
    await till.waitForLog("pull: a change record could not be written and was set aside");
  });

  it("takes an event whose changes are null or not a list as one without changes, and goes on", async () => {
    const seq = till.server.store.headSequence + 1;
    const odd: unknown[] = [null, "suppliers", { table: "suppliers", key: { id: "sup-x" }, data: { name: "X" } }];
    for (const [i, changes] of odd.entries()) {
      till.server.store.addFeedEvent({
        event_id: `ev-odd-${i}`,
        event_type: "SYNC",
        status: "APPLIED",
        device_id: "dev-other",
        payload: {},
        changes: changes as ServerChange[],
      });
    }
    feedEvent("ev-after-odd", [
      { table: "suppliers", key: { id: "sup-an-phat" }, data: { name: "Công ty An Phát" }, seq: seq + 3 },
    ]);
    const report = await loop().loop.run();
    expect(report).toMatchObject({ outcome: "done", events: 4 });
    expect(await readSyncState(dbClient, "tenant_cursor")).toBe(String(till.server.store.headSequence));
    expect(await dbClient.query("SELECT id, name FROM suppliers WHERE id IN ('sup-x', 'sup-an-phat')")).toEqual([
      { id: "sup-an-phat", name: "Công ty An Phát" },
    ]);
    expect(
      await dbClient.query("SELECT changes FROM sync_inbox WHERE event_id LIKE 'ev-odd-%' ORDER BY server_sequence"),
    ).toEqual([{ changes: "[]" }, { changes: "[]" }, { changes: "[]" }]);
    await till.waitForLog("pull: an event's changes are not a list; taken as none");
  });

  it("reloads the store tables when the server no longer knows the cursor", async () => {
    await dbClient.transaction([syncStateStatement("tenant_cursor", "999999")]);
    const report = await loop().loop.run();
    expect(report.outcome).toBe("rebootstrapped");
    expect(await readSyncState(dbClient, "tenant_cursor")).toBe(String(till.server.store.headSequence));
    await till.waitForLog("pull: the server does not know this machine's position; loading the store's tables again");
  });

  it("reloads the store tables once after an upgrade asked for it, and the catalogue when its scope changed", async () => {
    await dbClient.transaction([
      syncStateStatement("needs_rebootstrap", "1"),
      syncStateStatement("catalog_scope", "scope-before"),
    ]);
    const { loop: pull } = loop();
    expect((await pull.run()).outcome).toBe("rebootstrapped");
    expect(await readSyncState(dbClient, "needs_rebootstrap")).toBeNull();
    expect(await readSyncState(dbClient, "catalog_scope")).toBe(till.server.store.catalogScope);
    expect(till.server.requests("catalog-snapshot")).toHaveLength(1);
    await till.waitForLog("pull: loading the store's tables again after an upgrade");
    await till.waitForLog("pull: the set of products for this store changed; loading the catalog again");
  });

  it("backs off on a busy server for at least its retry-after", async () => {
    till.server.faults.next("pull", { status: 503, errorKey: "sync.busy", retryAfter: "120" });
    let clock = 1_000_000;
    const waits: number[] = [];
    const { loop: pull } = loop({ now: () => clock, setTimer: (_run, ms) => waits.push(ms) });
    expect((await pull.run()).outcome).toBe("backoff");
    expect((await pull.run()).outcome).toBe("backoff");
    expect(till.server.requests("pull")).toHaveLength(1);
    expect(waits.at(-1)).toBe(30_000);
    clock += 121_000;
    expect((await pull.run()).outcome).toBe("done");
  });
});

/**
 * Another process holds the database's write lock (the WAL write byte of its shared-memory file),
 * as a second program on the database would; the host's writes meet a busy database until it ends.
 */
async function holdWriteLock(): Promise<{ release(): Promise<void> }> {
  const shm = join(till.host.dataHome, "com.quillmere.pos", "pos.db-shm");
  const child = spawn(
    "perl",
    [
      "-MFcntl",
      "-e",
      'open(my $f, "+<", $ARGV[0]) or die $!; ' +
        'my $l = pack("s s x4 q q i x4", F_WRLCK, 0, 120, 1, 0); fcntl($f, F_SETLK, $l) or die $!; ' +
        '$| = 1; print "held\\n"; <STDIN>;',
      shm,
    ],
    { stdio: ["pipe", "pipe", "inherit"] },
  );
  const exited = new Promise<void>((resolve) => child.once("exit", () => resolve()));
  await new Promise<void>((resolve, reject) => {
    child.stdout.once("data", () => resolve());
    child.once("exit", (code) => reject(new Error(`the lock holder ended with ${code}`)));
  });
  return {
    async release() {
      child.stdin.end();
      await exited;
    },
  };
}

const feedEvent = (eventId: string, changes: ServerChange[]) =>
  till.server.store.addFeedEvent({
    event_id: eventId,
    event_type: "SYNC",
    status: "APPLIED",
    device_id: null,
    payload: {},
    changes,
  });

describe("a record set aside for its own data", () => {
  it("shapes none of the records after it: a later unit is priced and named from the row as written", async () => {
    await dbClient.transaction([
      { sql: "DELETE FROM store_product_units WHERE store_product_id = 'sp-mam'" },
      { sql: "DELETE FROM store_products WHERE id = 'sp-mam'" },
      {
        sql:
          "INSERT INTO store_products (id, display_name, selling_price, search_text, sync_seq) " +
          "VALUES ('sp-mam', 'Nước mắm Nam Ngư 500ml', 32000, 'nuoc mam nam ngu 500ml', 0)",
      },
    ]);
    const before = (await readSetAsideRecords(dbClient)).length;
    const event = (changes: ServerChange[]) => ({
      event_type: "STORE_PRODUCT_UPDATED",
      status: "APPLIED",
      device_id: null,
      payload: {},
      changes,
    });
    const seq = till.server.store.headSequence + 1;
    // A back-office import wrote a new name with a negative price; the schema refuses the price.
    till.server.store.addFeedEvent({
      event_id: "ev-price-refused",
      ...event([
        {
          table: "store_products",
          key: { id: "sp-mam" },
          data: { display_name: "Nước mắm Nam Ngư chai 500ml (lỗi)", selling_price: "-5000" },
          seq,
        },
      ]),
    });
    till.server.store.addFeedEvent({
      event_id: "ev-units",
      ...event([
        {
          table: "store_products",
          key: { id: "sp-mam" },
          data: {
            units: [
              { id: "u-chai", name: "Chai", conversion_to_base: "1", is_base: true, price: null },
              { id: "u-thung", name: "Thùng 12 chai", conversion_to_base: "12", price: null },
            ],
          },
          seq: seq + 1,
        },
      ]),
    });
    let clock = Date.parse("2026-03-02T08:00:00.000Z");
    const { loop: pull } = loop({ now: () => clock });
    for (let attempt = 1; attempt <= 2; attempt++) {
      expect((await pull.run()).outcome).toBe("backoff");
      clock += 10 * 60_000;
    }
    expect(await pull.run()).toMatchObject({ outcome: "done", events: 2 });
    expect(
      await dbClient.query(
        "SELECT display_name, selling_price, search_text, sync_seq FROM store_products WHERE id = 'sp-mam'",
      ),
    ).toEqual([
      {
        display_name: "Nước mắm Nam Ngư 500ml",
        selling_price: 32000,
        search_text: "nuoc mam nam ngu 500ml",
        sync_seq: seq + 1,
      },
    ]);
    expect(
      await dbClient.query(
        "SELECT id, name, price FROM store_product_units WHERE store_product_id = 'sp-mam' ORDER BY id",
      ),
    ).toEqual([
      { id: "u-chai", name: "Chai", price: 32000 },
      { id: "u-thung", name: "Thùng 12 chai", price: 384000 },
    ]);
    const aside = (await readSetAsideRecords(dbClient)).slice(before);
    expect(aside.map((r) => [r.table, r.serverSequence, r.source])).toEqual([["store_products", seq, "pull"]]);
    expect(aside[0]!.error).toMatch(/CHECK constraint failed/);
  });
});

describe("a database that is busy", () => {
  it("sets nothing aside however often a page meets it, and applies the page once it frees", async () => {
    const seq = till.server.store.headSequence + 1;
    feedEvent("ev-busy", [{ table: "suppliers", key: { id: "sup-busy" }, data: { name: "Nhà cung cấp bận" }, seq }]);
    const asideBefore = (await readSetAsideRecords(dbClient)).length;
    const lock = await holdWriteLock();
    // The lock frees after the page's three tries and one more write, as a trial of the record alone would be.
    let failed = 0;
    const watched: Db = {
      query: (sql, params) => dbClient.query(sql, params),
      async transaction(statements) {
        try {
          return await dbClient.transaction(statements);
        } catch (error) {
          if (++failed === 4) await lock.release();
          throw error;
        }
      },
    };
    let clock = Date.parse("2026-03-01T08:00:00.000Z");
    const { loop: pull } = loop({ db: watched, now: () => clock });
    try {
      let report = await pull.run();
      for (let tries = 1; report.outcome !== "done" && tries < 6; tries++) {
        clock += 10 * 60_000;
        report = await pull.run();
      }
      expect(report.outcome).toBe("done");
    } finally {
      await lock.release();
    }
    expect(failed).toBeGreaterThanOrEqual(3);
    expect(await dbClient.query("SELECT name FROM suppliers WHERE id = 'sup-busy'")).toEqual([
      { name: "Nhà cung cấp bận" },
    ]);
    expect(await readSetAsideRecords(dbClient)).toHaveLength(asideBefore);
  }, 90_000);
});

describe("catching up over a poor line", () => {
  it("waits only the first step after a page applied, however often the pages failed before", async () => {
    till.server.faults.next("pull", { status: 503, errorKey: "sync.busy" }, 3);
    let clock = Date.parse("2026-03-01T08:00:00.000Z");
    const waits: number[] = [];
    const { loop: pull } = loop({ now: () => clock, setTimer: (_run, ms) => waits.push(ms) });
    for (let i = 0; i < 3; i++) {
      expect((await pull.run()).outcome).toBe("backoff");
      clock += 10 * 60_000;
    }
    for (let i = 0; i < 201; i++) feedEvent(`ev-line-${i}`, []);
    // The first page comes; the line drops on the second.
    till.server.faults.on("pull", till.server.faults.calls("pull") + 2, { status: 503, errorKey: "sync.busy" });
    expect(await pull.run()).toMatchObject({ outcome: "backoff", events: 200 });
    expect(waits.at(-1)).toBe(2_000 + 50);
  });
});

describe("push results", () => {
  it("write the server's balances in the same transaction that settles the event", async () => {
    const event = ownEvent({
      stock: [{ branchId: "b1", storeProductId: "sp000002", quantityDeltaMilli: -2000 }],
    });
    const statements: Statement[] = [...event.statements];
    await dbClient.transaction(statements);
    const stockBefore = await stockOnHandMilli(dbClient, "b1", "sp000002");
    const debtBefore = (await customerView("c000002")).debt!;
    till.server.pushOutcome = () => ({
      changes: [
        {
          table: "stock_balances",
          key: { branch_id: "b1", store_product_id: "sp000002" },
          data: { quantity: "41" },
          seq: 900,
        },
        {
          table: "customer_debt_ledger",
          key: { id: "dl-push" },
          data: { customer_id: "c000002", amount: "7000.00" },
          seq: 900,
        },
        {
          table: "cash_sessions",
          key: { id: "cs-push" },
          data: {
            branch_id: "b1",
            member_id: "m1",
            status: "OPEN",
            opened_at: "2026-03-01T01:00:00.000Z",
            opening_cash: "100000.00",
          },
          seq: 900,
        },
      ],
    });
    const push = pushLoop({
      db: dbClient,
      api,
      isOnline: () => true,
      setTimer: () => null,
      clearTimer: () => undefined,
    });
    expect(await push.run()).toMatchObject({ acknowledged: 1 });
    expect(stockBefore).not.toBe(41_000);
    expect(await stockOnHandMilli(dbClient, "b1", "sp000002")).toBe(41_000);
    expect((await customerView("c000002")).debt).toBe(debtBefore + 7000);
    expect(await dbClient.query("SELECT opening_cash, sync_seq FROM cash_sessions WHERE id = 'cs-push'")).toEqual([
      { opening_cash: 100000, sync_seq: 900 },
    ]);
  });
});

describe("the stricter store server", () => {
  const base = {
    event_type: "CUSTOMER_CREATED",
    entity_type: "CUSTOMER",
    entity_id: "c1",
    actor_member_id: "m1",
    branch_id: "b1",
    schema_version: 1,
    occurred_at: "2026-03-01T08:00:00.000Z",
    payload: {},
  };
  const refusal = (events: Record<string, unknown>[]) =>
    api.post("/sync/push", { events }).then(
      () => null,
      (e: { errorKey?: string; serverMessage?: string }) => `${e.errorKey}: ${e.serverMessage}`,
    );

  it.each<[string, Record<string, unknown>[], string]>([
    ["a gap", [{ ...base, event_id: "g1", device_seq: 2 }], "sync.device-seq-gap: device_seq 2 does not follow 0"],
    [
      "out of order",
      [
        { ...base, event_id: "o1", device_seq: 1 },
        { ...base, event_id: "o3", device_seq: 3 },
        { ...base, event_id: "o2", device_seq: 2 },
      ],
      "sync.device-seq-gap: device_seq 3 does not follow 1",
    ],
    [
      "an unknown event type",
      [{ ...base, event_id: "u1", device_seq: 1, event_type: "SALE_DELETED" }],
      "sync.event-invalid: unknown event type SALE_DELETED",
    ],
    [
      "an unknown entity type",
      [{ ...base, event_id: "u2", device_seq: 1, entity_type: "BASKET" }],
      "sync.event-invalid: unknown entity type BASKET",
    ],
    [
      "no schema_version",
      [{ ...base, event_id: "s1", device_seq: 1, schema_version: undefined }],
      "sync.event-invalid: schema_version must be a whole number",
    ],
    [
      "a fractional schema_version",
      [{ ...base, event_id: "s2", device_seq: 1, schema_version: 1.5 }],
      "sync.event-invalid: schema_version must be a whole number",
    ],
    [
      "a local time",
      [{ ...base, event_id: "t1", device_seq: 1, occurred_at: "2026-03-01 15:00:00" }],
      "sync.event-invalid: occurred_at must be an ISO time in UTC",
    ],
    [
      "another branch",
      [{ ...base, event_id: "b2", device_seq: 1, branch_id: "b2" }],
      "sync.event-invalid: branch_id is not this device's branch",
    ],
  ])("refuses %s", async (_name, events, expected) => {
    expect(await refusal(events)).toBe(expected);
  });

  it("refuses a device sequence repeated under another event id, and takes the same event again", async () => {
    expect(await refusal([{ ...base, event_id: "first", device_seq: 1 }])).toBeNull();
    expect(await refusal([{ ...base, event_id: "first", device_seq: 1 }])).toBeNull();
    expect(await refusal([{ ...base, event_id: "second", device_seq: 1 }])).toBe(
      "sync.device-seq-reused: device_seq 1 already belongs to another event",
    );
  });

  it("refuses a pairing without the 6-digit code or the versions, and a PIN that is not 6 digits", async () => {
    const pair = (body: Record<string, unknown>) =>
      api
        .post("/devices/pair", body, {
          auth: "none",
          origin: till.server.origin,
          headers: { "x-store-slug": till.server.store.slug },
        })
        .then(
          () => "paired",
          (e: { errorKey: string }) => e.errorKey,
        );
    expect(await pair({ code: "12345", db_schema_version: 23, sync_protocol_version: 1 })).toBe(
      "device.pairing-invalid",
    );
    expect(await pair({ code: "123456", sync_protocol_version: 1 })).toBe("request.invalid");
    expect(await pair({ code: "123456", db_schema_version: 23 })).toBe("request.invalid");
    const pin = (value: string) =>
      api.post("/devices/pin-login", { member_id: "m1", pin: value }).then(
        () => "signed in",
        (e: { errorKey: string }) => e.errorKey,
      );
    expect(await pin("2468")).toBe("device.pin-invalid");
    expect(await pin("246810")).toBe("signed in");
  });
});
