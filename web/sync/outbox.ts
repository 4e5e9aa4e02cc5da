import type { SqlValue, Statement } from "../data";
import { log } from "../shell";
import { newId } from "./ids";

export interface StockDelta {
  branchId: string;
  storeProductId: string;
  /** Signed thousandths of the base unit. */
  quantityDeltaMilli: number;
}

export interface OutboxEventInput {
  eventId?: string;
  eventType: string;
  schemaVersion?: number;
  entityType: string;
  entityId: string;
  actorMemberId: string;
  approvedByMemberId?: string | null;
  branchId: string;
  occurredAt: string;
  payload: unknown;
  stock?: readonly StockDelta[];
}

export interface OutboxEvent {
  eventId: string;
  statements: Statement[];
}

/** Sums deltas per branch and product, in first-seen order, and drops the ones that cancel out. */
export function mergeStockDeltas(deltas: readonly StockDelta[]): StockDelta[] {
  const merged = new Map<string, StockDelta>();
  for (const d of deltas) {
    if (!Number.isSafeInteger(d.quantityDeltaMilli)) throw new Error("stock deltas are integer milli");
    const key = JSON.stringify([d.branchId, d.storeProductId]);
    const seen = merged.get(key);
    if (seen) seen.quantityDeltaMilli += d.quantityDeltaMilli;
    else
      merged.set(key, {
        branchId: d.branchId,
        storeProductId: d.storeProductId,
        quantityDeltaMilli: d.quantityDeltaMilli,
      });
  }
  return [...merged.values()].filter((d) => d.quantityDeltaMilli !== 0);
}

// The server reads an absent field and a null one differently: optional fields are left out.
function payloadText(payload: unknown): string {
  return JSON.stringify(payload, function (this: unknown, _key, value: unknown) {
    return value === null && !Array.isArray(this) ? undefined : value;
  });
}

/**
 * The statements that write one event inside the writer's own transaction:
 * the outbox row numbered from `next_device_seq`, its pending stock rows and
 * the step of the sequence, so that all commit or roll back with the writer's rows.
 */
export function buildOutboxEvent(input: OutboxEventInput): OutboxEvent {
  if (input.payload === undefined || input.payload === null) throw new Error("an event needs a payload");
  const stock = mergeStockDeltas(input.stock ?? []);
  const eventId = input.eventId ?? newId();
  const columns = [
    "event_id",
    "device_seq",
    "event_type",
    "schema_version",
    "entity_type",
    "entity_id",
    "actor_member_id",
    "branch_id",
    "occurred_at",
    "payload",
  ];
  const values = ["?", "(SELECT CAST(value AS INTEGER) FROM sync_state WHERE key = 'next_device_seq')"];
  const params: SqlValue[] = [
    eventId,
    input.eventType,
    input.schemaVersion ?? 1,
    input.entityType,
    input.entityId,
    input.actorMemberId,
    input.branchId,
    input.occurredAt,
    payloadText(input.payload),
  ];
  values.push(...params.slice(1).map(() => "?"));
  if (input.approvedByMemberId) {
    columns.push("approved_by_member_id");
    values.push("?");
    params.push(input.approvedByMemberId);
  }
  const statements: Statement[] = [
    { sql: `INSERT INTO sync_outbox (${columns.join(", ")}) VALUES (${values.join(", ")})`, params },
    ...stock.map((d) => ({
      sql: "INSERT INTO sync_pending_stock (event_id, branch_id, store_product_id, quantity_delta_milli) VALUES (?, ?, ?, ?)",
      params: [eventId, d.branchId, d.storeProductId, d.quantityDeltaMilli],
    })),
    {
      sql: "UPDATE sync_state SET value = CAST(CAST(value AS INTEGER) + 1 AS TEXT) WHERE key = 'next_device_seq'",
    },
  ];
  return { eventId, statements };
}

const outboxListeners = new Set<() => void>();

/** Called by every writer after its event committed; wakes whoever sends the outbox. */
export function notifyOutboxWritten(): void {
  for (const listener of [...outboxListeners]) {
    try {
      listener();
    } catch (error) {
      // The event is already committed; a failing listener must not look like a failed write.
      log.error("an outbox listener failed", { error: String(error) });
    }
  }
}

/** Subscribes to `notifyOutboxWritten`; returns the function that ends it. */
export function onOutboxWritten(listener: () => void): () => void {
  outboxListeners.add(listener);
  return () => outboxListeners.delete(listener);
}
