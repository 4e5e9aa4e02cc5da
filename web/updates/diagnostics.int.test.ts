import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { dbClient, type Db, type Statement } from "../data";
import {
  buildDiagnosticsSummary,
  exportDiagnostics,
  summaryText,
  syncReviewSources,
  type SummaryDeps,
} from "./diagnostics";

withMigratedHost();

function outboxRow(
  seq: number,
  status: string,
  extra: { dismissed?: boolean; result?: unknown; error?: string } = {},
): Statement {
  return {
    sql:
      "INSERT INTO sync_outbox (event_id, device_seq, event_type, entity_type, entity_id, actor_member_id, branch_id, " +
      "occurred_at, payload, status, last_error, result, dismissed_at) VALUES (?, ?, 'SALE_CREATED', 'sale', ?, 'm1', 'b1', " +
      "'2026-12-14T09:00:00.000Z', '{}', ?, ?, ?, ?)",
    params: [
      `e${seq}`,
      seq,
      `s${seq}`,
      status,
      extra.error ?? null,
      extra.result === undefined ? null : JSON.stringify(extra.result),
      extra.dismissed ? "2026-12-14T10:00:00.000Z" : null,
    ],
  };
}

const state = (key: string, value: string): Statement => ({
  sql: "INSERT OR REPLACE INTO sync_state (key, value) VALUES (?, ?)",
  params: [key, value],
});

const token = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789AbCd";

function deps(db: Db = dbClient): SummaryDeps {
  return {
    ...syncReviewSources,
    db,
    now: () => new Date("2026-12-14T09:53:00.123Z"),
    appVersion: async () => "1.0.5",
    online: () => false,
    clockSkewMs: () => -1200,
  };
}

describe("the diagnostics summary against the real database", () => {
  it("holds the chosen state, the counts, the oldest unsent row and at most 200 events needing attention", async () => {
    const failed = Array.from({ length: 205 }, (_, i) => outboxRow(100 + i, "FAILED", { error: "sale.invalid" }));
    await dbClient.transaction([
      state("device_code", "Q01"),
      state("last_push_at", "2026-12-14T09:50:00.000Z"),
      state("last_heartbeat_at", "2026-12-14T09:51:00.000Z"),
      state("catalog_snapshot", token),
      state("device_token_hint", "not for support"),
      state("last_", "no"),
      outboxRow(3, "SENDING"),
      outboxRow(2, "PENDING"),
      outboxRow(4, "ACKNOWLEDGED"),
      outboxRow(5, "NEEDS_REVIEW", {
        result: {
          warnings: [
            { code: "PRICE_CHANGED", message: "price moved" },
            { severity: "WARN" },
            { code: "X", severity: "WARN" },
          ],
        },
      }),
      outboxRow(6, "NEEDS_REVIEW", { dismissed: true }),
      outboxRow(7, "FAILED", { dismissed: true }),
      ...failed,
    ]);
    const summary = await buildDiagnosticsSummary(deps());
    expect(summary).toMatchObject({
      generated_at: "2026-12-14T09:53:00.123Z",
      app_version: "1.0.5",
      // The server knows schema versions up to 23; the local ones past it change nothing it reads.
      schema_version: 23,
      online: false,
      clock_skew_ms: -1200,
      state: {
        device_code: "Q01",
        last_push_at: "2026-12-14T09:50:00.000Z",
        last_heartbeat_at: "2026-12-14T09:51:00.000Z",
        catalog_snapshot: token,
      },
      outbox: {
        counts: { PENDING: 1, SENDING: 1, ACKNOWLEDGED: 1, NEEDS_REVIEW: 1, FAILED: 205 },
        oldest_unsent: {
          event_id: "e2",
          device_seq: 2,
          event_type: "SALE_CREATED",
          status: "PENDING",
          retry_count: 0,
          next_attempt_at: null,
          last_error: null,
        },
      },
    });
    expect(Object.keys(summary.state as object)).not.toContain("device_token_hint");
    expect(Object.keys(summary.state as object)).not.toContain("last_");
    const events = summary.events_needing_attention as { deviceSeq: number; status: string; warnings: unknown[] }[];
    expect(events).toHaveLength(200);
    expect(events[0]).toMatchObject({ deviceSeq: 304, status: "FAILED", error: "sale.invalid", warnings: [] });
    expect(events.at(-1)!.deviceSeq).toBe(105);
    expect(events.map((e) => e.deviceSeq)).not.toContain(5);

    await dbClient.transaction([
      { sql: "UPDATE sync_outbox SET dismissed_at = '2026-12-14T10:00:00.000Z' WHERE status = 'FAILED'" },
    ]);
    const review = (await buildDiagnosticsSummary(deps())).events_needing_attention as unknown[];
    expect(review).toEqual([
      {
        eventId: "e5",
        deviceSeq: 5,
        eventType: "SALE_CREATED",
        entityId: "s5",
        status: "NEEDS_REVIEW",
        occurredAt: "2026-12-14T09:00:00.000Z",
        error: null,
        warnings: [
          { code: "PRICE_CHANGED", severity: "INFO", message: "price moved" },
          { code: "X", severity: "WARN", message: null },
        ],
      },
    ]);
  });

  it("holds what the pull holds back: the change it cannot take and the records it set aside", async () => {
    const stuck = JSON.stringify({ code: "EVENT_TOO_LARGE", cursor: "5000", since: "2026-12-14T09:40:00.000Z" });
    const aside = JSON.stringify([
      {
        table: "store_products",
        serverSequence: 5001,
        error: "CHECK constraint failed: selling_price >= 0",
        source: "pull",
        at: "2026-12-14T09:30:00.000Z",
      },
    ]);
    await dbClient.transaction([state("pull_stuck", stuck), state("skipped_changes", aside)]);
    const text = summaryText(await buildDiagnosticsSummary(deps()));
    expect(JSON.parse(text).state).toMatchObject({ pull_stuck: stuck, skipped_changes: aside });
    await dbClient.transaction([{ sql: "DELETE FROM sync_state WHERE key IN ('pull_stuck', 'skipped_changes')" }]);
  });

  it("writes the summary pretty-printed, with a long token redacted, through the real export", async () => {
    const result = await exportDiagnostics(deps());
    expect(result.path).toMatch(/diagnostics-\d{8}T\d{6}Z$/);
    expect(result.files[0]).toBe("summary.json");
    const text = readFileSync(join(result.path, "summary.json"), "utf8");
    expect(text).toContain('\n  "generated_at": "2026-12-14T09:53:00.123Z",');
    expect(text).not.toContain(token);
    expect(text).toContain('"catalog_snapshot": "[redacted]"');
  });

  it("falls back to the short form when a read fails, naming the start-up failure when given", async () => {
    const broken: Db = {
      query: () => Promise.reject(new Error("DB_UNAVAILABLE: the database is not open")),
      transaction: () => Promise.reject(new Error("DB_UNAVAILABLE")),
    };
    expect(await buildDiagnosticsSummary(deps(broken), "DB_KEY_STORE")).toEqual({
      generated_at: "2026-12-14T09:53:00.123Z",
      app_version: "1.0.5",
      database: "unreadable",
      start_up_failure: "DB_KEY_STORE",
    });
    expect(
      await buildDiagnosticsSummary({ ...deps(broken), appVersion: () => Promise.reject(new Error("x")) }),
    ).toEqual({
      generated_at: "2026-12-14T09:53:00.123Z",
      app_version: null,
      database: "unreadable",
    });
  });
});
