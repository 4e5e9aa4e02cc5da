import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { StoreServer } from "../../fixtures/store-server/server";
import { startPairedTill, type PairedTill } from "../../fixtures/store-server/till";
import { ApiClient, secrets } from "./api";
import { ApiError, NetworkError } from "./apiErrors";
import { ClockSkewSampler, Reachability } from "./apiState";
import { httpTransport } from "./transport";

let till: PairedTill;
let api: ApiClient;
let reachability: Reachability;
let sampler: ClockSkewSampler;

beforeAll(async () => {
  till = await startPairedTill();
  till.server.store.catalog = Array.from({ length: 1200 }, (_, i) => ({
    id: `p${i}`,
    name: `Sản phẩm ${i}`,
    status: "ACTIVE",
    barcodes: [{ barcode: `89300000${String(i).padStart(5, "0")}` }],
  }));
}, 30_000);

afterAll(async () => {
  await till?.stop();
});

beforeEach(() => {
  till.server.faults.clear();
  till.server.journal.length = 0;
  reachability = new Reachability(true);
  sampler = new ClockSkewSampler();
  api = new ApiClient({ transport: httpTransport, secrets, reachability, clockSkewSampler: sampler });
});

const failureOf = (promise: Promise<unknown>) =>
  promise.then(
    () => null,
    (e: unknown) => e,
  );

describe("the API client through the real host against the fake store server", () => {
  it("returns the metadata and samples the clock from the server's time", async () => {
    const beat = await api.post<{ min_supported_protocol_version: number }>("/devices/heartbeat", {
      app_version: "1.0.5",
      db_schema_version: 23,
      sync_protocol_version: 1,
      pending_events: 0,
    });
    expect(beat.min_supported_protocol_version).toBe(1);
    expect(sampler.samples).toHaveLength(1);
    expect(Math.abs(sampler.skewMs!)).toBeLessThan(2000);
    expect(reachability.lastRequestOk).toBe(true);
    const [entry] = till.server.requests("heartbeat");
    expect(entry!.headers["user-agent"]).toBe("Quillmere-POS/1.0.5");
    expect(JSON.parse(entry!.body)).toEqual({
      app_version: "1.0.5",
      db_schema_version: 23,
      sync_protocol_version: 1,
      pending_events: 0,
    });
  });

  it("pairs without device authentication at an explicit origin, with the store slug", async () => {
    till.server.store.pairingCodes.set("654321", "Q09");
    const paired = await api.post<{ device: { code: string }; last_device_seq: number }>(
      "/devices/pair",
      { code: "654321", app_version: "1.0.5", db_schema_version: 23, sync_protocol_version: 1 },
      { auth: "none", origin: `${till.server.origin}/`, headers: { "x-store-slug": till.server.store.slug } },
    );
    expect(paired).toMatchObject({ device: { code: "Q09" }, last_device_seq: 0 });
    const [entry] = till.server.requests("pair");
    expect(entry!.headers["x-device-id"]).toBeUndefined();
    expect(entry!.headers["x-store-slug"]).toBe(till.server.store.slug);

    const wrong = await failureOf(
      api.post(
        "/devices/pair",
        { code: "000000" },
        { auth: "none", origin: till.server.origin, headers: { "x-store-slug": "other" } },
      ),
    );
    expect(wrong).toMatchObject({ httpStatus: 404, errorKey: "tenant.not-found" });
  });

  it("looks a barcode up under its encoded path, with a short time-out", async () => {
    const found = await api.get("/products/barcode/" + encodeURIComponent("8930000000007"), { timeoutMs: 4000 });
    expect(found).toMatchObject({ found: true, product: { id: "p7" }, in_store: false });
    const odd = await api.get("/products/barcode/" + encodeURIComponent("a/b c"), { timeoutMs: 4000 });
    expect(odd).toMatchObject({ found: false });
    expect(till.server.requests("barcode").at(-1)!.path).toBe("/api/v1/products/barcode/a%2Fb%20c");
  });

  it.each([
    [
      "a body that is not JSON",
      { rawBody: "<html>proxy error</html>" },
      { httpStatus: 200, errorKey: "http.invalid-response", serverMessage: "<html>proxy error</html>" },
    ],
    [
      "a 429 with retry-after",
      { status: 429, errorKey: "sync.rate-limited", retryAfter: "2.5" },
      { httpStatus: 429, errorKey: "sync.rate-limited", retryAfterSec: 3 },
    ],
    ["a bare 502", { status: 502, rawBody: "bad gateway" }, { httpStatus: 502, errorKey: "http.server-error" }],
  ])("turns %s into an ApiError", async (_name, fault, expected) => {
    till.server.faults.next("pin-members", fault);
    const error = await failureOf(api.get("/devices/pin-members"));
    expect(error).toBeInstanceOf(ApiError);
    expect(error).toMatchObject(expected);
  });

  it("turns a slow answer into a time-out, a cut body into a failure and a closed server into unreachable", async () => {
    till.server.faults.next("heartbeat", { delayMs: 1500 });
    expect(await failureOf(api.post("/devices/heartbeat", {}, { timeoutMs: 1000 }))).toMatchObject({
      name: "NetworkError",
      reason: "timeout",
    });
    expect(reachability.online).toBe(false);

    till.server.faults.next("heartbeat", { cutAfterBytes: 10 });
    const cut = await failureOf(api.post("/devices/heartbeat", {}));
    expect(cut).toBeInstanceOf(NetworkError);
    expect(cut).toMatchObject({ reason: "failed" });

    const closed = await StoreServer.start();
    await closed.close();
    expect(await failureOf(api.get("/devices/pin-members", { origin: closed.origin, auth: "none" }))).toMatchObject({
      reason: "unreachable",
    });
  });

  it("streams the catalogue snapshot in pieces with pauses, handing every line over in order", async () => {
    till.server.faults.next("catalog-snapshot", { chunk: { lines: 300, pauseMs: 30 } });
    const seen: string[] = [];
    const reply = await api.stream("/catalog/snapshot", {}, async (lines) => {
      await new Promise((resolve) => setTimeout(resolve, 1));
      seen.push(...lines);
    });
    expect(reply).toMatchObject({ status: 200, lines: 1202, errorBody: null });
    expect(reply.headers["x-catalog-count"]).toBe("1200");
    const records = seen.map((line) => JSON.parse(line) as { type: string; id?: string; count?: number });
    expect(records[0]).toMatchObject({ type: "meta", count: 1200 });
    expect(records.at(-1)).toMatchObject({ type: "end", count: 1200 });
    expect(records.slice(1, -1).map((r) => r.id)).toEqual(till.server.store.catalog.map((p) => p.id));
    expect(sampler.samples).toHaveLength(1);
  });

  it("fails a stream cut mid-body as a network failure, and a busy snapshot with its key and wait", async () => {
    till.server.faults.next("catalog-snapshot", { cutAfterBytes: 5000 });
    const cut = await failureOf(api.stream("/catalog/snapshot", {}, () => undefined));
    expect(cut).toMatchObject({ name: "NetworkError", reason: "failed" });

    till.server.faults.next("catalog-snapshot", { status: 503, errorKey: "catalog-snapshot.busy", retryAfter: "30" });
    expect(await failureOf(api.stream("/catalog/snapshot", {}, () => undefined))).toMatchObject({
      httpStatus: 503,
      errorKey: "catalog-snapshot.busy",
      retryAfterSec: 30,
    });
    // A failed stream without an envelope takes the stream's own fallback key.
    till.server.faults.next("catalog-snapshot", { status: 500, rawBody: "oops" });
    expect(await failureOf(api.stream("/catalog/snapshot", {}, () => undefined))).toMatchObject({
      errorKey: "http.error",
      serverMessage: "oops",
    });
  });

  it("follows the faults of a given call number", async () => {
    const calls = till.server.faults.calls("pull");
    till.server.faults.on("pull", calls + 2, { status: 409, errorKey: "sync.cursor-invalid" });
    await api.get("/sync/pull", { query: { cursor: 0, limit: 200 } });
    expect(await failureOf(api.get("/sync/pull", { query: { cursor: 0, limit: 200 } }))).toMatchObject({
      errorKey: "sync.cursor-invalid",
    });
    await api.get("/sync/pull", { query: { cursor: 0, limit: 200 } });
    expect(till.server.requests("pull").map((e) => e.query)).toEqual(
      Array.from({ length: 3 }, () => ({ cursor: "0", limit: "200" })),
    );
  });
});
