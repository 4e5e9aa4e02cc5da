// When the server was restored from an older backup it no longer holds some of this till's
// events: send them again, and keep the pull from overwriting newer rows until they are through.
import type { Db } from "../data";
import { log } from "../shell";
import { answerTooLarge, notifyOutboxWritten } from "./outbox";
import { readSyncState, syncKeys, syncStateStatement } from "./syncState";

export interface RestoreInfo {
  epoch: string;
  /** The highest server sequence the restored server still holds. */
  watermark: number | null;
}

export type RestoreDetection = "same" | "adopted" | "recovering";

export interface RestoreRecoveryState {
  active: boolean;
  remaining: number;
}

/** Longest the pull waits for the resend. */
export const recoveryLimitMs = 21_600_000;

export function restoreInfoOf(source: unknown): RestoreInfo | null {
  if (source === null || typeof source !== "object") return null;
  const { server_epoch: epoch, restore_watermark: mark } = source as Record<string, unknown>;
  if (typeof epoch !== "string" || epoch === "") return null;
  const watermark =
    typeof mark === "number" ? mark : typeof mark === "string" && mark.trim() !== "" ? Number(mark) : NaN;
  return { epoch, watermark: Number.isFinite(watermark) ? watermark : null };
}

export async function detectRestore(db: Db, info: RestoreInfo, now: number = Date.now()): Promise<RestoreDetection> {
  const stored = await readSyncState(db, syncKeys.serverEpoch);
  if (stored === info.epoch) return "same";
  if (stored === null) {
    await db.transaction([syncStateStatement(syncKeys.serverEpoch, info.epoch)]);
    return "adopted";
  }
  const mark = info.watermark ?? 0;
  const [resent] = await db.transaction([
    {
      sql:
        "UPDATE sync_outbox SET status = 'PENDING', retry_count = 0, next_attempt_at = NULL, last_error = NULL, " +
        "server_sequence = NULL WHERE status IN ('ACKNOWLEDGED', 'NEEDS_REVIEW') " +
        "AND (server_sequence IS NULL OR server_sequence > ?)",
      params: [mark],
    },
    syncStateStatement(syncKeys.serverEpoch, info.epoch),
    {
      sql:
        "INSERT INTO sync_state (key, value) SELECT ?, CAST(COALESCE(MAX(device_seq), 0) AS TEXT) FROM sync_outbox " +
        "WHERE true ON CONFLICT (key) DO UPDATE SET value = excluded.value",
      params: [syncKeys.restoreRecoveryUpto],
    },
    syncStateStatement(syncKeys.restoreRecoveryAt, new Date(now).toISOString()),
  ]);
  log.warn("the server was restored from a backup: sending this machine's transactions again", {
    resent: resent?.changes ?? 0,
    watermark: mark,
  });
  notifyOutboxWritten();
  return "recovering";
}

// A held event is on the server again; only its answer cannot come, and waiting would not bring it.
async function remainingUpTo(db: Db, upto: string): Promise<number> {
  const rows = await db.query<{ n: number }>(
    "SELECT COUNT(*) AS n FROM sync_outbox WHERE status IN ('PENDING', 'SENDING') AND device_seq <= ? " +
      "AND last_error IS NOT ?",
    [Number(upto), answerTooLarge],
  );
  return Number(rows[0]?.n ?? 0);
}

export async function restoreRecoveryState(db: Db): Promise<RestoreRecoveryState> {
  const upto = await readSyncState(db, syncKeys.restoreRecoveryUpto);
  if (upto === null) return { active: false, remaining: 0 };
  return { active: true, remaining: await remainingUpTo(db, upto) };
}

/** The pull's gate: true while the resend runs; ends the recovery once it is through or too old. */
export async function isRecovering(db: Db, now: number = Date.now()): Promise<boolean> {
  const upto = await readSyncState(db, syncKeys.restoreRecoveryUpto);
  if (upto === null) return false;
  const remaining = await remainingUpTo(db, upto);
  const began = Date.parse((await readSyncState(db, syncKeys.restoreRecoveryAt)) ?? "");
  // An unreadable start counts as long ago, so a broken key cannot hold the pull for ever.
  const tooLong = !Number.isFinite(began) || now - began >= recoveryLimitMs;
  if (remaining > 0 && !tooLong) return true;
  if (remaining > 0) {
    log.warn("the resend after a server restore is taking too long: loading the server's data anyway", { remaining });
  }
  await db.transaction([
    {
      sql: "DELETE FROM sync_state WHERE key IN (?, ?)",
      params: [syncKeys.restoreRecoveryUpto, syncKeys.restoreRecoveryAt],
    },
    syncStateStatement(syncKeys.needsRebootstrap, "1"),
  ]);
  return false;
}

/** How the pull loop watches for a restore. */
export function restoreWatch(db: Db) {
  return {
    recovering: () => isRecovering(db),
    async detect(source: unknown): Promise<boolean> {
      const info = restoreInfoOf(source);
      return info !== null && (await detectRestore(db, info)) === "recovering";
    },
  };
}
