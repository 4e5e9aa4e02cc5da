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
