import type { Db, Statement } from "../data";

/** Every key of the till's `sync_state` register. */
export const syncKeys = {
  deviceId: "device_id",
  deviceCode: "device_code",
  deviceName: "device_name",
  branchId: "branch_id",
  branchCode: "branch_code",
  branchName: "branch_name",
  storeSlug: "store_slug",
  pairedAt: "paired_at",
  syncProtocolVersion: "sync_protocol_version",
  nextDeviceSeq: "next_device_seq",
  tenantCursor: "tenant_cursor",
  catalogAfter: "catalog_after",
  catalogScope: "catalog_scope",
  catalogSnapshot: "catalog_snapshot",
  bootstrapCursor: "bootstrap_cursor",
  /** Followed by a table name. */
  bootstrapPrefix: "bootstrap.",
  bootstrapCompleteAt: "bootstrap_complete_at",
  needsRebootstrap: "needs_rebootstrap",
  /** Server change records the till could not write, for staff to see. */
  skippedChanges: "skipped_changes",
  skippedChangesDropped: "skipped_changes_dropped",
  /** The change the pull cannot go past, for staff to see. */
  pullStuck: "pull_stuck",
  lastContactAt: "last_contact_at",
  lastPushAt: "last_push_at",
  lastPullAt: "last_pull_at",
  serverEpoch: "server_epoch",
  restoreRecoveryUpto: "restore_recovery_upto",
  restoreRecoveryAt: "restore_recovery_at",
  clockFloor: "clock_floor",
  platformLogoUrl: "platform_logo_url",
  unpairFailures: "unpair_failures",
  unpairLockedUntil: "unpair_locked_until",
  /** Followed by a member id. */
  pinFailPrefix: "pin_fail.",
  printerConfig: "printer_config",
  labelPrinterConfig: "label_printer_config",
  scannerConfig: "scanner_config",
  scaleDeviceConfig: "scale_device_config",
  vfdConfig: "vfd_config",
  printerLastCheck: "printer_last_check",
  customerDisplayConfig: "customer_display_config",
  requireOpenShift: "require_open_shift",
  /** Followed by a shift id: a server record wrote that shift's expected cash. */
  serverCashExpectedPrefix: "server_cash_expected.",
} as const;

export type SyncKey = (typeof syncKeys)[keyof typeof syncKeys];

export async function readSyncState(db: Db, key: string): Promise<string | null> {
  const rows = await db.query<{ value: string }>("SELECT value FROM sync_state WHERE key = ?", [key]);
  return rows[0]?.value ?? null;
}

export async function readAllSyncState(db: Db): Promise<Record<string, string>> {
  const rows = await db.query<{ key: string; value: string }>("SELECT key, value FROM sync_state ORDER BY key");
  return Object.fromEntries(rows.map((r) => [r.key, r.value]));
}

/** Inserts the key or replaces its value. */
export function syncStateStatement(key: string, value: string): Statement {
  return {
    sql: "INSERT INTO sync_state (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value",
    params: [key, value],
  };
}

/** Sets `next_device_seq` to n only when n is above the stored value. */
export function raiseNextDeviceSeqStatement(n: number): Statement {
  if (!Number.isSafeInteger(n) || n <= 0) throw new Error(`device sequence must be a positive integer, got ${n}`);
  return {
    sql:
      "INSERT INTO sync_state (key, value) VALUES ('next_device_seq', ?) ON CONFLICT (key) DO UPDATE " +
      "SET value = excluded.value WHERE CAST(excluded.value AS INTEGER) > CAST(sync_state.value AS INTEGER)",
    params: [String(n)],
  };
}

export async function readNextDeviceSeq(db: Db): Promise<number | null> {
  const value = await readSyncState(db, syncKeys.nextDeviceSeq);
  if (value === null) return null;
  const n = Number(value);
  return Number.isSafeInteger(n) ? n : null;
}

async function count(db: Db, sql: string): Promise<number> {
  const rows = await db.query<{ n: number }>(sql);
  return Number(rows[0]?.n ?? 0);
}

/** Events the server has not answered as applied. */
export function countUnacknowledged(db: Db): Promise<number> {
  return count(db, "SELECT COUNT(*) AS n FROM sync_outbox WHERE status <> 'ACKNOWLEDGED'");
}

/** Events not yet settled by the server: pending, being sent or refused. */
export function countUnsynced(db: Db): Promise<number> {
  return count(db, "SELECT COUNT(*) AS n FROM sync_outbox WHERE status IN ('PENDING', 'SENDING', 'FAILED')");
}
