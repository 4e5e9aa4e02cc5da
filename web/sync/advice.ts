import type { PullStuck } from "./pullStuck";
import type { OutboxStats } from "./review";

export type AdviceTone = "good" | "warning" | "bad";

export interface AdviceLine {
  key:
    | "restoring"
    | "failed"
    | "pullStuck"
    | "pushHeld"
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

/**
 * What the till holds back from the server's side: records it could not write, a change it cannot take,
 * and events the server has whose answers it cannot take.
 */
export interface HeldBack {
  setAside: number;
  /** Records the set-aside list let go to keep the newest. */
  setAsideDropped?: number;
  pullStuck: PullStuck | null;
  pushHeld?: number;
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
  // Held events are on the server: sending them again is not what they wait for.
  const pushHeld = held.pushHeld ?? 0;
  if (pushHeld > 0) lines.push({ key: "pushHeld", tone: "warning", count: pushHeld });
  const sending = counts.SENDING - pushHeld;
  const unsent = counts.PENDING + sending;
  if (!online) lines.push({ key: "offline", tone: "warning" });
  if (unsent > 0) {
    lines.push({ key: unsent >= manyFrom ? "pendingMany" : "pending", tone: "warning", count: unsent });
    const oldest = stats.oldestUnsentAt === null ? NaN : Date.parse(stats.oldestUnsentAt);
    if (now - oldest > oldAfterMs) lines.push({ key: "pendingOld", tone: "warning", since: stats.oldestUnsentAt! });
  }
  if (sending > 0 && counts.PENDING === 0) lines.push({ key: "sending", tone: "good", count: sending });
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
