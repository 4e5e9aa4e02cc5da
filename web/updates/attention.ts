// The outbox counts and the events needing attention as the summary reads them,
// until the sync review's own readers are wired in from app/.
import type { Db } from "../data";
import { outboxStatuses, type AttentionEvent, type OutboxStatus, type SummarySources } from "./diagnostics";

const notHidden = "(status NOT IN ('NEEDS_REVIEW', 'FAILED') OR dismissed_at IS NULL)";

async function outboxStats(db: Db): Promise<{ counts: Record<OutboxStatus, number> }> {
  const rows = await db.query<{ status: string; n: number }>(
    `SELECT status, COUNT(*) AS n FROM sync_outbox WHERE ${notHidden} GROUP BY status`,
  );
  const counts = Object.fromEntries(outboxStatuses.map((s) => [s, 0])) as Record<OutboxStatus, number>;
  for (const row of rows) counts[row.status as OutboxStatus] = Number(row.n);
  return { counts };
}

function warningsOf(result: unknown): AttentionEvent["warnings"] {
  try {
    const parsed = typeof result === "string" ? (JSON.parse(result) as { warnings?: unknown }) : null;
    if (!Array.isArray(parsed?.warnings)) return [];
    return parsed.warnings
      .filter((w): w is Record<string, unknown> => typeof w === "object" && w !== null && typeof w.code === "string")
      .map((w) => ({
        code: w.code as string,
        severity: typeof w.severity === "string" ? w.severity : "INFO",
        message: typeof w.message === "string" ? w.message : null,
      }));
  } catch {
    return [];
  }
}

async function eventsNeedingAttention(db: Db, limit: number): Promise<AttentionEvent[]> {
  const rows = await db.query<Record<string, unknown>>(
    `SELECT event_id, device_seq, event_type, entity_id, status, occurred_at, last_error, result
       FROM sync_outbox WHERE status IN ('NEEDS_REVIEW', 'FAILED') AND dismissed_at IS NULL
      ORDER BY device_seq DESC LIMIT ?`,
    [limit],
  );
  return rows.map((r) => ({
    eventId: String(r.event_id),
    deviceSeq: Number(r.device_seq),
    eventType: String(r.event_type),
    entityId: String(r.entity_id),
    status: String(r.status),
    occurredAt: String(r.occurred_at),
    error: (r.last_error as string | null) ?? null,
    warnings: warningsOf(r.result),
  }));
}

export const outboxSummarySources: SummarySources = { outboxStats, eventsNeedingAttention };
