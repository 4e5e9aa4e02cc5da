// The records set aside as the sync page lists them: a record that the push answer and then the
// pull both brought is one line, and every line is numbered by the record's own sequence.
import type { Db } from "../data";
import { readSetAsideRecords, type SetAsideRecord } from "./setAside";

export interface SetAsideLine {
  table: string;
  /** The record's own sequence; null when it cannot be told. */
  seq: number | null;
  error: string;
  /** When it was last set aside. */
  at: string;
}

const seqOf = (value: unknown): number | null => {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return Number.isFinite(n) ? n : null;
};

const eventTable = (event: unknown, table: unknown) => `${String(event)}\u0000${String(table)}`;

/** The sequences of the records of each table in each of the given pulled events, in the event's order. */
async function pulledSeqs(db: Db, events: readonly number[]): Promise<Map<string, (number | null)[]>> {
  const found = new Map<string, (number | null)[]>();
  if (events.length === 0) return found;
  const rows = await db.query<{ e: number; t: unknown; s: unknown }>(
    "SELECT i.server_sequence AS e, json_extract(c.value, '$.table') AS t, json_extract(c.value, '$.seq') AS s " +
      `FROM sync_inbox i, json_each(i.changes) c WHERE i.server_sequence IN (${events.map(() => "?").join(", ")}) ` +
      "AND c.type = 'object' ORDER BY i.server_sequence, c.key",
    [...events],
  );
  for (const row of rows) {
    const key = eventTable(row.e, row.t);
    found.set(key, [...(found.get(key) ?? []), seqOf(row.s)]);
  }
  return found;
}

/**
 * An entry holds its record's own sequence, but an older pull entry only the event's: its record's is read
 * back from the pulled event. Where the event holds records of the table with several sequences, its
 * entries match them in order when there is one entry for each; otherwise which record an entry stands for
 * is not known.
 */
async function recordSeqs(db: Db, records: readonly SetAsideRecord[]): Promise<(number | null)[]> {
  const ownSeq = (r: SetAsideRecord) => typeof r.seq === "number" && Number.isFinite(r.seq);
  const events = [
    ...new Set(
      records.flatMap((r) =>
        r.source === "pull" && !ownSeq(r) && r.serverSequence !== null ? [r.serverSequence] : [],
      ),
    ),
  ];
  const pulled = await pulledSeqs(db, events);
  const entries = new Map<string, number>();
  for (const r of records) {
    if (r.source === "pull" && !ownSeq(r))
      entries.set(eventTable(r.serverSequence, r.table), (entries.get(eventTable(r.serverSequence, r.table)) ?? 0) + 1);
  }
  const taken = new Map<string, number>();
  return records.map((r) => {
    if (ownSeq(r)) return r.seq!;
    if (r.source !== "pull") return seqOf(r.serverSequence);
    const key = eventTable(r.serverSequence, r.table);
    const seqs = pulled.get(key) ?? [];
    if (new Set(seqs).size === 1) return seqs[0]!;
    const nth = taken.get(key) ?? 0;
    taken.set(key, nth + 1);
    return seqs.length === entries.get(key) ? seqs[nth]! : null;
  });
}

/** The records set aside, newest first, each record once. */
export async function listSetAside(db: Db): Promise<SetAsideLine[]> {
  const records = await readSetAsideRecords(db);
  const seqs = await recordSeqs(db, records);
  // By table and sequence; the pull's entries tell what the till finally did with the record.
  const groups = new Map<string, { pulled: boolean; errors: Map<string, SetAsideLine> }>();
  records.forEach((r, i) => {
    const seq = seqs[i]!;
    const key = `${r.table}\u0000${seq ?? ""}`;
    const pulled = r.source === "pull";
    let group = groups.get(key);
    if (!group || (pulled && !group.pulled)) {
      group = { pulled, errors: new Map() };
      groups.set(key, group);
    } else if (!pulled && group.pulled) return;
    const line = group.errors.get(r.error);
    if (!line || line.at < r.at) group.errors.set(r.error, { table: r.table, seq, error: r.error, at: r.at });
  });
  return [...groups.values()]
    .flatMap((g) => [...g.errors.values()])
    .sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0));
}
