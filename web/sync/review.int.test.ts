import { describe, expect, it } from "vitest";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { dbClient } from "../data";
import { eventsNeedingAttention, hideEntries, hideGroup, listEntries, outboxStats } from "./review";

withMigratedHost();

const row = (seq: number, type: string, status: string) => ({
  sql:
    "INSERT INTO sync_outbox (event_id, device_seq, event_type, entity_type, entity_id, actor_member_id, branch_id, " +
    "occurred_at, payload, status, last_error) VALUES (?, ?, ?, 'X', ?, 'm1', 'b1', ?, ?, ?, ?)",
  params: [
    `ev-${seq}`,
    seq,
    type,
    `e-${seq}`,
    new Date(Date.UTC(2026, 11, 15, 0, 0, seq)).toISOString(),
    JSON.stringify({ order: { order_no: `HD-${seq}`, total: "1000.00" } }),
    status,
    status === "FAILED" ? "INVALID_PAYLOAD" : null,
  ],
});

describe("the review lists", () => {
  it("shows the newest 100 of 120 refusals, hides only what may be hidden, and counts no hidden row", async () => {
    await dbClient.transaction([
      ...Array.from({ length: 120 }, (_, i) => row(i + 1, "SALE_CREATED", "FAILED")),
      row(121, "PRINT_JOB_ACKED", "FAILED"),
      row(122, "SALE_CREATED", "NEEDS_REVIEW"),
      row(123, "SALE_CREATED", "PENDING"),
    ]);
    const refused = await listEntries(dbClient, "FAILED");
    expect(refused).toHaveLength(100);
    expect(refused[0]).toMatchObject({ deviceSeq: 121, canHide: true, reference: "HD-121", amount: 1000 });
    expect(refused.at(-1)!.deviceSeq).toBe(22);
    expect((await outboxStats(dbClient)).counts).toMatchObject({ FAILED: 121, NEEDS_REVIEW: 1, PENDING: 1 });

    expect(await hideEntries(dbClient, refused.slice(1, 3))).toBe(0);
    expect(await hideGroup(dbClient, "FAILED")).toBe(1);
    expect(await hideGroup(dbClient, "FAILED")).toBe(0);
    expect(await hideEntries(dbClient, await listEntries(dbClient, "NEEDS_REVIEW"))).toBe(1);

    const stats = await outboxStats(dbClient);
    expect(stats.counts).toMatchObject({ FAILED: 120, NEEDS_REVIEW: 0, PENDING: 1 });
    expect(stats.oldestUnsentAt).toBe("2026-12-15T00:02:03.000Z");
    expect(stats.restoreRecovery).toEqual({ active: false, remaining: 0 });
    const attention = await eventsNeedingAttention(dbClient, 3);
    expect(attention.map((e) => e.deviceSeq)).toEqual([120, 119, 118]);
    const [{ n }] = await dbClient.query<{ n: number }>(
      "SELECT COUNT(*) AS n FROM sync_outbox WHERE status = 'FAILED'",
    );
    expect(n).toBe(121);
  });
});
