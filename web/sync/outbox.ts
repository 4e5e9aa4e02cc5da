// The outbox: events written beside the records they change, and the queue the push loop
// sends, in device order, with the server's results applied to it.
import type { Db, SqlValue, Statement } from "../data";
import { errorText, log } from "../shell";
import { newId } from "./ids";
import { asRecord, closingStatements, readAhead, recordStatements, type ChangeRecord, type ReadAhead } from "./changes";
import { isDataFailure, leaveOutFailing, setAsideStatements, tryOut, type RecordPart } from "./setAside";

export interface StockDelta {
  branchId: string;
  storeProductId: string;
  /** Signed thousandths of the base unit. */
  quantityDeltaMilli: number;
}

export interface OutboxEventInput {
  eventId?: string;
  eventType: string;
  schemaVersion?: number;
  entityType: string;
  entityId: string;
  actorMemberId: string;
  approvedByMemberId?: string | null;
  branchId: string;
  occurredAt: string;
  payload: unknown;
  stock?: readonly StockDelta[];
}

export interface OutboxEvent {
  eventId: string;
  statements: Statement[];
}

/** Sums deltas per branch and product, in first-seen order, and drops the ones that cancel out. */
export function mergeStockDeltas(deltas: readonly StockDelta[]): StockDelta[] {
  const merged = new Map<string, StockDelta>();
  for (const d of deltas) {
    if (!Number.isSafeInteger(d.quantityDeltaMilli)) throw new Error("stock deltas are integer milli");
    const key = JSON.stringify([d.branchId, d.storeProductId]);
    const seen = merged.get(key);
    if (seen) seen.quantityDeltaMilli += d.quantityDeltaMilli;
    else
      merged.set(key, {
        branchId: d.branchId,
        storeProductId: d.storeProductId,
        quantityDeltaMilli: d.quantityDeltaMilli,
      });
  }
  return [...merged.values()].filter((d) => d.quantityDeltaMilli !== 0);
}

// The server reads an absent field and a null one differently: optional fields are left out.
function payloadText(payload: unknown): string {
  return JSON.stringify(payload, function (this: unknown, _key, value: unknown) {
    return value === null && !Array.isArray(this) ? undefined : value;
  });
}

/**
 * The statements that write one event inside the writer's own transaction:
 * the outbox row numbered from `next_device_seq`, its pending stock rows and
 * the step of the sequence, so that all commit or roll back with the writer's rows.
 */
export function buildOutboxEvent(input: OutboxEventInput): OutboxEvent {
  if (input.payload === undefined || input.payload === null) throw new Error("an event needs a payload");
  const stock = mergeStockDeltas(input.stock ?? []);
  const eventId = input.eventId ?? newId();
  const columns = [
    "event_id",
    "device_seq",
    "event_type",
    "schema_version",
    "entity_type",
    "entity_id",
    "actor_member_id",
    "branch_id",
    "occurred_at",
    "payload",
  ];
  const values = ["?", "(SELECT CAST(value AS INTEGER) FROM sync_state WHERE key = 'next_device_seq')"];
  const params: SqlValue[] = [
    eventId,
    input.eventType,
    input.schemaVersion ?? 1,
    input.entityType,
    input.entityId,
    input.actorMemberId,
    input.branchId,
    input.occurredAt,
    payloadText(input.payload),
  ];
  values.push(...params.slice(1).map(() => "?"));
  if (input.approvedByMemberId) {
    columns.push("approved_by_member_id");
    values.push("?");
    params.push(input.approvedByMemberId);
  }
  const statements: Statement[] = [
    { sql: `INSERT INTO sync_outbox (${columns.join(", ")}) VALUES (${values.join(", ")})`, params },
    ...stock.map((d) => ({
      sql: "INSERT INTO sync_pending_stock (event_id, branch_id, store_product_id, quantity_delta_milli) VALUES (?, ?, ?, ?)",
      params: [eventId, d.branchId, d.storeProductId, d.quantityDeltaMilli],
    })),
    {
      sql: "UPDATE sync_state SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT) WHERE key = 'next_device_seq'",
    },
  ];
  return { eventId, statements };
}

const outboxListeners = new Set<() => void>();

/** Called by every writer after its event committed; wakes whoever sends the outbox. */
export function notifyOutboxWritten(): void {
  for (const listener of [...outboxListeners]) {
    try {
      listener();
    } catch (error) {
      // The event is already committed; a failing listener must not look like a failed write.
      log.error("an outbox listener failed", { error: errorText(error) });
    }
  }
}

/** Subscribes to `notifyOutboxWritten`; returns the function that ends it. */
export function onOutboxWritten(listener: () => void): () => void {
  outboxListeners.add(listener);
  return () => outboxListeners.delete(listener);
}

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
  /** Held before: the server has it, and its answer was too large for this machine. */
  held: boolean;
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

/** How many events one push request carries at most. */
export const fullBatch = 100;
const unsettled = "('PENDING', 'SENDING')";

const iso = (ms: number) => new Date(ms).toISOString();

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

/**
 * Kept in `last_error` of an event the server has, but whose answer is larger than the host takes
 * in one reply: it stays SENDING, no longer holds back the events after it, and goes out alone.
 */
export const answerTooLarge = "HTTP_TOO_LARGE";
// The head of the queue in device order straight from its partial index, not a sort of every unsent
// row; held events that wait are passed over, since they hold back nothing.
const sendableHead =
  `FROM sync_outbox INDEXED BY sync_outbox_unsettled_idx WHERE status IN ${unsettled} ` +
  "AND NOT (last_error IS ? AND COALESCE(next_attempt_at, '') > ?) ORDER BY device_seq";

/**
 * The due events in device order; an event that waits holds back every later one. A held event
 * that is due again goes alone.
 */
export async function readPushBatch(db: Db, limit = fullBatch, now: number = Date.now()): Promise<DueEvent[]> {
  const nowText = iso(now);
  const rows = await db.query<OutboxRow & { last_error: string | null } & Record<string, unknown>>(
    "SELECT event_id, device_seq, event_type, schema_version, entity_type, entity_id, actor_member_id, " +
      "approved_by_member_id, branch_id, occurred_at, payload, retry_count, next_attempt_at, last_error " +
      `${sendableHead} LIMIT ?`,
    [answerTooLarge, nowText, limit],
  );
  const due: DueEvent[] = [];
  for (const row of rows) {
    if (row.next_attempt_at !== null && row.next_attempt_at > nowText) break;
    const held = row.last_error === answerTooLarge;
    if (held && due.length > 0) break;
    due.push({ event: wireEvent(row), retryCount: Number(row.retry_count), held });
    if (held) break;
  }
  return due;
}

// One statement per event finds each row by its key; with a long list of ids in one statement the
// planner walks the status index instead, every unsettled row, on every batch.
const eachEvent = (eventIds: readonly string[], sql: string, lead: readonly SqlValue[]): Statement[] =>
  eventIds.map((id) => ({ sql, params: [...lead, id] }));

/** Rows already SENDING were left by an attempt that got no answer; they go out again as they are. */
export async function markSending(db: Db, eventIds: readonly string[], now: number = Date.now()): Promise<void> {
  if (eventIds.length === 0) return;
  await db.transaction(
    eachEvent(
      eventIds,
      "UPDATE sync_outbox SET status = 'SENDING', last_attempt_at = ? WHERE status = 'PENDING' AND event_id = ?",
      [iso(now)],
    ),
  );
}

/** When the head of the queue, or a held event, becomes due, if one waits at all. */
export async function headWaitsUntil(db: Db, now: number): Promise<number | null> {
  const [head, held] = await Promise.all([
    db.query<{ at: string | null }>(`SELECT next_attempt_at AS at ${sendableHead} LIMIT 1`, [answerTooLarge, iso(now)]),
    db.query<{ at: string | null }>(
      `SELECT MIN(next_attempt_at) AS at FROM sync_outbox WHERE status IN ${unsettled} AND last_error IS ?`,
      [answerTooLarge],
    ),
  ]);
  const times = [head[0]?.at, held[0]?.at]
    .map((at) => (at ? Date.parse(at) : NaN))
    .filter((ms) => Number.isFinite(ms) && ms > now);
  return times.length > 0 ? Math.min(...times) : null;
}

/** How many events the server has whose answer this machine cannot take. */
export async function countHeldEvents(db: Db): Promise<number> {
  const rows = await db.query<{ n: number }>(
    `SELECT COUNT(*) AS n FROM sync_outbox WHERE status IN ${unsettled} AND last_error IS ?`,
    [answerTooLarge],
  );
  return Number(rows[0]?.n ?? 0);
}

interface Renames {
  primary: readonly (readonly [string, string])[];
  keyed: readonly (readonly [string, string])[];
  plain: readonly (readonly [string, string])[];
}

// Where each kind of id the server may replace is held. A Map, so that no entity type of an
// answer can reach a property every object has.
const renamed: ReadonlyMap<string, Renames> = new Map(
  Object.entries({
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
  } satisfies Record<string, Renames>),
);

/** Moves every local use of an id to the server's id; where both exist, the server's rows win. */
export function renameStatements(mapping: IdMapping): Statement[] {
  const where = renamed.get(String(mapping.entity_type));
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

const outboxStatus: ReadonlyMap<string, keyof AppliedCounts> = new Map([
  ["APPLIED", "acknowledged"],
  ["NEEDS_REVIEW", "needsReview"],
  ["REJECTED", "failed"],
] as const);
const rowStatus: Record<keyof AppliedCounts, string> = {
  acknowledged: "ACKNOWLEDGED",
  needsReview: "NEEDS_REVIEW",
  failed: "FAILED",
};

const list = <T>(value: T[] | null | undefined): T[] => (Array.isArray(value) ? value : []);

// An id or code as a text column keeps it; anything else the server sends there cannot be stored.
const storedText = (v: unknown): string | null =>
  typeof v === "string" && v !== "" ? v : typeof v === "number" && Number.isFinite(v) ? String(v) : null;

/** The mappings the till can record; one it cannot is left out, and the event still settles. */
function storableMappings(result: PushResult): IdMapping[] {
  return list(result.mappings).flatMap((m: unknown) => {
    const r = (typeof m === "object" && m !== null ? m : {}) as Record<string, unknown>;
    const [entity_type, local_id, server_id] = [r.entity_type, r.local_id, r.server_id].map(storedText);
    if (entity_type !== null && local_id !== null && server_id !== null) return [{ entity_type, local_id, server_id }];
    log.warn("push: an id mapping the till cannot store was left out", {
      eventId: String(result.event_id),
      mapping: JSON.stringify(m)?.slice(0, 300) ?? String(m),
    });
    return [];
  });
}

/** A refusal's code as the till can store it; one it cannot is left out with a warning. */
export function storableErrorCode(
  answer: { event_id: unknown; error_code?: unknown },
  loop: "push" | "pull",
): string | null {
  const code: unknown = answer.error_code;
  if (code === null || code === undefined || code === "") return null;
  const text = storedText(code);
  if (text === null) {
    log.warn(`${loop}: an error code the till cannot store was left out`, {
      eventId: String(answer.event_id),
      errorCode: JSON.stringify(code)?.slice(0, 300) ?? String(code),
    });
  }
  return text;
}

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

/** A result as applied: what settles its event, and what its warnings close. */
interface Settling {
  result: PushResult;
  head: Statement[];
  shifts: Statement[];
}

/** The set-aside entry of a push result's change record that could not be written. */
function setAsideEntry({ record, error }: { record: ChangeRecord; error: string }): Statement[] {
  return setAsideStatements({ table: record.table, seq: record.seq, error, source: "push", record });
}

function logSetAside(records: readonly { record: ChangeRecord; error: string }[]): void {
  for (const { record, error } of records) {
    log.warn("push: a change record could not be written and was set aside", { table: record.table, error });
  }
}

/** A result's parts built on `ahead`: its records may be left out, the rest may not. */
async function resultParts(
  db: Db,
  s: Settling,
  ahead: ReadAhead,
  leftOut?: ReadonlySet<number>,
  isolated?: ReadonlySet<number>,
): Promise<{ parts: RecordPart[]; skippedUnknown: string[] }> {
  const built = await recordStatements(db, list(s.result.changes), ahead, { leftOut, isolated });
  return {
    parts: [
      { statements: s.head },
      ...built.records.map((record) => ({ statements: record.statements, record })),
      { statements: s.shifts },
    ],
    skippedUnknown: built.skippedUnknown,
  };
}

/**
 * Commits one result on what the results before it committed; a change record that fails on its own data
 * is set aside for staff and the result goes in without it, so the event settles by its status however
 * often the server answers so.
 */
async function applyResult(db: Db, s: Settling): Promise<void> {
  const changes = list(s.result.changes).map(asRecord);
  const build = async (leftOut: ReadonlySet<number>, isolated?: ReadonlySet<number>) => {
    const ahead = await readAhead(db, changes);
    const { parts } = await resultParts(db, s, ahead, leftOut, isolated);
    return [...parts, { statements: closingStatements(ahead) }];
  };
  const first = await build(new Set());
  if (first.every((p) => !p.record?.error)) {
    try {
      await db.transaction(first.flatMap((p) => p.statements));
      return;
    } catch (error) {
      if (!isDataFailure(error)) throw error;
    }
  }
  const { parts, leftOut } = await leaveOutFailing(first, build, (trial) => tryOut(db, trial));
  const aside = [...leftOut]
    .sort(([a], [b]) => a - b)
    .map(([, { part, error }]) => ({ record: part.record!.record, error }));
  await db.transaction([...parts.flatMap((p) => p.statements), ...aside.flatMap(setAsideEntry)]);
  logSetAside(aside);
}

/**
 * Applies every result of a reply and returns the counts by status. The whole
 * reply commits at once, since every commit waits for the disk; when that
 * fails, each result gets its own transaction, so one bad result cannot hold
 * back the ones before it. The results share one read of the stored rows, so
 * a later result builds on what an earlier one wrote.
 */
export async function applyPushResults(db: Db, reply: PushReply, now: number = Date.now()): Promise<AppliedResults> {
  const counts: AppliedResults = { acknowledged: 0, needsReview: 0, failed: 0, settled: [] };
  const settling: Settling[] = [];
  const known = list(reply.results).flatMap((result) => {
    const kind = outboxStatus.get(String(result?.status));
    if (kind) return [{ result, kind }];
    log.warn("push: unknown result status", { status: result?.status });
    return [];
  });
  const ahead = await readAhead(
    db,
    known.flatMap(({ result }) => list(result.changes).map(asRecord)),
  );
  const together: Statement[] = [];
  const closing: Statement[] = [];
  let whole = true;
  for (const { result, kind } of known) {
    const mappings = storableMappings(result);
    const serverSequence = typeof result.server_sequence === "number" ? result.server_sequence : null;
    const lastError = kind === "failed" ? (storableErrorCode(result, "push") ?? "REJECTED") : null;
    const s: Settling = {
      result,
      head: [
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
      ],
      shifts: closeDuplicateShifts(result, now),
    };
    const { parts, skippedUnknown } = await resultParts(db, s, ahead);
    if (skippedUnknown.length > 0) {
      log.warn("push: records of tables this app does not know were skipped", { tables: skippedUnknown });
    }
    // A record that cannot be built may have shaped the later ones before it failed: each result is built again.
    if (parts.some((p) => p.record?.error)) whole = false;
    together.push(...parts.flatMap((p) => p.statements));
    closing.push(...closingStatements(ahead));
    settling.push(s);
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
  if (settling.length === 0 && hold.length === 0) return counts;
  if (whole) {
    try {
      await db.transaction([...together, ...closing, ...hold]);
      return counts;
    } catch {
      // Each result on its own, below.
    }
  }
  for (const s of settling) await applyResult(db, s);
  if (hold.length > 0) await db.transaction(hold);
  return counts;
}

/** Puts the events off until `at`, counting the failed attempt. */
export async function deferEvents(db: Db, eventIds: readonly string[], at: number): Promise<void> {
  if (eventIds.length === 0) return;
  await db.transaction(
    eachEvent(
      eventIds,
      `UPDATE sync_outbox SET retry_count = retry_count + 1, next_attempt_at = ? WHERE status IN ${unsettled} AND event_id = ?`,
      [iso(at)],
    ),
  );
}

/** Takes an event the server refuses out of the queue, keeping the server's key. */
export async function parkEvent(db: Db, eventId: string, errorKey: string): Promise<void> {
  await db.transaction([
    {
      sql:
        "UPDATE sync_outbox SET status = 'FAILED', last_error = ?, next_attempt_at = NULL " +
        `WHERE event_id = ? AND status IN ${unsettled}`,
      params: [errorKey, eventId],
    },
  ]);
}

/**
 * Holds an event whose answer is too large for this machine: the server has it, the later events go
 * on, and it is asked about again alone at `at`.
 */
export async function holdEvent(db: Db, eventId: string, at: number): Promise<void> {
  await db.transaction([
    {
      sql:
        "UPDATE sync_outbox SET last_error = ?, retry_count = retry_count + 1, next_attempt_at = ? " +
        `WHERE event_id = ? AND status IN ${unsettled}`,
      params: [answerTooLarge, iso(at), eventId],
    },
  ]);
}

/**
 * Makes every waiting event due now, but a held one: each look at it costs an answer too large for
 * this machine, and the cash page asks for a sync every 3 s while a shift waits for the server.
 */
export async function clearOutboxWaits(db: Db): Promise<void> {
  await db.transaction([
    {
      sql: `UPDATE sync_outbox SET next_attempt_at = NULL WHERE status IN ${unsettled} AND last_error IS NOT ?`,
      params: [answerTooLarge],
    },
  ]);
}
