// A pull that cannot go past one change of the server: kept where the sync page reads it.
import type { Db, Statement } from "../data";
import { readSyncState, syncKeys } from "./syncState";

/** Why the pull cannot go on: `EVENT_TOO_LARGE`, one change is larger than one answer may be. */
export type PullStuckCode = "EVENT_TOO_LARGE";

export interface PullStuck {
  code: PullStuckCode;
  /** The position after which the change that cannot be taken lies. */
  cursor: string;
  /** When the pull first stopped there. */
  since: string;
}

const codes: ReadonlySet<string> = new Set<PullStuckCode>(["EVENT_TOO_LARGE"]);

export const pullStuckStatement = (stuck: PullStuck): Statement => ({
  sql: "INSERT INTO sync_state (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
  params: [syncKeys.pullStuck, JSON.stringify(stuck)],
});

export const clearPullStuckStatement: Statement = {
  sql: "DELETE FROM sync_state WHERE key = ?",
  params: [syncKeys.pullStuck],
};

export function parsePullStuck(value: string | null): PullStuck | null {
  if (value === null) return null;
  try {
    const v = JSON.parse(value) as Partial<Record<keyof PullStuck, unknown>> | null;
    if (typeof v?.code !== "string" || !codes.has(v.code)) return null;
    if (typeof v.cursor !== "string" || typeof v.since !== "string") return null;
    return { code: v.code as PullStuckCode, cursor: v.cursor, since: v.since };
  } catch {
    return null;
  }
}

export async function readPullStuck(db: Db): Promise<PullStuck | null> {
  return parsePullStuck(await readSyncState(db, syncKeys.pullStuck));
}
