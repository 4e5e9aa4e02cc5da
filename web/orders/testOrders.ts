// Stored sales for the tests of this area, written as the till or a pull would leave them.
import type { Statement } from "../data";

export interface TestOrderLine {
  product?: string;
  name?: string;
  unit?: string;
  quantityMilli?: number;
  baseMilli?: number;
  unitPrice?: number;
  lineTotal?: number;
}

export interface TestOrder {
  id: string;
  orderNo?: string;
  createdAt?: string;
  customer?: { id: string; name: string } | null;
  cashierMemberId?: string;
  cashierName?: string;
  shiftId?: string | null;
  channel?: string;
  status?: "COMPLETED" | "CANCELLED";
  lines?: TestOrderLine[];
  /** Paid amounts by method, in the order they were taken; defaults to the whole total in cash. */
  payments?: [method: string, amount: number][];
  note?: string | null;
}

/** The statements of one stored sale; the total is the sum of the line totals. */
export function testOrder(order: TestOrder): Statement[] {
  const lines = (order.lines ?? [{}]).map((l, i) => {
    const quantityMilli = l.quantityMilli ?? 1000;
    const unitPrice = l.unitPrice ?? 10_000;
    return {
      id: `${order.id}-l${i + 1}`,
      product: l.product ?? "milk",
      name: l.name ?? "Sữa tươi",
      unit: l.unit ?? "hộp",
      quantityMilli,
      baseMilli: l.baseMilli ?? quantityMilli,
      unitPrice,
      lineTotal: l.lineTotal ?? Math.round((unitPrice * quantityMilli) / 1000),
    };
  });
  const total = lines.reduce((sum, l) => sum + l.lineTotal, 0);
  const payments = order.payments ?? [["CASH", total]];
  const paid = payments.reduce((sum, [, amount]) => sum + amount, 0);
  const createdAt = order.createdAt ?? new Date().toISOString();
  return [
    {
      sql: `INSERT INTO sales_orders (id, order_no, branch_id, cash_session_id, customer_id, customer_name,
              cashier_member_id, cashier_name, channel, status, subtotal, total, paid_total, note, created_at)
            VALUES (?, ?, 'b1', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      params: [
        order.id,
        order.orderNo ?? `HD-Q01-${order.id}`,
        order.shiftId ?? null,
        order.customer?.id ?? null,
        order.customer?.name ?? null,
        order.cashierMemberId ?? "m1",
        order.cashierName ?? "Minh",
        order.channel ?? "POS",
        order.status ?? "COMPLETED",
        total,
        total,
        paid,
        order.note ?? null,
        createdAt,
      ],
    },
    ...lines.map((l, i) => ({
      sql: `INSERT INTO sales_order_items (id, order_id, line_no, store_product_id, product_name, unit_name,
              quantity_milli, base_quantity_milli, unit_price, line_total) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
      params: [
        l.id,
        order.id,
        i + 1,
        l.product,
        l.name,
        l.unit,
        l.quantityMilli,
        l.baseMilli,
        l.unitPrice,
        l.lineTotal,
      ],
    })),
    ...payments.map(([method, amount], i) => ({
      sql: "INSERT INTO payments (id, order_id, method, amount, created_at) VALUES (?, ?, ?, ?, ?)",
      params: [`${order.id}-p${i + 1}`, order.id, method, amount, createdAt],
    })),
  ];
}
