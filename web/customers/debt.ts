// Payments against a customer's debt and the history of that debt as this till sees it.
import { currentShift, isShiftRequired } from "../cash";
import type { Db } from "../data";
import { CodedError } from "../shell";
import { moneyText } from "../strings";
import { buildOutboxEvent, newId } from "../sync";
import { getCustomer } from "./customers";

export type CollectErrorCode = "NO_CUSTOMER" | "INVALID_AMOUNT" | "TEXT_TOO_LONG" | "NO_SHIFT";
export type PaymentMethod = "CASH" | "BANK_TRANSFER" | "OTHER";

export class CollectError extends CodedError<CollectErrorCode> {
  override readonly name = "CollectError";
}

export const paymentMethods: readonly PaymentMethod[] = ["CASH", "BANK_TRANSFER", "OTHER"];
export const MAX_DEBT_PAYMENT = 999_999_999;
const MAX_REFERENCE = 100;
const MAX_NOTE = 200;

export interface DebtPayment {
  paymentId: string;
  eventId: string;
  amount: number;
  method: PaymentMethod;
  debtBefore: number;
  debtAfter: number;
  /** More than the customer owed. */
  exceeded: boolean;
  cashSessionId: string | null;
}

/** Records a payment against the debt; paying more than is owed is allowed (paying ahead). */
export async function collectDebt(
  db: Db,
  input: {
    customerId: string;
    amount: number;
    method: PaymentMethod;
    reference?: string | null;
    note?: string | null;
    memberId: string;
    memberName: string;
    branchId: string;
    now?: Date;
  },
): Promise<DebtPayment> {
  const customer = await getCustomer(db, input.customerId);
  if (!customer) throw new CollectError("NO_CUSTOMER", input.customerId);
  const { amount, method } = input;
  if (!Number.isInteger(amount) || amount < 1 || amount > MAX_DEBT_PAYMENT) {
    throw new CollectError("INVALID_AMOUNT", String(amount));
  }
  const reference = input.reference?.trim() || null;
  const note = input.note?.trim() || null;
  if ((reference?.length ?? 0) > MAX_REFERENCE || (note?.length ?? 0) > MAX_NOTE) {
    throw new CollectError("TEXT_TOO_LONG", "reference or note");
  }
  const shift = await currentShift(db);
  if (method === "CASH" && !shift && (await isShiftRequired(db))) {
    throw new CollectError("NO_SHIFT", "open a shift to take cash");
  }

  const debtBefore = customer.debtBalance;
  const debtAfter = debtBefore - amount;
  const paymentId = newId();
  const eventId = newId();
  const createdAt = (input.now ?? new Date()).toISOString();
  const cashSessionId = shift?.id ?? null;
  const event = buildOutboxEvent({
    eventId,
    eventType: "CUSTOMER_DEBT_PAID",
    entityType: "CUSTOMER",
    entityId: customer.id,
    actorMemberId: input.memberId,
    branchId: input.branchId,
    occurredAt: createdAt,
    payload: {
      customer_id: customer.id,
      payment: {
        id: paymentId,
        amount: moneyText(amount),
        method,
        ...(reference ? { reference } : {}),
        ...(note ? { note } : {}),
      },
    },
  });
  await db.transaction([
    {
      sql: `INSERT INTO customer_payments (id, customer_id, amount, method, reference, note, cash_session_id,
              member_id, member_name, debt_before, debt_after, created_at, event_id)
            VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      params: [
        paymentId,
        customer.id,
        amount,
        method,
        reference,
        note,
        cashSessionId,
        input.memberId,
        input.memberName,
        debtBefore,
        debtAfter,
        createdAt,
        eventId,
      ],
    },
    ...event.statements,
    {
      sql: "INSERT INTO customer_pending_debt (event_id, customer_id, delta) VALUES (?, ?, ?)",
      params: [eventId, customer.id, -amount],
    },
  ]);
  return {
    paymentId,
    eventId,
    amount,
    method,
    debtBefore,
    debtAfter,
    exceeded: amount > Math.max(debtBefore, 0),
    cashSessionId,
  };
}

export interface DebtEntry {
  id: string;
  /** SALE_DEBT, PAYMENT, SALE_RETURN, SALE_CANCELLED, or the server's own entry type. */
  kind: string;
  /** Positive raised the debt. */
  amount: number;
  at: string | null;
  orderNo: string | null;
  note: string | null;
  pending: boolean;
}

// What each kind of unanswered event did to the debt, in the names the server's history uses.
const pendingKind: Record<string, string> = {
  SALE_CREATED: "SALE_DEBT",
  CUSTOMER_DEBT_PAID: "PAYMENT",
  SALE_RETURN_CREATED: "SALE_RETURN",
  SALE_CANCELLED: "SALE_CANCELLED",
};

type HistoryRow = {
  id: string;
  kind: string;
  amount: number;
  at: string | null;
  order_no: string | null;
  note: string | null;
};

/** The newest changes of the debt: this till's unanswered ones and the server's ledger, newest first. */
export async function debtHistory(db: Db, customerId: string, limit = 15): Promise<DebtEntry[]> {
  const pending = await db.query<HistoryRow>(
    `SELECT o.event_id AS id, o.event_type AS kind, d.delta AS amount, o.occurred_at AS at,
       (SELECT p.note FROM customer_payments p WHERE p.event_id = o.event_id) AS note,
       COALESCE(
         (SELECT s.order_no FROM sales_orders s WHERE s.event_id = o.event_id),
         (SELECT s.order_no FROM sales_returns r JOIN sales_orders s ON s.id = r.order_id WHERE r.event_id = o.event_id),
         CASE WHEN o.entity_type = 'SALES_ORDER' THEN (SELECT s.order_no FROM sales_orders s WHERE s.id = o.entity_id) END
       ) AS order_no
     FROM customer_pending_debt d JOIN sync_outbox o ON o.event_id = d.event_id
     WHERE d.customer_id = ? AND o.status IN ('PENDING', 'SENDING', 'FAILED')
     ORDER BY o.occurred_at DESC, o.device_seq DESC
     LIMIT ?`,
    [customerId, limit],
  );
  const ledger = await db.query<HistoryRow>(
    `SELECT l.id, l.entry_type AS kind, l.amount, l.occurred_at AS at, l.note,
       (SELECT s.order_no FROM sales_orders s WHERE s.id = l.order_id) AS order_no
     FROM customer_debt_ledger l
     WHERE l.customer_id = ?
     ORDER BY l.occurred_at DESC, l.seq DESC
     LIMIT ?`,
    [customerId, limit],
  );
  const entry = (row: HistoryRow, isPending: boolean): DebtEntry => ({
    id: row.id,
    kind: isPending ? (pendingKind[row.kind] ?? row.kind) : row.kind,
    amount: Number(row.amount),
    at: row.at,
    orderNo: row.order_no,
    note: row.note,
    pending: isPending,
  });
  const entries = [...pending.map((r) => entry(r, true)), ...ledger.map((r) => entry(r, false))];
  // Newest first by the ISO text; an entry without a time goes last. The sort is stable, so ties keep pending first.
  entries.sort((a, b) => (a.at === b.at ? 0 : a.at === null ? 1 : b.at === null ? -1 : a.at < b.at ? 1 : -1));
  return entries.slice(0, limit);
}

export interface TransferAccount {
  bankBin: string;
  accountNumber: string;
}

/** The account a transfer goes to: the default one, else the first. */
export async function firstBankAccount(db: Db): Promise<TransferAccount | null> {
  const rows = await db.query<{ bank_bin: string; account_number: string }>(
    "SELECT bank_bin, account_number FROM bank_accounts ORDER BY is_default DESC, rowid LIMIT 1",
  );
  return rows[0] ? { bankBin: rows[0].bank_bin, accountNumber: rows[0].account_number } : null;
}
