import { DbCommandError, type Db, type Statement } from "../data";
import { unreadableCallCode } from "../shell";
import { ChangeRecordError, seqOf, type ChangeRecord, type RecordStatements } from "./changes";
import { readSyncState, syncKeys } from "./syncState";
import { recordOf } from "./values";

/** A server change record the till could not write, kept for staff to see. */
export interface SetAsideRecord {
  table: string;
  /** The server sequence of the event (pull) or of the record (push). */
  serverSequence: number | null;
  error: string;
  source: "pull" | "push";
  at: string;
  /** The row the record was for (`rowOf`); absent in entries older than it. */
  row?: string;
  /** The record's own sequence, when it has one. */
  seq?: number;
  /** The fields the record carried: a later write of the row at least as new that carries them all mends it. */
  fields?: string[];
}

const kept = 50;

/** The row a record writes, the same for every version of it whatever the order of its key's fields. */
export function rowOf(record: ChangeRecord): string | null {
  const key = recordOf(record.key);
  const names = Object.keys(key).sort();
  if (names.length > 0) return JSON.stringify([record.table, ...names.map((n) => [n, String(key[n])])]);
  const id = recordOf(record.data).id;
  return id === undefined || id === null ? null : JSON.stringify([record.table, ["id", String(id)]]);
}

// The fields a record carries, as a mended version must carry them again.
const fieldsOf = (record: ChangeRecord) =>
  Object.keys(recordOf(record.data))
    .map((f) => f.slice(0, 100))
    .sort()
    .slice(0, 100);

/** Appends one record to the list, keeping the newest ones and counting those it lets go. */
export function setAsideStatements(r: {
  table: string;
  seq?: unknown;
  error: string;
  source: "pull" | "push";
  record?: ChangeRecord;
}): Statement[] {
  const n = Number(r.seq);
  const row = r.record ? rowOf(r.record) : null;
  const own = Number(r.record?.seq ?? NaN);
  const entry: SetAsideRecord = {
    table: r.table.slice(0, 100),
    serverSequence: Number.isFinite(n) ? n : null,
    error: r.error.slice(0, 300),
    source: r.source,
    at: new Date().toISOString(),
    ...(r.record && row !== null ? { row: row.slice(0, 300), fields: fieldsOf(r.record) } : {}),
    ...(r.record && Number.isFinite(own) ? { seq: own } : {}),
  };
  return [
    {
      sql:
        "INSERT INTO sync_state (key, value) SELECT ?1, '1' FROM sync_state " +
        `WHERE key = ?2 AND json_array_length(value) >= ${kept} ` +
        "ON CONFLICT (key) DO UPDATE SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT)",
      params: [syncKeys.skippedChangesDropped, syncKeys.skippedChanges],
    },
    {
      sql:
        "INSERT INTO sync_state (key, value) VALUES (?1, json_array(json(?2))) ON CONFLICT (key) DO UPDATE SET value = " +
        `json_insert(CASE WHEN json_array_length(value) >= ${kept} THEN json_remove(value, '$[0]') ELSE value END, '$[#]', json(?2))`,
      params: [syncKeys.skippedChanges, JSON.stringify(entry)],
    },
  ];
}

/**
 * Drops the entries of rows that records at least as new as theirs, carrying every field they carried,
 * have since written: a record of the row's other fields leaves what was refused as it was. Once no entry
 * is left, neither are the ones the list let go: they are older than every entry it held.
 */
export function mendedStatements(written: readonly RecordStatements[]): Statement[] {
  const rows = written.flatMap((w) => {
    const row = w.error === null ? rowOf(w.record) : null;
    return row === null ? [] : [[row.slice(0, 300), seqOf(w.record), fieldsOf(w.record)]];
  });
  if (rows.length === 0) return [];
  return [
    {
      sql:
        "UPDATE sync_state SET value = (SELECT json_group_array(json(e.value)) FROM json_each(sync_state.value) e " +
        "WHERE NOT EXISTS (SELECT 1 FROM json_each(?2) w WHERE w.value ->> 0 = e.value ->> 'row' " +
        "AND w.value ->> 1 >= coalesce(e.value ->> 'seq', 0) AND NOT EXISTS (SELECT 1 FROM " +
        "json_each(coalesce(e.value -> 'fields', '[]')) f WHERE f.value NOT IN (SELECT value FROM json_each(w.value -> 2))))) " +
        "WHERE key = ?1",
      params: [syncKeys.skippedChanges, JSON.stringify(rows)],
    },
    {
      sql:
        "DELETE FROM sync_state WHERE key IN (?1, ?2) AND NOT EXISTS " +
        "(SELECT 1 FROM sync_state WHERE key = ?1 AND json_array_length(value) > 0)",
      params: [syncKeys.skippedChanges, syncKeys.skippedChangesDropped],
    },
  ];
}

/** The records set aside, oldest first. */
export async function readSetAsideRecords(db: Db): Promise<SetAsideRecord[]> {
  const value = await readSyncState(db, syncKeys.skippedChanges);
  try {
    const list: unknown = JSON.parse(value ?? "[]");
    return Array.isArray(list) ? (list as SetAsideRecord[]) : [];
  } catch {
    return [];
  }
}

/** How many records the list has let go to keep the newest. */
export async function readSetAsideDropped(db: Db): Promise<number> {
  const n = Number(await readSyncState(db, syncKeys.skippedChangesDropped));
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

/** A piece of a transaction; only an optional one (a change record) may be left out. */
export interface TrialPart {
  statements: readonly Statement[];
  optional: boolean;
}

// The engine's texts for a row that breaks the table: a constraint, or a value of the wrong kind or size.
// A busy or locked database, a failing disk or a damaged file is no fault of the record's.
const rowFailure = /constraint failed|datatype mismatch|too big/i;

/** A failure of the records' own data, which sending them again does not cure. */
export function isDataFailure(error: unknown): boolean {
  return (
    error instanceof ChangeRecordError ||
    (error instanceof DbCommandError && error.code === "DB_SQL" && rowFailure.test(error.message)) ||
    // Statements that the host could not read: the records' texts, not the line.
    (error instanceof DbCommandError && error.code === unreadableCallCode)
  );
}

// Runs the statements and rolls them back: the closing insert always fails on its NULL value.
export async function tryOut(db: Db, statements: readonly Statement[]): Promise<string | null> {
  const probe = { sql: "INSERT INTO sync_state (key, value) VALUES ('pull_probe_guard', NULL)" };
  try {
    await db.transaction([...statements, probe]);
  } catch (error) {
    if (error instanceof DbCommandError && error.message.includes("sync_state.value")) return null;
    if (isDataFailure(error)) return error instanceof Error ? error.message : String(error);
    throw error;
  }
  throw new Error("the trial transaction was not rolled back");
}

/** The parts that may not be left out fail on their own: no record is to blame, and none is set aside. */
export class RequiredPartError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "RequiredPartError";
  }
}

/**
 * The optional parts that fail on their own data, by index, with the failure of each: the parts are
 * tried in halves, each after the parts already found sound, so a few bad records in a long list cost a
 * few trials where trying each record in turn costs one trial per record. `trial` runs statements and
 * rolls them back, answering the data failure they meet or null. Throws `RequiredPartError` when the
 * other parts fail without any optional one.
 */
export async function findFailingParts(
  parts: readonly TrialPart[],
  trial: (statements: Statement[]) => Promise<string | null>,
): Promise<Map<number, string>> {
  const required = await trial(parts.flatMap((p) => (p.optional ? [] : p.statements)));
  if (required !== null) throw new RequiredPartError(required);
  const failing = new Map<number, string>();
  const sound: Statement[] = [];
  const accept = (from: number, to: number) => {
    for (let i = from; i < to; i++) if (!failing.has(i)) sound.push(...parts[i]!.statements);
  };
  // `failed` says a trial of this span already failed after the same sound parts.
  async function settle(from: number, to: number, failed: boolean): Promise<void> {
    let optional = 0;
    for (let i = from; i < to; i++) if (parts[i]!.optional) optional += 1;
    // The other parts go in whatever they meet, as they would without a trial.
    if (optional === 0) return accept(from, to);
    if (!failed || to - from === 1) {
      const span = parts.slice(from, to).flatMap((p) => p.statements);
      const error = await trial([...sound, ...span]);
      if (error === null) return accept(from, to);
      if (to - from === 1) {
        failing.set(from, error);
        return;
      }
    }
    const mid = from + Math.floor((to - from) / 2);
    const before = failing.size;
    await settle(from, mid, false);
    // When the first half went in whole, the second is where the whole failed.
    await settle(mid, to, failing.size === before);
  }
  await settle(0, parts.length, false);
  return failing;
}

/** A piece of a transaction built from change records; one that carries a record may be left out. */
export interface RecordPart {
  statements: readonly Statement[];
  record?: RecordStatements;
}

/** A record left out, with the part it was built into and its failure. */
export interface LeftOut<P extends RecordPart> {
  part: P;
  error: string;
}

/**
 * The parts that commit once the records that fail on their own data are left out, and those records by
 * their index. Records are built on what the earlier ones of the same row would write, so a record left out
 * may have shaped the later ones: the parts are built again without it (`rebuild`), and a later record of
 * that row is blamed only when it fails once built without it. The later failing records are built again
 * each as if on its own (`isolated`), after the sound records only: those built into the same statements
 * fail on their own too, and go in the same round.
 */
export async function leaveOutFailing<P extends RecordPart>(
  first: P[],
  rebuild: (leftOut: ReadonlySet<number>, isolated?: ReadonlySet<number>) => Promise<P[]>,
  trial: (statements: Statement[]) => Promise<string | null>,
): Promise<{ parts: P[]; leftOut: Map<number, LeftOut<P>> }> {
  const leftOut = new Map<number, LeftOut<P>>();
  let parts = first;
  for (;;) {
    const found = await findFailingParts(
      parts.map((p) => ({ statements: p.statements, optional: p.record !== undefined && p.record.error === null })),
      trial,
    );
    // Records that cannot even be built are left out untried.
    for (const [i, p] of parts.entries()) if (p.record?.error) found.set(i, p.record.error);
    if (found.size === 0) return { parts, leftOut };
    const blame = (i: number) => leftOut.set(parts[i]!.record!.index, { part: parts[i]!, error: found.get(i)! });
    const rows = new Set<string>();
    const later: number[] = [];
    for (const i of [...found.keys()].sort((a, b) => a - b)) {
      const record = parts[i]!.record!;
      if (record.row !== null && rows.has(record.row)) later.push(i);
      else blame(i);
      if (record.row !== null) rows.add(record.row);
    }
    if (later.length > 0) {
      const alone = await rebuild(new Set(leftOut.keys()), new Set(later.map((i) => parts[i]!.record!.index)));
      const builtAs = (p: RecordPart) => JSON.stringify([p.statements, p.record!.error]);
      const built = new Map(alone.flatMap((p) => (p.record ? [[p.record.index, builtAs(p)]] : [])));
      for (const i of later) if (built.get(parts[i]!.record!.index) === builtAs(parts[i]!)) blame(i);
    }
    parts = await rebuild(new Set(leftOut.keys()));
  }
}
