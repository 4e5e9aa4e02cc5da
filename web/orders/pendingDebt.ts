import type { Statement } from "../data";

/** The customer's debt change that counts until the server has answered the event; none without one. */
export function pendingDebtStatements(eventId: string, customerId: string | null, delta: number): Statement[] {
  if (!customerId || delta === 0) return [];
  return [
    {
      sql: "INSERT INTO customer_pending_debt (event_id, customer_id, delta) VALUES (?, ?, ?)",
      params: [eventId, customerId, delta],
    },
  ];
}

/** What sale `o` still owes: its total less what was paid and what its completed returns took off the debt. */
export const stillOwedSql = `MAX(0, o.total - o.paid_total - COALESCE(
  (SELECT SUM(r.debt_applied) FROM sales_returns r WHERE r.order_id = o.id AND r.status = 'COMPLETED'), 0))`;
