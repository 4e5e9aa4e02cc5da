import type { Db, SqlValue, Statement } from "../data";
import { log } from "../shell";
import type { DeviceState } from "./api";
import { ApiError, NetworkError } from "./apiErrors";
import { onOutboxWritten } from "./outbox";
import { changeStatements, type ChangeRecord } from "./pushChanges";

/** One outbox event as the server receives it. */
export interface PushEvent {
  event_id: string;
  device_seq: number;
  event_type: string;
  schema_version: number;
  entity_type: string;
  entity_id: string;
  actor_member_id: string;
  approved_by_member_id?: string;
  branch_id: string;
  occurred_at: string;
  payload: unknown;
}

export interface DueEvent {
  event: PushEvent;
  retryCount: number;
}

export interface IdMapping {
  entity_type: string;
  local_id: string;
  server_id: string;
}

export interface PushWarning {
  code: string;
  severity?: string;
  message?: string;
  entity_id?: string | null;
}

export interface PushResult {
  event_id: string;
  status: string;
  server_sequence?: number | null;
  error_code?: string | null;
  changes?: ChangeRecord[];
  mappings?: IdMapping[];
  warnings?: PushWarning[];
}

export interface PushReply {
  results?: PushResult[];
  stopped?: { device_seq: number; retry_after_ms: number } | null;
}

export interface AppliedCounts {
  acknowledged: number;
  needsReview: number;
  failed: number;
}

export interface AppliedResults extends AppliedCounts {
  /** Event ids whose result was applied, in the reply's order. */
  settled: string[];
}

export type PushOutcome = "idle" | "done" | "offline" | "blocked" | "backoff" | "stopped";

export interface PushReport extends AppliedCounts {
  outcome: PushOutcome;
  sent: number;
  /** Epoch milliseconds when the loop should look again, or null. */
  nextAt: number | null;
}

const fullBatch = 100;
const unsettled = "('PENDING', 'SENDING')";

const iso = (ms: number) => new Date(ms).toISOString();
const marks = (n: number) => Array.from({ length: n }, () => "?").join(", ");

/** The wait after n earlier failures: 2 s doubling to 5 minutes, less up to a fifth. */
export function retryDelay(n: number, random: () => number = Math.random): number {
  const base = Math.min(2000 * 2 ** Math.max(0, n), 300_000);
  return Math.round(base * (1 - 0.2 * random()));
}

type OutboxRow = Omit<PushEvent, "approved_by_member_id" | "payload"> & {
  approved_by_member_id: string | null;
  payload: string;
  retry_count: number;
  next_attempt_at: string | null;
};

function wireEvent(row: OutboxRow): PushEvent {
  return {
    event_id: row.event_id,
    device_seq: row.device_seq,
    event_type: row.event_type,
    schema_version: row.schema_version,
    entity_type: row.entity_type,
    entity_id: row.entity_id,
    actor_member_id: row.actor_member_id,
    ...(row.approved_by_member_id ? { approved_by_member_id: row.approved_by_member_id } : {}),
    branch_id: row.branch_id,
    occurred_at: row.occurred_at,
    payload: JSON.parse(row.payload),
  };
}

/** The due events in device order; an event that waits holds back every later one. */
export async function readPushBatch(db: Db, limit = fullBatch, now: number = Date.now()): Promise<DueEvent[]> {
  const rows = await db.query<OutboxRow & Record<string, unknown>>(
    "SELECT event_id, device_seq, event_type, schema_version, entity_type, entity_id, actor_member_id, " +
      "approved_by_member_id, branch_id, occurred_at, payload, retry_count, next_attempt_at " +
      `FROM sync_outbox WHERE status IN ${unsettled} ORDER BY device_seq LIMIT ?`,
    [limit],
  );
  const nowText = iso(now);
  const due: DueEvent[] = [];
  for (const row of rows) {
    if (row.next_attempt_at !== null && row.next_attempt_at > nowText) break;
    due.push({ event: wireEvent(row), retryCount: Number(row.retry_count) });
  }
  return due;
}

/** Rows already SENDING were left by an attempt that got no answer; they go out again as they are. */
export async function markSending(db: Db, eventIds: readonly string[], now: number = Date.now()): Promise<void> {
  if (eventIds.length === 0) return;
  await db.transaction([
    {
      sql: `UPDATE sync_outbox SET status = 'SENDING', last_attempt_at = ? WHERE status = 'PENDING' AND event_id IN (${marks(eventIds.length)})`,
      params: [iso(now), ...eventIds],
    },
  ]);
}

/** When the head of the queue becomes due, if it waits at all. */
async function headWaitsUntil(db: Db, now: number): Promise<number | null> {
  const rows = await db.query<{ next_attempt_at: string | null }>(
    `SELECT next_attempt_at FROM sync_outbox WHERE status IN ${unsettled} ORDER BY device_seq LIMIT 1`,
  );
  const at = rows[0]?.next_attempt_at;
  const ms = at ? Date.parse(at) : NaN;
  return Number.isFinite(ms) && ms > now ? ms : null;
}

interface Renames {
  primary: readonly (readonly [string, string])[];
  keyed: readonly (readonly [string, string])[];
  plain: readonly (readonly [string, string])[];
}

// Where each kind of id the server may replace is held.
const renamed: Record<string, Renames> = {
  PRODUCT: {
    primary: [["products", "id"]],
    keyed: [
      ["product_units", "product_id"],
      ["product_barcodes", "product_id"],
    ],
    plain: [
      ["store_products", "product_id"],
      ["sales_order_items", "product_id"],
    ],
  },
  STORE_PRODUCT: {
    primary: [["store_products", "id"]],
    keyed: [
      ["store_product_units", "store_product_id"],
      ["store_product_barcodes", "store_product_id"],
      ["store_product_group_prices", "store_product_id"],
      ["stock_balances", "store_product_id"],
      ["sync_pending_stock", "store_product_id"],
    ],
    plain: [
      ["sales_order_items", "store_product_id"],
      ["purchase_receipt_items", "store_product_id"],
    ],
  },
  PRODUCT_UNIT: {
    primary: [
      ["product_units", "id"],
      ["store_product_units", "id"],
    ],
    keyed: [
      ["product_barcodes", "product_unit_id"],
      ["store_product_barcodes", "product_unit_id"],
      ["store_product_group_prices", "product_unit_id"],
    ],
    plain: [
      ["sales_order_items", "product_unit_id"],
      ["purchase_receipt_items", "product_unit_id"],
    ],
  },
  CUSTOMER: {
    primary: [["customers", "id"]],
    keyed: [],
    plain: [
      ["sales_orders", "customer_id"],
      ["customer_pending_debt", "customer_id"],
      ["customer_debt_ledger", "customer_id"],
      ["customer_pending_points", "customer_id"],
      ["customer_points_ledger", "customer_id"],
    ],
  },
};

/** Moves every local use of an id to the server's id; where both exist, the server's rows win. */
export function renameStatements(mapping: IdMapping): Statement[] {
  const where = renamed[mapping.entity_type];
  if (!where || mapping.local_id === mapping.server_id) return [];
  const ids = [mapping.server_id, mapping.local_id];
  return [
    ...where.plain.map(([table, column]) => ({
      sql: `UPDATE ${table} SET ${column} = ? WHERE ${column} = ?`,
      params: ids,
    })),
    ...[...where.keyed, ...where.primary].flatMap(([table, column]) => [
      { sql: `UPDATE OR IGNORE ${table} SET ${column} = ? WHERE ${column} = ?`, params: ids },
      { sql: `DELETE FROM ${table} WHERE ${column} = ?`, params: [mapping.local_id] },
    ]),
  ];
}

const outboxStatus: Record<string, keyof AppliedCounts> = {
  APPLIED: "acknowledged",
  NEEDS_REVIEW: "needsReview",
  REJECTED: "failed",
};
const rowStatus: Record<keyof AppliedCounts, string> = {
  acknowledged: "ACKNOWLEDGED",
  needsReview: "NEEDS_REVIEW",
  failed: "FAILED",
};

const list = <T>(value: T[] | null | undefined): T[] => (Array.isArray(value) ? value : []);

/** A shift the server already had open for this till ends here too, unless it is the one this event opened. */
function closeDuplicateShifts(result: PushResult, now: number): Statement[] {
  return list(result.warnings)
    .filter((w) => w?.code === "CASH_SESSION_ALREADY_OPEN" && typeof w.entity_id === "string")
    .map((w) => ({
      sql:
        "UPDATE cash_sessions SET status = 'CLOSED', closed_at = COALESCE(closed_at, ?) WHERE id = ? AND status = 'OPEN' " +
        "AND id IS NOT (SELECT entity_id FROM sync_outbox WHERE event_id = ?)",
      params: [iso(now), w.entity_id as string, String(result.event_id)],
    }));
}

/**
 * Applies every result of a reply and returns the counts by status. The whole
 * reply commits at once, since every commit waits for the disk; when that
 * fails, each result gets its own transaction, so one bad result cannot hold
 * back the ones before it.
 */
export async function applyPushResults(db: Db, reply: PushReply, now: number = Date.now()): Promise<AppliedResults> {
  const counts: AppliedResults = { acknowledged: 0, needsReview: 0, failed: 0, settled: [] };
  const perResult: Statement[][] = [];
  for (const result of list(reply.results)) {
    const kind = outboxStatus[String(result?.status)];
    if (!kind) {
      log.warn("push: unknown result status", { status: result?.status });
      continue;
    }
    const changes = await changeStatements(db, list(result.changes));
    if (changes.skippedUnknown.length > 0) {
      log.warn("push: records of tables this app does not know were skipped", { tables: changes.skippedUnknown });
    }
    const mappings = list(result.mappings);
    const serverSequence = typeof result.server_sequence === "number" ? result.server_sequence : null;
    const lastError = kind === "failed" ? (result.error_code ?? "REJECTED") : null;
    perResult.push([
      {
        sql:
          "UPDATE sync_outbox SET status = ?, server_sequence = ?, result = ?, last_error = ?, next_attempt_at = NULL " +
          "WHERE event_id = ? AND status IN ('PENDING', 'SENDING', 'FAILED')",
        params: [rowStatus[kind], serverSequence, JSON.stringify(result), lastError, String(result.event_id)],
      },
      ...mappings.map((m) => ({
        sql: "INSERT INTO sync_id_mappings (entity_type, local_id, server_id) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
        params: [m.entity_type, m.local_id, m.server_id],
      })),
      ...mappings.flatMap(renameStatements),
      ...changes.statements,
      ...closeDuplicateShifts(result, now),
    ]);
    counts[kind] += 1;
    counts.settled.push(String(result.event_id));
  }
  const stopped = reply.stopped;
  const hold: Statement[] = stopped
    ? [
        {
          sql:
            "UPDATE sync_outbox SET next_attempt_at = ?, retry_count = retry_count + 1 " +
            `WHERE status IN ${unsettled} AND device_seq >= ?`,
          params: [iso(now + Number(stopped.retry_after_ms)), Number(stopped.device_seq)],
        },
      ]
    : [];
  if (perResult.length === 0 && hold.length === 0) return counts;
  try {
    await db.transaction([...perResult.flat(), ...hold]);
  } catch {
    for (const statements of perResult) await db.transaction(statements);
    if (hold.length > 0) await db.transaction(hold);
  }
  return counts;
}

export interface PushApi {
  readonly deviceState: DeviceState;
  post<T = unknown>(path: string, body: unknown): Promise<T>;
}

export interface PushLoopDeps {
  db: Db;
  api: PushApi;
  isOnline: () => boolean;
  onCycle?: (report: PushReport) => void;
  now?: () => number;
  random?: () => number;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

export interface PushLoop {
  trigger(): void;
  run(): Promise<PushReport>;
  force(): Promise<PushReport>;
  start(): void;
  stop(): void;
}

const longestWaitMs = 30_000;
const timerSlackMs = 50;
const isRefusal = (e: ApiError) => e.httpStatus === 400 || e.httpStatus === 422;

export function pushLoop(deps: PushLoopDeps): PushLoop {
  const { db, api } = deps;
  const now = deps.now ?? Date.now;
  const random = deps.random ?? Math.random;
  const setTimer = deps.setTimer ?? ((run: () => void, ms: number) => setTimeout(run, ms));
  const clearTimer = deps.clearTimer ?? ((timer: unknown) => clearTimeout(timer as ReturnType<typeof setTimeout>));

  let batchSize = fullBatch;
  let inFlight: Promise<PushReport> | null = null;
  let again = false;
  let stopped = false;
  let timer: unknown = null;
  let stopListening: (() => void) | null = null;
  // Cycles that threw in a row, and the time before which none is tried again.
  let crashes = 0;
  let crashedUntil = 0;

  const post = (events: PushEvent[]) => api.post<PushReply>("/sync/push", { events });

  async function retryBatch(batch: readonly DueEvent[], leastWaitMs: number | null): Promise<number> {
    const n = Math.max(0, ...batch.map((d) => d.retryCount));
    const at = now() + Math.max(leastWaitMs ?? 0, retryDelay(n, random));
    const ids = batch.map((d) => d.event.event_id);
    await db.transaction([
      {
        sql:
          "UPDATE sync_outbox SET retry_count = retry_count + 1, next_attempt_at = ? " +
          `WHERE status IN ${unsettled} AND event_id IN (${marks(ids.length)})`,
        params: [iso(at), ...ids] as SqlValue[],
      },
    ]);
    return at;
  }

  async function park(eventId: string, errorKey: string): Promise<void> {
    await db.transaction([
      {
        sql:
          "UPDATE sync_outbox SET status = 'FAILED', last_error = ?, next_attempt_at = NULL " +
          `WHERE event_id = ? AND status IN ${unsettled}`,
        params: [errorKey, eventId],
      },
    ]);
    log.error("an event was refused by the server as a whole and was parked", { errorKey });
  }

  /** Adds the counts; returns how many of the sent events got a result. */
  function add(report: PushReport, applied: AppliedResults, sent: readonly DueEvent[]): number {
    report.acknowledged += applied.acknowledged;
    report.needsReview += applied.needsReview;
    report.failed += applied.failed;
    const ids = new Set(applied.settled);
    return sent.filter((d) => ids.has(d.event.event_id)).length;
  }

  /** Sends a refused batch one event at a time, parking the ones refused alone; false when the cycle must end. */
  async function oneByOne(batch: readonly DueEvent[], report: PushReport): Promise<boolean> {
    for (const due of batch) {
      let reply: PushReply;
      try {
        reply = await post([due.event]);
      } catch (error) {
        if (error instanceof ApiError && isRefusal(error)) {
          await park(due.event.event_id, error.errorKey);
          continue;
        }
        throw error;
      }
      const applied = add(report, await applyPushResults(db, reply, now()), [due]);
      if (reply?.stopped) {
        report.outcome = "stopped";
        report.nextAt = now() + Number(reply.stopped.retry_after_ms);
        return false;
      }
      if (applied === 0) {
        // Sent again at once it would only be refused with the whole batch again.
        report.nextAt = await retryBatch([due], null);
        report.outcome = "backoff";
        return false;
      }
    }
    return true;
  }

  async function cycle(): Promise<PushReport> {
    const report: PushReport = { outcome: "idle", sent: 0, acknowledged: 0, needsReview: 0, failed: 0, nextAt: null };
    if (api.deviceState !== "ok") return { ...report, outcome: "blocked" };
    if (!deps.isOnline()) return { ...report, outcome: "offline", nextAt: await headWaitsUntil(db, now()) };
    for (;;) {
      const batch = await readPushBatch(db, batchSize, now());
      if (batch.length === 0) {
        report.nextAt = await headWaitsUntil(db, now());
        if (report.outcome === "idle" && report.sent > 0) report.outcome = "done";
        if (batchSize < fullBatch) batchSize = Math.min(fullBatch, batchSize * 2);
        return report;
      }
      const events = batch.map((d) => d.event);
      await markSending(
        db,
        events.map((e) => e.event_id),
        now(),
      );
      report.sent += batch.length;
      let reply: PushReply;
      try {
        reply = await post(events);
      } catch (error) {
        if (error instanceof ApiError && error.errorKey === "sync.device-revoked")
          return { ...report, outcome: "blocked" };
        if (error instanceof ApiError && error.httpStatus === 413 && batch.length > 1) {
          batchSize = Math.max(1, Math.floor(batch.length / 2));
          log.info("push: the server found the batch too large, sending smaller ones", { limit: batchSize });
          continue;
        }
        if (error instanceof ApiError && isRefusal(error)) {
          // A lone event was already refused alone.
          if (batch.length === 1) await park(batch[0]!.event.event_id, error.errorKey);
          else if (!(await oneByOne(batch, report))) return report;
          continue;
        }
        if (error instanceof ApiError && error.local) return { ...report, outcome: "blocked" };
        if (!(error instanceof ApiError) && !(error instanceof NetworkError)) throw error;
        const leastWait = error instanceof ApiError && error.retryAfterSec !== null ? error.retryAfterSec * 1000 : null;
        report.nextAt = await retryBatch(batch, leastWait);
        log.warn("push failed, will try again", {
          error: error instanceof ApiError ? error.errorKey : error.reason,
          nextAt: iso(report.nextAt),
        });
        return { ...report, outcome: "backoff" };
      }
      // Only answers for this batch count: answers for other events would send it again forever.
      const applied = add(report, await applyPushResults(db, reply, now()), batch);
      if (reply?.stopped) {
        return { ...report, outcome: "stopped", nextAt: now() + Number(reply.stopped.retry_after_ms) };
      }
      if (applied === 0) {
        report.nextAt = await retryBatch(batch, null);
        return { ...report, outcome: "backoff" };
      }
      report.outcome = "done";
    }
  }

  const waiting = (nextAt: number): PushReport => ({
    outcome: "backoff",
    sent: 0,
    acknowledged: 0,
    needsReview: 0,
    failed: 0,
    nextAt,
  });

  async function guardedCycle(): Promise<PushReport> {
    try {
      const report = await cycle();
      crashes = 0;
      return report;
    } catch (error) {
      // A cycle that keeps failing the same way waits longer each time, like any failed send.
      log.error("push cycle failed unexpectedly", { error });
      crashedUntil = now() + retryDelay(crashes, random);
      crashes += 1;
      return waiting(crashedUntil);
    }
  }

  function tell(report: PushReport): void {
    try {
      deps.onCycle?.(report);
    } catch (error) {
      log.error("a push report listener failed", { error });
    }
  }

  function schedule(report: PushReport): void {
    if (stopped) return;
    if (timer !== null) clearTimer(timer);
    const wait =
      report.nextAt === null
        ? longestWaitMs
        : Math.min(Math.max(0, report.nextAt - now()) + timerSlackMs, longestWaitMs);
    timer = setTimer(() => {
      timer = null;
      loop.trigger();
    }, wait);
  }

  async function runPasses(): Promise<PushReport> {
    let report: PushReport;
    do {
      again = false;
      if (now() < crashedUntil) {
        report = waiting(crashedUntil);
        break;
      }
      report = await guardedCycle();
      if (report.outcome !== "idle" && report.outcome !== "offline") tell(report);
    } while (again && !stopped && report.outcome !== "backoff" && report.outcome !== "blocked");
    schedule(report);
    return report;
  }

  const loop: PushLoop = {
    trigger() {
      void loop.run();
    },
    run() {
      if (inFlight) {
        again = true;
        return inFlight;
      }
      inFlight = runPasses().finally(() => (inFlight = null));
      return inFlight;
    },
    async force() {
      crashedUntil = 0;
      await db.transaction([{ sql: `UPDATE sync_outbox SET next_attempt_at = NULL WHERE status IN ${unsettled}` }]);
      return loop.run();
    },
    start() {
      stopped = false;
      stopListening ??= onOutboxWritten(() => loop.trigger());
      loop.trigger();
    },
    stop() {
      stopped = true;
      stopListening?.();
      stopListening = null;
      if (timer !== null) clearTimer(timer);
      timer = null;
    },
  };
  return loop;
}
