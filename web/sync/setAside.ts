import type { Db, Statement } from "../data";
import { readSyncState, syncKeys } from "./syncState";

/** A server change record the till could not write, kept for staff to see. */
export interface SetAsideRecord {
  table: string;
  /** The server sequence of the event (pull) or of the record (push). */
  serverSequence: number | null;
  error: string;
  source: "pull" | "push";
  at: string;
}

const kept = 50;

/** Appends one record to the list, keeping the newest ones. */
export function setAsideStatement(r: {
  table: string;
  seq?: unknown;
  error: string;
  source: "pull" | "push";
}): Statement {
  const n = Number(r.seq);
  const entry: SetAsideRecord = {
    table: r.table.slice(0, 100),
    serverSequence: Number.isFinite(n) ? n : null,
    error: r.error.slice(0, 300),
    source: r.source,
    at: new Date().toISOString(),
  };
  return {
    sql:
      "INSERT INTO sync_state (key, value) VALUES (?1, json_array(json(?2))) ON CONFLICT (key) DO UPDATE SET value = " +
      `json_insert(CASE WHEN json_array_length(value) >= ${kept} THEN json_remove(value, '$[0]') ELSE value END, '$[#]', json(?2))`,
    params: [syncKeys.skippedChanges, JSON.stringify(entry)],
  };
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

/** A piece of a transaction; only an optional one (a change record) may be left out. */
export interface TrialPart {
  statements: readonly Statement[];
  optional: boolean;
}

/**
 * The optional parts that fail on their own data, by index, with the failure of each: the parts are
 * tried in halves, each after the parts already found sound, so a few bad records in a long list cost a
 * few trials where trying each record in turn costs one trial per record. `trial` runs statements and
 * rolls them back, answering the data failure they meet or null.
 */
export async function findFailingParts(
  parts: readonly TrialPart[],
  trial: (statements: Statement[]) => Promise<string | null>,
): Promise<Map<number, string>> {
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
