// The summary support reads first in a diagnostics export: the sync state as the
// page sees it. Built from the database; a database that cannot be read gives
// the short form.
import { dbClient, serverSchemaVersion, type Db } from "../data";
import { appInfo, log } from "../shell";
import {
  clockSkewSampler,
  eventsNeedingAttention,
  outboxStats,
  outboxStatuses,
  reachability,
  type AttentionEvent,
  type OutboxStatus,
} from "../sync";
import { diagnosticsExport, type DiagnosticsExport } from "./client";

export const attentionLimit = 200;

/** What the summary reads through the sync review. */
export interface SummarySources {
  outboxStats(db: Db): Promise<{ counts: Record<OutboxStatus, number> }>;
  eventsNeedingAttention(db: Db, limit: number): Promise<AttentionEvent[]>;
}

export interface SummaryDeps extends SummarySources {
  db: Db;
  now(): Date;
  appVersion(): Promise<string | null>;
  online(): boolean;
  clockSkewMs(): number | null;
}

const namedStateKeys = [
  "device_code",
  "device_name",
  "branch_code",
  "branch_name",
  "store_slug",
  "paired_at",
  "sync_protocol_version",
  "next_device_seq",
  "tenant_cursor",
  "catalog_after",
  "catalog_scope",
  "bootstrap_complete_at",
  "bootstrap_cursor",
  "catalog_snapshot",
  // What the pull holds back: the sync page's stuck and set-aside lines send the shopkeeper here.
  "pull_stuck",
  "skipped_changes",
  "skipped_changes_dropped",
];

/** Whether a `sync_state` key belongs in the summary: a named one, or `last_…_at`. */
export function isSummaryStateKey(key: string): boolean {
  return namedStateKeys.includes(key) || (key.length > 8 && key.startsWith("last_") && key.endsWith("_at"));
}

async function readState(db: Db): Promise<Record<string, unknown>> {
  const rows = await db.query<{ key: string; value: unknown }>("SELECT key, value FROM sync_state ORDER BY key");
  return Object.fromEntries(rows.filter((r) => isSummaryStateKey(r.key)).map((r) => [r.key, r.value]));
}

async function oldestUnsent(db: Db): Promise<Record<string, unknown> | null> {
  const rows = await db.query(
    `SELECT event_id, device_seq, event_type, status, retry_count, next_attempt_at, last_error
       FROM sync_outbox WHERE status IN ('PENDING', 'SENDING') ORDER BY device_seq LIMIT 1`,
  );
  return rows[0] ?? null;
}

export type DiagnosticsSummary = Record<string, unknown>;

/** The full summary, or the short one when any read of the database fails. */
export async function buildDiagnosticsSummary(deps: SummaryDeps, fatalCode?: string): Promise<DiagnosticsSummary> {
  const generatedAt = deps.now().toISOString();
  const appVersion = await deps.appVersion().catch(() => null);
  try {
    const [state, stats, oldest, events] = await Promise.all([
      readState(deps.db),
      deps.outboxStats(deps.db),
      oldestUnsent(deps.db),
      deps.eventsNeedingAttention(deps.db, attentionLimit),
    ]);
    const counts = Object.fromEntries(outboxStatuses.map((s) => [s, stats.counts[s] ?? 0]));
    return {
      generated_at: generatedAt,
      app_version: appVersion,
      schema_version: serverSchemaVersion,
      online: deps.online(),
      clock_skew_ms: deps.clockSkewMs(),
      state,
      outbox: { counts: { ...stats.counts, ...counts }, oldest_unsent: oldest },
      events_needing_attention: events.slice(0, attentionLimit),
    };
  } catch (failure) {
    log.warn("diagnostics summary could not read the database", { failure });
    return {
      generated_at: generatedAt,
      app_version: appVersion,
      database: "unreadable",
      ...(fatalCode ? { start_up_failure: fatalCode } : {}),
    };
  }
}

export function summaryText(summary: DiagnosticsSummary): string {
  return JSON.stringify(summary, null, 2);
}

/** The sync review's readers. */
export const syncReviewSources: SummarySources = { outboxStats, eventsNeedingAttention };

export function pageSummaryDeps(sources: SummarySources = syncReviewSources): SummaryDeps {
  return {
    ...sources,
    db: dbClient,
    now: () => new Date(),
    appVersion: async () => (await appInfo())?.version ?? null,
    online: () => reachability.online,
    clockSkewMs: () => clockSkewSampler.skewMs,
  };
}

/** Builds the summary and has the host write the export folder. */
export async function exportDiagnostics(deps: SummaryDeps, fatalCode?: string): Promise<DiagnosticsExport> {
  return diagnosticsExport(summaryText(await buildDiagnosticsSummary(deps, fatalCode)));
}
