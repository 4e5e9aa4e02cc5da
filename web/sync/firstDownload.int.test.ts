import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { fillStore } from "../../fixtures/store-server/storeData";
import { startPairedTill, tillPullLoop, type PairedTill } from "../../fixtures/store-server/till";
import { dbClient } from "../data";
import { ApiClient, secrets } from "./api";
import { ClockSkewSampler, Reachability } from "./apiState";
import { syncCatalog } from "./catalogSync";
import { readDownloadState, rebootstrap, runFirstDownload, storeTables, type DownloadProgress } from "./firstDownload";
import { readSyncState, syncStateStatement } from "./syncState";
import { httpTransport } from "./transport";

let till: PairedTill;
let api: ApiClient;

beforeAll(async () => {
  till = await startPairedTill();
}, 30_000);

afterAll(async () => {
  await till?.stop();
});

const tables = [
  ...storeTables,
  "products",
  "product_units",
  "product_barcodes",
  "store_product_units",
  "store_product_barcodes",
];

beforeEach(async () => {
  api = new ApiClient({
    transport: httpTransport,
    secrets,
    reachability: new Reachability(true),
    clockSkewSampler: new ClockSkewSampler(),
  });
  till.server.faults.clear();
  till.server.journal.length = 0;
  fillStore(till.server.store, { catalog: 30, storeProducts: 12, customers: 9, branches: 3 });
  await dbClient.transaction([
    { sql: "DELETE FROM sync_state" },
    ...tables.map((t) => ({ sql: `DELETE FROM ${t}` })),
    { sql: "DELETE FROM sales_order_items" },
    { sql: "DELETE FROM payments" },
  ]);
});

const count = async (table: string) =>
  Number((await dbClient.query<{ n: number }>(`SELECT count(*) AS n FROM ${table}`))[0]!.n);
const noWait = () => Promise.resolve();

describe("the first download", () => {
  it("loads the catalogue and all sixteen tables and finishes at the server's cursor", async () => {
    till.server.store.addFeedEvent({
      event_id: "e1",
      event_type: "SYNC",
      status: "APPLIED",
      changes: [],
      payload: {},
      device_id: null,
    });
    const progress: DownloadProgress[] = [];
    await runFirstDownload(dbClient, api, { limit: 4, onProgress: (p) => progress.push(p) });
    expect(await count("products")).toBe(30);
    expect(await count("product_barcodes")).toBe(30);
    expect(await count("store_products")).toBe(12);
    expect(await count("store_product_units")).toBe(12);
    expect(await count("stock_balances")).toBe(36);
    expect(await count("customers")).toBe(9);
    expect(await count("sales_orders")).toBe(2);
    expect(await count("sales_order_items")).toBe(2);
    expect(await count("payments")).toBe(2);
    expect(await dbClient.query("SELECT value FROM customer_group_discount_rules")).toEqual([{ value: 500 }]);
    expect(await dbClient.query("SELECT loyalty_earn_per_amount AS earn, currency FROM tenant_settings")).toEqual([
      { earn: 10000, currency: "VND" },
    ]);
    const cursor = String(till.server.store.headSequence);
    expect(await readSyncState(dbClient, "tenant_cursor")).toBe(cursor);
    expect(await dbClient.query("SELECT DISTINCT sync_seq FROM customers")).toEqual([{ sync_seq: Number(cursor) }]);
    expect((await readDownloadState(dbClient)).completeAt).not.toBeNull();
    expect(new Set(progress.map((p) => p.step))).toEqual(new Set(["catalog", ...storeTables, "finish"]));
    expect(progress.at(-1)).toMatchObject({ phase: "done", tablesDone: 16 });

    // Done is done: a second run asks the server nothing.
    till.server.journal.length = 0;
    await runFirstDownload(dbClient, api);
    expect(till.server.journal).toEqual([]);
  });

  it("cut in the middle of customers, resumes from the stored page token without asking for anything before", async () => {
    const before = till.server.faults.calls("bootstrap");
    // Four one-page tables, then the customers' second page breaks off mid-body.
    till.server.faults.on("bootstrap", before + 6, { cutAfterBytes: 40 });
    const failure = await runFirstDownload(dbClient, api, { limit: 4 }).catch((e: unknown) => e);
    expect(failure).toMatchObject({ name: "FirstDownloadError", reason: "offline" });
    const state = await readDownloadState(dbClient);
    expect(state.tables.customers).toEqual({ done: false, pageToken: "4", rows: 4 });
    expect(state.tables.tenant_members).toMatchObject({ done: true });
    expect(state.catalogSnapshotDone).toBe(true);
    expect(await count("customers")).toBe(4);

    till.server.journal.length = 0;
    await runFirstDownload(dbClient, api, { limit: 4 });
    expect(till.server.requests("catalog-snapshot")).toEqual([]);
    expect(till.server.requests("catalog-sync").map((r) => r.query.after)).toEqual(["30"]);
    const asked = till.server.requests("bootstrap").map((r) => [r.query.table, r.query.page_token ?? null]);
    expect(asked[0]).toEqual(["customers", "4"]);
    expect(asked.some(([t]) => ["tenant_settings", "branches", "roles", "tenant_members"].includes(t!))).toBe(false);
    expect(await count("customers")).toBe(9);
    expect(await readSyncState(dbClient, "bootstrap_complete_at")).not.toBeNull();
  });

  it("asks a miscounted snapshot four times, then fails as a data failure keeping nothing half-done", async () => {
    till.server.faults.next("catalog-snapshot", { endCount: 31 }, 4);
    const waits: number[] = [];
    const progress: DownloadProgress[] = [];
    const failure = await runFirstDownload(dbClient, api, {
      sleep: (ms) => (waits.push(ms), noWait()),
      onProgress: (p) => progress.push(p),
    }).catch((e: unknown) => e);
    expect(failure).toMatchObject({
      name: "FirstDownloadError",
      reason: "data",
      message: "the snapshot count does not match",
    });
    expect(till.server.requests("catalog-snapshot")).toHaveLength(4);
    expect(waits).toEqual([5000, 5000, 5000]);
    expect(progress.filter((p) => p.retrying)).toHaveLength(3);
    expect(await readSyncState(dbClient, "catalog_snapshot")).toBeNull();
    expect(till.server.requests("bootstrap")).toEqual([]);
  });

  it("waits for a busy snapshot as the server asks, at most a minute", async () => {
    till.server.faults.next("catalog-snapshot", { status: 503, errorKey: "catalog-snapshot.busy", retryAfter: "600" });
    const waits: number[] = [];
    await runFirstDownload(dbClient, api, { sleep: (ms) => (waits.push(ms), noWait()) });
    expect(waits).toEqual([60_000]);
    expect(await count("products")).toBe(30);
  });

  it("asks again for every branch of a full stock page's last product", async () => {
    // 12 products in 3 branches; pages of 4 end inside a product.
    await dbClient.transaction(
      storeTables
        .filter((t) => t !== "stock_balances")
        .map((t) => syncStateStatement(`bootstrap.${t}`, JSON.stringify({ done: true, pageToken: null, rows: 0 }))),
    );
    await dbClient.transaction([
      syncStateStatement("catalog_snapshot", "done"),
      syncStateStatement("bootstrap_cursor", "0"),
    ]);
    await runFirstDownload(dbClient, api, { limit: 4 });
    const tokens = till.server.requests("bootstrap").map((r) => r.query.page_token ?? null);
    expect(tokens.slice(0, 3)).toEqual([null, "sp000000", "sp000001"]);
    expect(await count("stock_balances")).toBe(36);
  });

  it("stops a catalogue sync whose scope changed before writing anything", async () => {
    await dbClient.transaction([
      syncStateStatement("catalog_scope", "scope-old"),
      syncStateStatement("catalog_after", "0"),
    ]);
    const result = await syncCatalog(dbClient, api);
    expect(result).toEqual({ after: "0", products: 0, rescope: true });
    expect(await count("products")).toBe(0);
    expect(await readSyncState(dbClient, "catalog_scope")).toBe("scope-old");
  });

  it("calls an answer for another table a data failure", async () => {
    await dbClient.transaction([syncStateStatement("catalog_snapshot", "done")]);
    till.server.faults.next("bootstrap", {
      rawBody: JSON.stringify({
        status: "success",
        message: "",
        metadata: { table: "roles", rows: [], next_page_token: null, cursor: 1 },
      }),
    });
    const failure = await runFirstDownload(dbClient, api).catch((e: unknown) => e);
    expect(failure).toMatchObject({ reason: "data", message: "the server answered table roles for tenant_settings" });
  });
});

describe("a server cursor not above 0", () => {
  it.each<[unknown]>([[-3], ["-3"], [0]])(
    "of %j starts the pull at 0, for the first download and for a reload, and the next page lifts it",
    async (given) => {
      till.server.store.bootstrapCursor = given;
      try {
        await runFirstDownload(dbClient, api, { limit: 50 });
        expect(await readSyncState(dbClient, "bootstrap_complete_at")).not.toBeNull();
        expect(await readSyncState(dbClient, "bootstrap_cursor")).toBe("0");
        expect(await readSyncState(dbClient, "tenant_cursor")).toBeNull();

        // A reload over a position the server no longer knows leaves none behind.
        await dbClient.transaction([syncStateStatement("tenant_cursor", "999999")]);
        await rebootstrap(dbClient, api);
        expect(await readSyncState(dbClient, "tenant_cursor")).toBeNull();
      } finally {
        till.server.store.bootstrapCursor = undefined;
      }
      till.server.store.addFeedEvent({
        event_id: `e-after-${String(given)}`,
        event_type: "SYNC",
        status: "APPLIED",
        changes: [],
        payload: {},
        device_id: null,
      });
      till.server.journal.length = 0;
      const loop = tillPullLoop(api, {
        syncCatalog: () => Promise.resolve({ after: "0", products: 0, rescope: false }),
      });
      expect((await loop.run()).outcome).toBe("done");
      expect(till.server.requests("pull")[0]?.query.cursor).toBe("0");
      expect(await readSyncState(dbClient, "tenant_cursor")).toBe(String(till.server.store.headSequence));
    },
  );
});
