// What the sync page and the diagnostics show of the outbox: counts by status, and the
// entries the server answered with a note or a refusal, which staff may hide once read.
import type { Db, SqlValue } from "../data";
import { restoreRecoveryState, type RestoreRecoveryState } from "./restore";
import { readAllSyncState, syncKeys } from "./syncState";

export const outboxStatuses = ["PENDING", "SENDING", "NEEDS_REVIEW", "FAILED", "ACKNOWLEDGED"] as const;
export type OutboxStatus = (typeof outboxStatuses)[number];

export type WarningLevel = "INFO" | "CHECK" | "ACT";

/** The level of every warning code the till knows. */
export const warningLevels: Readonly<Record<string, WarningLevel>> = {
  CLOCK_SKEW: "CHECK",
  DEVICE_SEQ_GAP: "INFO",
  UNDERPAID: "INFO",
  REFUND_PENDING: "INFO",
  ORDER_ALREADY_CANCELLED: "INFO",
  RECEIPT_ALREADY_VOIDED: "INFO",
  ADJUSTMENT_ALREADY_VOIDED: "INFO",
  STOCKTAKE_ALREADY_COMPLETED: "INFO",
  STOCKTAKE_NO_TAKEN: "INFO",
  STOCKTAKE_CONFLICT: "CHECK",
  CASH_SESSION_ALREADY_OPEN: "INFO",
  CASH_SESSION_ALREADY_CLOSED: "INFO",
  CUSTOMER_ALREADY_EXISTS: "INFO",
  PRODUCT_MERGED_OFFLINE: "INFO",
  STORE_PRODUCT_ALREADY_EXISTS: "INFO",
  LOYALTY_DISABLED: "INFO",
  LEASE_EXPIRING: "CHECK",
  NEGATIVE_STOCK: "CHECK",
  ARCHIVED_PRODUCT_SOLD: "CHECK",
  CREDIT_LIMIT_EXCEEDED: "CHECK",
  LOYALTY_INSUFFICIENT: "CHECK",
  PAYMENT_EXCEEDS_DEBT: "CHECK",
  CASH_DIFFERENCE: "CHECK",
  CASH_EXPECTED_MISMATCH: "CHECK",
  UNIT_NOT_FOUND: "CHECK",
  BARCODE_TAKEN: "CHECK",
  VERSION_CONFLICT: "CHECK",
  CUSTOMER_NOT_FOUND: "CHECK",
  ARITHMETIC_MISMATCH: "ACT",
  RETURN_EXCEEDS_SOLD: "ACT",
  ACTOR_PERMISSION_REVOKED: "ACT",
  APPROVAL_MISSING: "ACT",
  APPROVER_INVALID: "ACT",
  ORDER_NOT_FOUND: "ACT",
  RECEIPT_NOT_FOUND: "ACT",
  ADJUSTMENT_NOT_FOUND: "ACT",
  STORE_PRODUCT_NOT_FOUND: "ACT",
  CASH_SESSION_NOT_FOUND: "ACT",
};

const severityLevels: Readonly<Record<string, WarningLevel>> = {
  INFO: "INFO",
  REVIEW: "CHECK",
  WARN: "CHECK",
  CRITICAL: "ACT",
  ERROR: "ACT",
};

export interface ServerWarning {
  code: string;
  severity: string;
  message: string | null;
  level: WarningLevel;
}

/** Events that touch neither orders nor stock, so a refusal of one may be hidden. */
export const hideableFailedTypes = ["PRINT_JOB_ACKED", "STORE_PRODUCT_UPDATED", "STORE_PRODUCT_BARCODE_ADDED"];

export function levelOf(code: string, severity: string): WarningLevel {
  // Codes and severities are the server's text: only the tables' own entries count.
  const own = (table: Readonly<Record<string, WarningLevel>>, key: string) =>
    Object.hasOwn(table, key) ? table[key] : undefined;
  return own(warningLevels, code) ?? own(severityLevels, severity.toUpperCase()) ?? "CHECK";
}

/** The warnings of a stored push result; anything unreadable gives none. */
export function warningsOf(result: string | null): ServerWarning[] {
  let list: unknown;
  try {
    list = (JSON.parse(result ?? "null") as { warnings?: unknown } | null)?.warnings;
  } catch {
    return [];
  }
  if (!Array.isArray(list)) return [];
  return list.flatMap((w: unknown) => {
    const item = (w ?? {}) as Record<string, unknown>;
    if (typeof item.code !== "string") return [];
    const severity = typeof item.severity === "string" ? item.severity : "INFO";
    const message = typeof item.message === "string" ? item.message : null;
    return [{ code: item.code, severity, message, level: levelOf(item.code, severity) }];
  });
}

export function entryLevel(warnings: readonly ServerWarning[]): WarningLevel {
  if (warnings.some((w) => w.level === "ACT")) return "ACT";
  if (warnings.some((w) => w.level === "CHECK")) return "CHECK";
  return "INFO";
}

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === "object" && !Array.isArray(v);

/** The payload's own fields, then those of each field that is an object, in order. */
function fieldsInOrder(payload: Record<string, unknown>): [string, unknown][] {
  const own = Object.entries(payload);
  return [...own, ...own.flatMap(([, v]) => (isObject(v) ? Object.entries(v) : []))];
}

/** The document number and total a person recognises an event by. */
export function referenceAndAmount(payloadText: string): { reference: string | null; amount: number | null } {
  let payload: unknown;
  try {
    payload = JSON.parse(payloadText);
  } catch {
    return { reference: null, amount: null };
  }
  if (!isObject(payload)) return { reference: null, amount: null };
  const fields = fieldsInOrder(payload);
  let reference =
    (fields.find(([k, v]) => (k === "no" || k.endsWith("_no")) && typeof v === "string" && v !== "")?.[1] as
      string | undefined) ?? null;
  if (reference === null) {
    const named = Object.values(payload).find((v) => isObject(v) && typeof v.name === "string" && v.name !== "");
    reference = named ? String((named as Record<string, unknown>).name) : null;
  }
  const total = fields.find(([k, v]) => {
    if (k !== "total") return false;
    return typeof v === "number"
      ? Number.isFinite(v)
      : typeof v === "string" && v.trim() !== "" && Number.isFinite(Number(v));
  })?.[1];
  return { reference, amount: total === undefined ? null : Math.round(Number(total)) };
}

export function canHideEntry(status: string, eventType: string): boolean {
  return status === "NEEDS_REVIEW" || (status === "FAILED" && hideableFailedTypes.includes(eventType));
}

/** A stored refusal as the key of its texts. */
export function refusalCode(error: string | null): string {
  return error ? error.replace(/[.-]/g, "_") : "other";
}

export interface ReviewEntry {
  eventId: string;
  deviceSeq: number;
  eventType: string;
  status: OutboxStatus;
  occurredAt: string;
  retryCount: number;
  nextAttemptAt: string | null;
  error: string | null;
  reference: string | null;
  amount: number | null;
  warnings: ServerWarning[];
  level: WarningLevel;
  canHide: boolean;
}

export interface OutboxStats {
  counts: Record<OutboxStatus, number>;
  oldestUnsentAt: string | null;
  lastPushAt: string | null;
  lastPullAt: string | null;
  lastContactAt: string | null;
  cursor: string | null;
  catalogAfter: string | null;
  nextDeviceSeq: number | null;
  restoreRecovery: RestoreRecoveryState;
}

// Hidden review rows are out of every list and count.
const shown = "NOT (status IN ('NEEDS_REVIEW', 'FAILED') AND dismissed_at IS NOT NULL)";

export async function outboxStats(db: Db): Promise<OutboxStats> {
  const rows = await db.query<{ status: OutboxStatus; n: number; oldest: string | null }>(
    `SELECT status, COUNT(*) AS n, MIN(occurred_at) AS oldest FROM sync_outbox WHERE ${shown} GROUP BY status`,
  );
  const counts = Object.fromEntries(outboxStatuses.map((s) => [s, 0])) as Record<OutboxStatus, number>;
  const unsent: string[] = [];
  for (const row of rows) {
    counts[row.status] = Number(row.n);
    if ((row.status === "PENDING" || row.status === "SENDING") && row.oldest) unsent.push(row.oldest);
  }
  const state = await readAllSyncState(db);
  const next = Number(state[syncKeys.nextDeviceSeq]);
  return {
    counts,
    oldestUnsentAt: unsent.sort()[0] ?? null,
    lastPushAt: state[syncKeys.lastPushAt] ?? null,
    lastPullAt: state[syncKeys.lastPullAt] ?? null,
    lastContactAt: state[syncKeys.lastContactAt] ?? null,
    cursor: state[syncKeys.tenantCursor] ?? null,
    catalogAfter: state[syncKeys.catalogAfter] ?? null,
    nextDeviceSeq: state[syncKeys.nextDeviceSeq] !== undefined && Number.isSafeInteger(next) ? next : null,
    restoreRecovery: await restoreRecoveryState(db),
  };
}

interface OutboxRow extends Record<string, unknown> {
  event_id: string;
  device_seq: number;
  event_type: string;
  entity_id: string;
  status: OutboxStatus;
  occurred_at: string;
  retry_count: number;
  next_attempt_at: string | null;
  last_error: string | null;
  payload: string;
  result: string | null;
}

export async function listEntries(db: Db, status: OutboxStatus, limit = 100): Promise<ReviewEntry[]> {
  const rows = await db.query<OutboxRow>(
    "SELECT event_id, device_seq, event_type, entity_id, status, occurred_at, retry_count, next_attempt_at, " +
      `last_error, payload, result FROM sync_outbox WHERE status = ? AND ${shown} ORDER BY device_seq DESC LIMIT ?`,
    [status, limit],
  );
  return rows.map((r) => {
    const warnings = warningsOf(r.result);
    return {
      eventId: r.event_id,
      deviceSeq: Number(r.device_seq),
      eventType: r.event_type,
      status: r.status,
      occurredAt: r.occurred_at,
      retryCount: Number(r.retry_count),
      nextAttemptAt: r.next_attempt_at,
      error: r.last_error,
      ...referenceAndAmount(r.payload),
      warnings,
      level: entryLevel(warnings),
      canHide: canHideEntry(r.status, r.event_type),
    };
  });
}

export interface AttentionEvent {
  eventId: string;
  deviceSeq: number;
  eventType: string;
  entityId: string;
  status: string;
  occurredAt: string;
  error: string | null;
  warnings: { code: string; severity: string; message: string | null }[];
}

export async function eventsNeedingAttention(db: Db, limit = 100): Promise<AttentionEvent[]> {
  const rows = await db.query<OutboxRow>(
    "SELECT event_id, device_seq, event_type, entity_id, status, occurred_at, last_error, result FROM sync_outbox " +
      "WHERE status IN ('NEEDS_REVIEW', 'FAILED') AND dismissed_at IS NULL ORDER BY device_seq DESC LIMIT ?",
    [limit],
  );
  return rows.map((r) => ({
    eventId: r.event_id,
    deviceSeq: Number(r.device_seq),
    eventType: r.event_type,
    entityId: r.entity_id,
    status: r.status,
    occurredAt: r.occurred_at,
    error: r.last_error,
    warnings: warningsOf(r.result).map(({ code, severity, message }) => ({ code, severity, message })),
  }));
}

const dismissable = "status IN ('NEEDS_REVIEW', 'FAILED') AND dismissed_at IS NULL";

/** Hides the entries that may be hidden; returns how many were. */
export async function hideEntries(
  db: Db,
  entries: readonly Pick<ReviewEntry, "eventId" | "canHide">[],
  now: number = Date.now(),
): Promise<number> {
  const ids = entries.filter((e) => e.canHide).map((e) => e.eventId);
  if (ids.length === 0) return 0;
  const [result] = await db.transaction([
    {
      sql: `UPDATE sync_outbox SET dismissed_at = ? WHERE ${dismissable} AND event_id IN (${ids.map(() => "?").join(", ")})`,
      params: [new Date(now).toISOString(), ...ids] as SqlValue[],
    },
  ]);
  return result?.changes ?? 0;
}

/** Hides every entry of the status that may be hidden; returns how many were. */
export async function hideGroup(db: Db, status: "NEEDS_REVIEW" | "FAILED", now: number = Date.now()): Promise<number> {
  const types = status === "FAILED" ? ` AND event_type IN (${hideableFailedTypes.map(() => "?").join(", ")})` : "";
  const where = `status = ? AND dismissed_at IS NULL${types}`;
  const params: SqlValue[] = [status, ...(status === "FAILED" ? hideableFailedTypes : [])];
  const [result] = await db.transaction([
    { sql: `UPDATE sync_outbox SET dismissed_at = ? WHERE ${where}`, params: [new Date(now).toISOString(), ...params] },
  ]);
  return result?.changes ?? 0;
}
