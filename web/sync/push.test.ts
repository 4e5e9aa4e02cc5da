import { describe, expect, it } from "vitest";
import { renameStatements } from "./outbox";
import { ApiError, NetworkError } from "./apiErrors";
import { pushFailureStep, retryDelay, type PushFailureStep } from "./push";

describe("retryDelay", () => {
  it.each([
    [0, 0, 2000],
    [-3, 0, 2000],
    [1, 0, 4000],
    [3, 0, 16_000],
    [7, 0, 256_000],
    [8, 0, 300_000],
    [40, 0, 300_000],
    [0, 1, 1600],
    [8, 0.5, 270_000],
  ])("after %i failures with r = %f waits %i ms", (n, r, ms) => {
    expect(retryDelay(n, () => r)).toBe(ms);
  });
});

describe("renameStatements", () => {
  it("renames nothing for equal ids or for an entity type without local copies", () => {
    expect(renameStatements({ entity_type: "CUSTOMER", local_id: "c1", server_id: "c1" })).toEqual([]);
    expect(renameStatements({ entity_type: "SALES_ORDER", local_id: "o1", server_id: "o2" })).toEqual([]);
  });

  it("moves references first, then the keyed and primary columns where the server's rows win", () => {
    const sql = renameStatements({ entity_type: "STORE_PRODUCT", local_id: "a", server_id: "b" }).map((s) => s.sql);
    expect(sql[0]).toBe("UPDATE sales_order_items SET store_product_id = ? WHERE store_product_id = ?");
    expect(sql.slice(-2)).toEqual([
      "UPDATE OR IGNORE store_products SET id = ? WHERE id = ?",
      "DELETE FROM store_products WHERE id = ?",
    ]);
  });
});

describe("pushFailureStep", () => {
  const api = (httpStatus: number, errorKey: string, more: { retryAfterSec?: number; local?: boolean } = {}) =>
    new ApiError({ httpStatus, errorKey, serverMessage: "", ...more });

  it.each<[string, unknown, number, PushFailureStep]>([
    ["a revoked device", api(403, "sync.device-revoked"), 5, { step: "block" }],
    ["a request the till could not make", api(401, "sync.not-paired", { local: true }), 5, { step: "block" }],
    ["a batch too large", api(413, "http.too-large"), 5, { step: "shrink", batchSize: 2 }],
    ["a batch of two too large", api(413, "http.too-large"), 2, { step: "shrink", batchSize: 1 }],
    [
      "a lone event too large",
      api(413, "http.too-large"),
      1,
      { step: "retry", leastWaitMs: null, reason: "http.too-large" },
    ],
    ["a refused batch", api(422, "sync.invalid-event"), 3, { step: "oneByOne" }],
    ["a refused lone event", api(400, "http.bad-request"), 1, { step: "park", errorKey: "http.bad-request" }],
    [
      "a batch after events the server lost",
      api(422, "sync.device-seq-gap"),
      3,
      { step: "retry", leastWaitMs: null, reason: "sync.device-seq-gap" },
    ],
    [
      "a lone event after events the server lost",
      api(422, "sync.device-seq-gap"),
      1,
      { step: "retry", leastWaitMs: null, reason: "sync.device-seq-gap" },
    ],
    [
      "events the server lost, with a wait",
      api(422, "sync.device-seq-gap", { retryAfterSec: 3 }),
      2,
      { step: "retry", leastWaitMs: 3000, reason: "sync.device-seq-gap" },
    ],
    [
      "a refusal keyed like an object's own name",
      api(422, "constructor"),
      1,
      { step: "park", errorKey: "constructor" },
    ],
    [
      "a busy server with a wait",
      api(429, "http.rate-limited", { retryAfterSec: 7 }),
      3,
      { step: "retry", leastWaitMs: 7000, reason: "http.rate-limited" },
    ],
    [
      "a server error",
      api(503, "http.server-error"),
      3,
      { step: "retry", leastWaitMs: null, reason: "http.server-error" },
    ],
    ["no answer", new NetworkError("timeout", "30 s"), 3, { step: "retry", leastWaitMs: null, reason: "timeout" }],
    [
      "an answer too large for this machine",
      new NetworkError("failed", "too large", "HTTP_TOO_LARGE"),
      5,
      { step: "shrinkAnswer", batchSize: 2 },
    ],
    [
      "the answer to a lone event too large",
      new NetworkError("failed", "too large", "HTTP_TOO_LARGE"),
      1,
      { step: "hold" },
    ],
    [
      "an answer cut short",
      new NetworkError("failed", "cut", "HTTP_STREAM_CUT"),
      5,
      { step: "retry", leastWaitMs: null, reason: "failed" },
    ],
    ["a fault of the till's own", new TypeError("x is undefined"), 3, { step: "raise" }],
  ])("%s: %j", (_name, error, batchLength, step) => {
    expect(pushFailureStep(error, batchLength)).toEqual(step);
  });
});
