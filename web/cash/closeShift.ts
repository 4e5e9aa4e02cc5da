// Closing the open shift: the count, the till's expected figure and the difference, written once.
import { type Db, guardStatement, isGuardFailure } from "../data";
import { CodedError } from "../shell";
import { moneyText } from "../strings";
import { buildOutboxEvent } from "../sync";
import { currentShift, MAX_SHIFT_CASH, shiftSummary, sumDenominationCounts } from "./shifts";

export type CloseErrorCode = "INVALID_AMOUNT" | "NOTE_TOO_LONG" | "COUNTS_MISMATCH" | "NO_SHIFT" | "ALREADY_CLOSED";

export class CloseError extends CodedError<CloseErrorCode> {
  override readonly name = "CloseError";
}

export interface ClosedShift {
  sessionId: string;
  counted: number;
  expected: number;
  /** counted − expected: negative when short. */
  difference: number;
}

const MAX_CLOSE_NOTE = 300;

/** The count set as stored: notes not counted are left out. */
function storedCounts(counts: Readonly<Record<string, number>>): string {
  return JSON.stringify(Object.fromEntries(Object.entries(counts).filter(([, count]) => count !== 0)));
}

export async function closeShift(
  db: Db,
  input: {
    countedCash: number;
    counts?: Readonly<Record<string, number>> | null;
    note?: string | null;
    memberId: string;
    memberName: string;
    branchId: string;
    now?: Date;
  },
): Promise<ClosedShift> {
  const counted = input.countedCash;
  if (!Number.isInteger(counted) || counted < 0 || counted > MAX_SHIFT_CASH) {
    throw new CloseError("INVALID_AMOUNT", String(counted));
  }
  const note = input.note?.trim() || null;
  if (note && note.length > MAX_CLOSE_NOTE) throw new CloseError("NOTE_TOO_LONG", String(note.length));
  const counts = input.counts ?? null;
  if (counts && sumDenominationCounts(counts) !== counted) {
    throw new CloseError("COUNTS_MISMATCH", "the count by denomination does not add up");
  }
  const shift = await currentShift(db);
  if (!shift) throw new CloseError("NO_SHIFT", "no shift is open");

  const expected = (await shiftSummary(db, shift.id))?.expectedCash ?? shift.openingCash;
  const closedAt = (input.now ?? new Date()).toISOString();
  const event = buildOutboxEvent({
    eventType: "CASH_SESSION_CLOSED",
    entityType: "CASH_SESSION",
    entityId: shift.id,
    actorMemberId: input.memberId,
    branchId: input.branchId,
    occurredAt: closedAt,
    payload: {
      cash_session_id: shift.id,
      closing_cash_counted: moneyText(counted),
      closing_cash_expected: moneyText(expected),
      ...(note ? { note } : {}),
    },
  });
  try {
    await db.transaction([
      {
        sql: `UPDATE cash_sessions SET status = 'CLOSED', closing_cash_counted = ?, closing_cash_expected = ?,
                closed_at = ?, closing_note = ?, closing_counts = ?, closed_by_name = ?
              WHERE id = ? AND status = 'OPEN'`,
        params: [counted, expected, closedAt, note, counts ? storedCounts(counts) : null, input.memberName, shift.id],
      },
      // Sync may have closed it since it was read: then nothing of this close is written.
      guardStatement("close"),
      ...event.statements,
    ]);
  } catch (failure) {
    if (isGuardFailure(failure)) throw new CloseError("ALREADY_CLOSED", "the shift was closed meanwhile");
    throw failure;
  }
  return { sessionId: shift.id, counted, expected, difference: counted - expected };
}

/** What the close dialog warns of: carts on hold, and events not yet sent or being sent. */
export async function closeWarnings(db: Db): Promise<{ heldCarts: number; unsent: number }> {
  const rows = await db.query<{ held: number; unsent: number }>(
    `SELECT (SELECT COUNT(*) FROM held_carts) AS held,
       (SELECT COUNT(*) FROM sync_outbox WHERE status IN ('PENDING', 'SENDING')) AS unsent`,
  );
  return { heldCarts: Number(rows[0]?.held ?? 0), unsent: Number(rows[0]?.unsent ?? 0) };
}
