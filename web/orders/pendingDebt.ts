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
