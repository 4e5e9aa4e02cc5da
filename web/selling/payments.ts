// Payment arithmetic for the payment dialog and for completing a sale.

export type PaymentMethod = "CASH" | "BANK_TRANSFER" | "OTHER";

export interface Payment {
  id: string;
  method: PaymentMethod;
  /** What this payment settles. */
  amount: number;
  /** Cash handed over; equal to `amount` for other methods. */
  tendered: number;
  reference: string | null;
  bankAccountId: string | null;
}

export type PaymentBlocker = { code: "LINE_INVALID"; id: string } | { code: "UNDERPAID"; missing: number };

export interface PaymentSummary {
  total: number;
  paid: number;
  remaining: number;
  change: number;
  complete: boolean;
  blockers: PaymentBlocker[];
}

export const MAX_PAYMENT = 1_000_000_000_000;

export const quickCashNotes: readonly number[] = [10_000, 20_000, 50_000, 100_000, 200_000, 500_000];

function validAmount(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 1 && value <= MAX_PAYMENT;
}

function paymentInvalid(p: Payment): boolean {
  if (!validAmount(p.amount)) return true;
  if (p.method === "CASH") return !Number.isInteger(p.tendered) || p.tendered < p.amount;
  return p.tendered !== p.amount || (p.method === "BANK_TRANSFER" && !p.bankAccountId);
}

export function summarizePayments(
  total: number,
  payments: readonly Payment[],
  options: { allowUnderpaid?: boolean } = {},
): PaymentSummary {
  let paid = 0;
  let change = 0;
  const blockers: PaymentBlocker[] = [];
  for (const p of payments) {
    paid += p.amount;
    if (p.method === "CASH") change += p.tendered - p.amount;
    if (paymentInvalid(p)) blockers.push({ code: "LINE_INVALID", id: p.id });
  }
  if (paid > total) blockers.push({ code: "LINE_INVALID", id: payments.at(-1)?.id ?? "" });
  if (paid < total && !options.allowUnderpaid) blockers.push({ code: "UNDERPAID", missing: total - paid });
  return { total, paid, remaining: Math.max(total - paid, 0), change, complete: blockers.length === 0, blockers };
}

/** Cash beyond what is due becomes change, never an overpayment. */
export function cashPayment(id: string, tendered: number, remaining: number): Payment | null {
  if (!validAmount(tendered) || !(remaining > 0)) return null;
  return { id, method: "CASH", amount: Math.min(tendered, remaining), tendered, reference: null, bankAccountId: null };
}

export function nonCashPayment(
  id: string,
  method: Exclude<PaymentMethod, "CASH">,
  amount: number,
  remaining: number,
  options: { reference?: string | null; bankAccountId?: string | null } = {},
): Payment | null {
  if (!validAmount(amount) || amount > remaining) return null;
  const bankAccountId = method === "BANK_TRANSFER" ? (options.bankAccountId ?? null) : null;
  if (method === "BANK_TRANSFER" && !bankAccountId) return null;
  const reference = options.reference?.trim() || null;
  return { id, method, amount, tendered: amount, reference, bankAccountId };
}

function roundUpTo(amount: number, step: number): number {
  return Math.ceil(amount / step) * step;
}

/** The amount itself, the next round sums above it and the notes that cover it. */
export function quickCashAmounts(amountDue: number, count = 4): number[] {
  if (!(amountDue > 0)) return [];
  const candidates = new Set([
    amountDue,
    roundUpTo(amountDue, 10_000),
    roundUpTo(amountDue, 50_000),
    ...quickCashNotes.filter((note) => note >= amountDue),
  ]);
  return [...candidates].sort((a, b) => a - b).slice(0, count);
}
