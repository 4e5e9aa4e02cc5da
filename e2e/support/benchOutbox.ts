// A large outbox of sales for the push benchmarks, written in chunks through the page's database client.
import { dbClient, type Statement } from "../../web/data";
import { buildOutboxEvent } from "../../web/sync";

/** Queues `count` sale events after whatever is queued. */
export async function writeOutbox(count: number): Promise<void> {
  const chunk = 500;
  for (let from = 0; from < count; from += chunk) {
    const statements: Statement[] = [];
    for (let i = from; i < Math.min(count, from + chunk); i++) {
      statements.push(
        ...buildOutboxEvent({
          eventType: "SALE_CREATED",
          entityType: "SALES_ORDER",
          entityId: `o${i}`,
          actorMemberId: "m1",
          branchId: "b1",
          occurredAt: new Date(Date.UTC(2026, 2, 1, 8) + i * 1000).toISOString(),
          payload: {
            order: { id: `o${i}`, order_no: `HD-Q01-260301-${String(i + 1).padStart(6, "0")}`, total: "92500.00" },
            items: [
              { id: `i${i}a`, store_product_id: "milk", quantity: "2", unit_price: "12000.00" },
              { id: `i${i}b`, store_product_id: "bag", quantity: "1.5", unit_price: "3000.00" },
            ],
            payments: [{ id: `pay${i}`, method: "CASH", amount: "92500.00" }],
          },
          stock: [{ branchId: "b1", storeProductId: "milk", quantityDeltaMilli: -2000 }],
        }).statements,
      );
    }
    await dbClient.transaction(statements);
  }
}
