import type { PullStuck } from "./pullStuck";
import type { OutboxStats } from "./review";

export type AdviceTone = "good" | "warning" | "bad";

export interface AdviceLine {
  key:
    | "restoring"
    | "failed"
    | "pullStuck"
    | "offline"
    | "pending"
    | "pendingMany"
    | "pendingOld"
    | "sending"
    | "review"
    | "setAside"
    | "setAsideMore"
    | "allGood";
  tone: AdviceTone;
  count?: number;
  /** The oldest unsent entry's time, for `pendingOld`; when the pull stopped, for `pullStuck`. */
  since?: string;
  /** Where the pull stopped, for `pullStuck`. */
  cursor?: string;
}

/** What the till holds back from the server's side: records it could not write, a change it cannot take. */
export interface HeldBack {
  setAside: number;
  /** Records the set-aside list let go to keep the newest. */
  setAsideDropped?: number;
  pullStuck: PullStuck | null;
}

const nothingHeld: HeldBack = { setAside: 0, pullStuck: null };

const oldAfterMs = 1_800_000;
const manyFrom = 100;

/** What the sync page tells the user to do, most urgent first. */
export function adviceLines(
  stats: OutboxStats,
  online: boolean,
  now: number = Date.now(),
  held: HeldBack = nothingHeld,
): AdviceLine[] {
  const { counts } = stats;
  const lines: AdviceLine[] = [];
  if (stats.restoreRecovery.active) {
    lines.push({ key: "restoring", tone: "warning", count: stats.restoreRecovery.remaining });
  }
  if (counts.FAILED > 0) lines.push({ key: "failed", tone: "bad", count: counts.FAILED });
  if (held.pullStuck) {
    lines.push({ key: "pullStuck", tone: "bad", cursor: held.pullStuck.cursor, since: held.pullStuck.since });
  }
  const unsent = counts.PENDING + counts.SENDING;
  if (!online) lines.push({ key: "offline", tone: "warning" });
  if (unsent > 0) {
    lines.push({ key: unsent >= manyFrom ? "pendingMany" : "pending", tone: "warning", count: unsent });
    const oldest = stats.oldestUnsentAt === null ? NaN : Date.parse(stats.oldestUnsentAt);
    if (now - oldest > oldAfterMs) lines.push({ key: "pendingOld", tone: "warning", since: stats.oldestUnsentAt! });
  }
  if (counts.SENDING > 0 && counts.PENDING === 0) lines.push({ key: "sending", tone: "good", count: counts.SENDING });
  if (counts.NEEDS_REVIEW > 0) lines.push({ key: "review", tone: "warning", count: counts.NEEDS_REVIEW });
  if (held.setAside > 0) {
    lines.push({
      key: (held.setAsideDropped ?? 0) > 0 ? "setAsideMore" : "setAside",
      tone: "warning",
      count: held.setAside,
    });
  }
  if (lines.length === 0) lines.push({ key: "allGood", tone: "good" });
  return lines;
}
