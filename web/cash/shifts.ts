// Cash shifts of this till: opening, cash put in and taken out, and the expected drawer figure.
import type { Db } from "../data";
import { moneyText } from "../strings";
import { buildOutboxEvent, newId, notifyOutboxWritten, readSyncState, syncKeys } from "../sync";
import { CodedError } from "../shell";

export type ShiftErrorCode = "INVALID_AMOUNT" | "NOTE_TOO_LONG" | "ALREADY_OPEN";
export type MoveErrorCode = "INVALID_AMOUNT" | "REASON_REQUIRED" | "REASON_TOO_LONG" | "NO_SHIFT";
export type CashMoveType = "CASH_IN" | "CASH_OUT";

export class ShiftError extends CodedError<ShiftErrorCode> {
  override readonly name = "ShiftError";
}

export class MoveError extends CodedError<MoveErrorCode> {
  override readonly name = "MoveError";
}

export interface OpenShift {
  id: string;
  openedAt: string;
  openingCash: number;
}

export interface CashMove {
  id: string;
  type: CashMoveType;
  amount: number;
  reason: string;
  actorName: string | null;
  occurredAt: string;
}

export interface ShiftSummary {
  openingCash: number;
  salesCash: number;
  debtCash: number;
  refundCash: number;
  cashIn: number;
  cashOut: number;
  expectedCash: number;
  bankTransfer: number;
  otherMethods: number;
  orderCount: number;
}

export const MAX_SHIFT_CASH = 9_999_999_999;
export const MAX_CASH_MOVE = 999_999_999;
const MAX_NOTE = 200;
const MAX_REASON = 300;

/** The notes counted at closing, largest first. */
export const cashDenominations: readonly number[] = [500000, 200000, 100000, 50000, 20000, 10000, 5000, 2000, 1000];

/** A shift is required unless the register says exactly "0". */
export async function isShiftRequired(db: Db): Promise<boolean> {
  return (await readSyncState(db, syncKeys.requireOpenShift)) !== "0";
}

/**
 * The open shift of this till. Shifts of other tills come down with the
 * store's data; they are never this drawer's shift.
 */
const openShiftOfTill = (columns: string) =>
  `SELECT ${columns} FROM cash_sessions
     WHERE status = 'OPEN' AND device_id IS (SELECT value FROM sync_state WHERE key = 'device_id')
     ORDER BY opened_at DESC, rowid DESC LIMIT 1`;

export async function currentShift(db: Db): Promise<OpenShift | null> {
  const rows = await db.query<{ id: string; opened_at: string; opening_cash: number }>(
    openShiftOfTill("id, opened_at, opening_cash"),
  );
  const row = rows[0];
  return row ? { id: row.id, openedAt: row.opened_at, openingCash: Number(row.opening_cash) } : null;
}

/**
 * An SQL condition that holds while the shift read earlier (`currentShift`, and `isShiftRequired` when
 * there was none) still stands: for a write that was prepared ahead and must not outlive a shift closed,
 * opened or made required meanwhile.
 */
export function shiftStillAsRead(shift: OpenShift | null): { sql: string; params: string[] } {
  if (shift) return { sql: `(${openShiftOfTill("id")}) IS ?`, params: [shift.id] };
  return {
    sql: `NOT EXISTS (${openShiftOfTill("1")}) AND (SELECT value FROM sync_state WHERE key = ?) IS '0'`,
    params: [syncKeys.requireOpenShift],
  };
}

export async function openShift(
  db: Db,
  input: {
    memberId: string;
    branchId: string;
    deviceId: string | null;
    openingCash?: number;
    note?: string | null;
    now?: Date;
  },
): Promise<OpenShift> {
  const openingCash = input.openingCash ?? 0;
  if (!Number.isInteger(openingCash) || openingCash < 0 || openingCash > MAX_SHIFT_CASH) {
    throw new ShiftError("INVALID_AMOUNT", String(openingCash));
  }
  const note = input.note?.trim() || null;
  if (note && note.length > MAX_NOTE) throw new ShiftError("NOTE_TOO_LONG", String(note.length));
  if (await currentShift(db)) throw new ShiftError("ALREADY_OPEN", "a shift is already open on this machine");

  const id = newId();
  const openedAt = (input.now ?? new Date()).toISOString();
  const event = buildOutboxEvent({
    eventType: "CASH_SESSION_OPENED",
    entityType: "CASH_SESSION",
    entityId: id,
    actorMemberId: input.memberId,
    branchId: input.branchId,
    occurredAt: openedAt,
    payload: { cash_session_id: id, opening_cash: moneyText(openingCash), ...(note ? { note } : {}) },
  });
  await db.transaction([
    {
      sql: `INSERT INTO cash_sessions (id, branch_id, device_id, member_id, status, opening_cash, opened_note, opened_at)
            VALUES (?, ?, ?, ?, 'OPEN', ?, ?, ?)`,
      params: [id, input.branchId, input.deviceId, input.memberId, openingCash, note, openedAt],
    },
    ...event.statements,
  ]);
  return { id, openedAt, openingCash };
}

/** What the last closed shift counted, offered as the next opening amount. */
export async function lastCountedCash(db: Db): Promise<number | null> {
  const rows = await db.query<{ counted: number }>(
    `SELECT closing_cash_counted AS counted FROM cash_sessions
     WHERE status = 'CLOSED' AND closing_cash_counted IS NOT NULL
     ORDER BY closed_at DESC, opened_at DESC LIMIT 1`,
  );
  return rows[0] ? Number(rows[0].counted) : null;
}

/** Records cash put into or taken out of the open shift and tells the push loop of its event. */
export async function recordCashMove(
  db: Db,
  input: {
    type: CashMoveType;
    amount: number;
    reason: string;
    memberId: string;
    memberName: string;
    /** The till's own branch when not given. */
    branchId?: string;
    now?: Date;
  },
): Promise<CashMove> {
  if (!Number.isInteger(input.amount) || input.amount < 1 || input.amount > MAX_CASH_MOVE) {
    throw new MoveError("INVALID_AMOUNT", String(input.amount));
  }
  const reason = input.reason.trim();
  if (!reason) throw new MoveError("REASON_REQUIRED", "say why");
  if (reason.length > MAX_REASON) throw new MoveError("REASON_TOO_LONG", String(reason.length));
  const shift = await currentShift(db);
  if (!shift) throw new MoveError("NO_SHIFT", "open a shift first");
  const branchId = input.branchId ?? (await readSyncState(db, syncKeys.branchId)) ?? "";

  const id = newId();
  const eventId = newId();
  const occurredAt = (input.now ?? new Date()).toISOString();
  const event = buildOutboxEvent({
    eventId,
    eventType: input.type === "CASH_IN" ? "CASH_IN_RECORDED" : "CASH_OUT_RECORDED",
    entityType: "CASH_SESSION",
    entityId: shift.id,
    actorMemberId: input.memberId,
    branchId,
    occurredAt,
    payload: { cash_session_id: shift.id, transaction_id: id, amount: moneyText(input.amount), reason },
  });
  await db.transaction([
    {
      sql: `INSERT INTO cash_transactions
              (id, cash_session_id, type, amount, reason, actor_member_id, actor_name, occurred_at, event_id)
            VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      params: [id, shift.id, input.type, input.amount, reason, input.memberId, input.memberName, occurredAt, eventId],
    },
    ...event.statements,
  ]);
  notifyOutboxWritten();
  return { id, type: input.type, amount: input.amount, reason, actorName: input.memberName, occurredAt };
}

export async function listCashMoves(db: Db, shiftId: string): Promise<CashMove[]> {
  const rows = await db.query<{
    id: string;
    type: CashMoveType;
    amount: number;
    reason: string;
    actor_name: string | null;
    occurred_at: string;
  }>(
    `SELECT id, type, amount, reason, actor_name, occurred_at FROM cash_transactions
     WHERE cash_session_id = ? ORDER BY occurred_at, rowid`,
    [shiftId],
  );
  return rows.map((r) => ({
    id: r.id,
    type: r.type,
    amount: Number(r.amount),
    reason: r.reason,
    actorName: r.actor_name,
    occurredAt: r.occurred_at,
  }));
}

/**
 * Sale `o` counts in shift `s`: completed, or, once the shift is closed, cancelled only after it closed.
 * Money handed back then left no shift's drawer, and a closed shift's figures stay as they were closed.
 */
const soldInShift = `o.cash_session_id = s.id AND (o.status = 'COMPLETED' OR (s.status = 'CLOSED'
  AND o.status = 'CANCELLED' AND julianday(o.cancelled_at) > julianday(s.closed_at)))`;

/** The till's own figure of the drawer; the server recomputes the official one at closing. */
export async function shiftSummary(db: Db, shiftId: string): Promise<ShiftSummary | null> {
  const rows = await db.query<Record<string, number>>(
    `SELECT s.opening_cash AS opening,
       (SELECT COUNT(*) FROM sales_orders o WHERE ${soldInShift}) AS orders,
       COALESCE((SELECT SUM(p.amount) FROM payments p JOIN sales_orders o ON o.id = p.order_id
         WHERE ${soldInShift} AND p.method = 'CASH'), 0) AS sales_cash,
       COALESCE((SELECT SUM(p.amount) FROM payments p JOIN sales_orders o ON o.id = p.order_id
         WHERE ${soldInShift} AND p.method = 'BANK_TRANSFER'), 0) AS bank,
       COALESCE((SELECT SUM(p.amount) FROM payments p JOIN sales_orders o ON o.id = p.order_id
         WHERE ${soldInShift} AND p.method NOT IN ('CASH', 'BANK_TRANSFER')), 0) AS other,
       COALESCE((SELECT SUM(amount) FROM cash_transactions WHERE cash_session_id = s.id AND type = 'CASH_IN'), 0) AS cash_in,
       COALESCE((SELECT SUM(amount) FROM cash_transactions WHERE cash_session_id = s.id AND type = 'CASH_OUT'), 0) AS cash_out,
       COALESCE((SELECT SUM(amount) FROM customer_payments WHERE cash_session_id = s.id AND method = 'CASH'), 0) AS debt_cash,
       COALESCE((SELECT SUM(f.amount) FROM return_refunds f JOIN sales_returns r ON r.id = f.return_id
         WHERE r.cash_session_id = s.id AND r.status = 'COMPLETED' AND f.method = 'CASH'), 0) AS refund_cash
     FROM cash_sessions s WHERE s.id = ?`,
    [shiftId],
  );
  const r = rows[0];
  if (!r) return null;
  const n = (k: string) => Number(r[k] ?? 0);
  const summary = {
    openingCash: n("opening"),
    salesCash: n("sales_cash"),
    debtCash: n("debt_cash"),
    refundCash: n("refund_cash"),
    cashIn: n("cash_in"),
    cashOut: n("cash_out"),
    bankTransfer: n("bank"),
    otherMethods: n("other"),
    orderCount: n("orders"),
  };
  return {
    ...summary,
    expectedCash:
      summary.openingCash +
      summary.salesCash +
      summary.debtCash -
      summary.refundCash +
      summary.cashIn -
      summary.cashOut,
  };
}

/** The total of a note count, or null when a key is not a note or a count is not a whole number ≥ 0. */
export function sumDenominationCounts(counts: Readonly<Record<string, number>>): number | null {
  let total = 0;
  for (const [key, count] of Object.entries(counts)) {
    const note = Number(key);
    if (!cashDenominations.includes(note) || !Number.isInteger(count) || count < 0) return null;
    total += note * count;
  }
  return total;
}
