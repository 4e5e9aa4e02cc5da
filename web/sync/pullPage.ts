// One page of the server's change feed, applied in one transaction.
import type { Db, Statement } from "../data";
import { log } from "../shell";
import {
  asRecord,
  ChangeRecordError,
  closingStatements,
  readAhead,
  recordStatements,
  type ChangeRecord,
  type RecordStatements,
} from "./changes";
import { answerTooLarge, storableErrorCode } from "./outbox";
import { leaveOutFailing, mendedStatements, setAsideStatements, tryOut } from "./setAside";
import { syncKeys } from "./syncState";
import { listOf, recordOf } from "./values";

export interface PulledEvent {
  server_sequence: number;
  event_id: string;
  event_type: string;
  status?: string;
  /** A refusal's code, where the server sends one. */
  error_code?: string | null;
  changes?: ChangeRecord[];
  payload?: Record<string, unknown>;
  device_id?: string | null;
}

export interface PullPage {
  events: PulledEvent[];
  has_more: boolean;
  next_cursor: number | string;
  server_epoch?: string;
  restore_watermark?: number;
}

export interface PullEffects {
  endSessionsOf: Set<string>;
  refreshSessionsOf: Set<string>;
  rolesChanged: boolean;
  deviceRevoked: boolean;
  settingsChanged: boolean;
}

export interface AppliedPage {
  events: number;
  /** The table of every change record the page carried. */
  tables: string[];
  skipped: string[];
  effects: PullEffects;
  /** Records left out because they could not be written. */
  setAside: number;
  /** The stored cursor as the page committed (null when none); absent when the database answered no rows. */
  storedCursor?: string | null;
}

export const noEffects = (): PullEffects => ({
  endSessionsOf: new Set(),
  refreshSessionsOf: new Set(),
  rolesChanged: false,
  deviceRevoked: false,
  settingsChanged: false,
});

// A Map, so that no status text can reach a property every object has.
const outboxStatus: ReadonlyMap<string, string> = new Map([
  ["APPLIED", "ACKNOWLEDGED"],
  ["NEEDS_REVIEW", "NEEDS_REVIEW"],
  ["REJECTED", "FAILED"],
]);
const clearLease = "UPDATE tenant_members SET offline_lease_expires_at = NULL WHERE id = ?";

function effectStatements(event: PulledEvent, own: string | null, effects: PullEffects): Statement[] {
  const payload = recordOf(event.payload);
  switch (event.event_type) {
    case "MEMBER_UPDATED": {
      const member = payload.member_id;
      if (typeof member !== "string") return [];
      effects.refreshSessionsOf.add(member);
      const device = typeof payload.device_id === "string" ? payload.device_id : (event.device_id ?? null);
      const action = payload.action;
      if (action === "lease_revoked" && device !== null && own !== null && device !== own) return [];
      const list: Statement[] = [];
      if (action === "lease_revoked" || action === "disabled" || action === "pin_removed") {
        list.push({ sql: clearLease, params: [member] });
        effects.endSessionsOf.add(member);
      }
      list.push({ sql: `${clearLease} AND status <> 'ACTIVE'`, params: [member] });
      return list;
    }
    case "DEVICE_REVOKED":
      if (typeof payload.device_id === "string" && payload.device_id === own) effects.deviceRevoked = true;
      return [];
    case "ROLE_PERMISSIONS_UPDATED":
      effects.rolesChanged = true;
      return [];
    case "TENANT_SETTINGS_UPDATED":
      effects.settingsChanged = true;
      return [];
  }
  return [];
}

/** A piece of the page's transaction; records may be left out one by one. */
interface Unit {
  statements: Statement[];
  record?: RecordStatements;
  serverSequence: number;
}

function cursorStatement(next: unknown): Statement[] {
  const n = typeof next === "number" ? next : typeof next === "string" && next.trim() !== "" ? Number(next) : NaN;
  // With none stored the cursor stands at 0, and moves only forward from there.
  if (!Number.isSafeInteger(n) || n <= 0) return [];
  return [
    {
      sql:
        "INSERT INTO sync_state (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value " +
        "WHERE CAST(excluded.value AS INTEGER) > CAST(sync_state.value AS INTEGER)",
      params: [syncKeys.tenantCursor, String(n)],
    },
  ];
}

/** An event's change records; anything but a list is taken as none, as an event without changes would be. */
function changesOfEvent(event: PulledEvent): ChangeRecord[] {
  const changes: unknown = event.changes;
  if (changes !== undefined && !Array.isArray(changes)) {
    log.warn("pull: an event's changes are not a list; taken as none", {
      serverSequence: event.server_sequence,
      changes: changes === null ? "null" : typeof changes,
    });
  }
  return listOf(changes).map(asRecord);
}

async function pageUnits(
  db: Db,
  page: PullPage,
  own: string | null,
  skipped: Set<string>,
  leftOut: ReadonlySet<number> = new Set(),
  isolated: ReadonlySet<number> = new Set(),
) {
  const effects = noEffects();
  const events = listOf(page.events) as unknown as PulledEvent[];
  const changesOf = events.map(changesOfEvent);
  const ids = events.map((e) => String(e.event_id));
  // One look for the whole page: the stored rows its records merge with, and which events are this till's own.
  const ahead = await readAhead(db, changesOf.flat(), ids);
  const unsettled = ahead.unsettled;
  const sequences = events.map((e) => Number(e.server_sequence));
  const units: Unit[] = [];
  units.push({
    serverSequence: 0,
    statements: [
      {
        sql:
          "INSERT OR IGNORE INTO sync_inbox (server_sequence, event_id, event_type, changes) " +
          "SELECT value ->> 0, value ->> 1, value ->> 2, value ->> 3 FROM json_each(?)",
        params: [
          JSON.stringify(
            events.map((e, i) => [sequences[i]!, ids[i]!, String(e.event_type), JSON.stringify(changesOf[i])]),
          ),
        ],
      },
    ],
  });
  let from = 0;
  for (const [i, event] of events.entries()) {
    const sequence = sequences[i]!;
    if (unsettled.has(ids[i]!)) {
      const status = outboxStatus.get(String(event.status ?? "APPLIED")) ?? "ACKNOWLEDGED";
      const refused = status === "FAILED";
      units.push({
        serverSequence: sequence,
        statements: [
          {
            // The server's outcome replaces the mark of an answer once too large for this machine; a
            // refusal that comes without a code keeps the one the push stored.
            sql:
              "UPDATE sync_outbox SET status = ?, server_sequence = ?, next_attempt_at = NULL, " +
              "last_error = CASE WHEN ? THEN COALESCE(?, NULLIF(last_error, ?), 'REJECTED') END " +
              "WHERE event_id = ? AND status IN ('PENDING', 'SENDING', 'FAILED')",
            params: [
              status,
              sequence,
              refused ? 1 : 0,
              refused ? storableErrorCode(event, "pull") : null,
              answerTooLarge,
              ids[i]!,
            ],
          },
        ],
      });
    }
    const built = await recordStatements(db, changesOf[i]!, ahead, { leftOut, isolated, from });
    from += changesOf[i]!.length;
    for (const t of built.skippedUnknown) skipped.add(t);
    for (const record of built.records) units.push({ statements: record.statements, record, serverSequence: sequence });
    const sideEffects = effectStatements(event, own, effects);
    if (sideEffects.length > 0) units.push({ serverSequence: sequence, statements: sideEffects });
  }
  const applied: Statement = {
    sql:
      "UPDATE sync_inbox SET applied_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') " +
      "WHERE server_sequence IN (SELECT value FROM json_each(?))",
    params: [JSON.stringify(sequences)],
  };
  units.push({
    serverSequence: 0,
    statements: [...closingStatements(ahead), applied, ...cursorStatement(page.next_cursor)],
  });
  return { units, effects, events: events.length, tables: changesOf.flat().map((c) => c.table) };
}

export interface ApplyOptions {
  /** Leave out the records that cannot be written and keep them for staff. */
  setAsideBadRecords?: boolean;
}

/** Applies one page in one transaction; the cursor only moves forward. */
export async function applyPullPage(
  db: Db,
  page: PullPage,
  ownDeviceId: string | null,
  options: ApplyOptions = {},
): Promise<AppliedPage> {
  const skipped = new Set<string>();
  let built = await pageUnits(db, page, ownDeviceId, skipped);
  const { events, tables } = built;
  let units: Unit[];
  const aside: { table: string; serverSequence: number; error: string }[] = [];
  const asideStatements: Statement[] = [];
  if (!options.setAsideBadRecords) {
    const bad = built.units.find((u) => u.record?.error);
    if (bad) throw new ChangeRecordError(bad.record!.record, bad.record!.error!);
    units = built.units;
  } else {
    const { parts, leftOut } = await leaveOutFailing(
      built.units,
      async (out, isolated) => (built = await pageUnits(db, page, ownDeviceId, skipped, out, isolated)).units,
      (trial) => tryOut(db, trial),
    );
    units = parts;
    for (const [, { part, error }] of [...leftOut].sort(([a], [b]) => a - b)) {
      const { record } = part.record!;
      aside.push({ table: record.table, serverSequence: part.serverSequence, error });
      asideStatements.push(
        ...setAsideStatements({ table: record.table, seq: part.serverSequence, error, source: "pull", record }),
      );
    }
  }
  // The rows written now no longer stand for what their records set aside before, nor now.
  const statements = [
    ...units.flatMap((u) => u.statements),
    ...asideStatements,
    ...mendedStatements(units.flatMap((u) => (u.record ? [u.record] : []))),
  ];
  const { effects } = built;
  // Read in the page's own transaction, which saves the loop a call to the host per page.
  const results = await db.transaction([
    ...statements,
    { sql: "SELECT value FROM sync_state WHERE key = ?", params: [syncKeys.tenantCursor] },
  ]);
  const cursorRows = results.length === statements.length + 1 ? results.at(-1)!.rows : null;
  for (const record of aside) log.warn("pull: a change record could not be written and was set aside", record);
  if (skipped.size > 0)
    log.warn("pull: records of tables this app does not know were skipped", { tables: [...skipped] });
  const applied: AppliedPage = { events, tables, skipped: [...skipped], effects, setAside: aside.length };
  if (cursorRows) applied.storedCursor = (cursorRows[0]?.value as string | undefined) ?? null;
  return applied;
}
