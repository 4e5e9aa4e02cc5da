// Probes that put a developer's database into states the till must survive.
import { dbBackup, migrations, runMigrations, type Db, type MigrationResult } from "../data";
import { buildOutboxEvent, newId, notifyOutboxWritten, readSyncState, syncKeys } from "../sync";

export const PROBE_MIGRATION_TABLE = "migration_probe";

/**
 * Runs the real migrations plus one more named "probe": afterwards the
 * application refuses the database as newer than itself.
 */
export function migrateProbe(db: Db): Promise<MigrationResult> {
  const probe = {
    version: migrations.length + 1,
    name: "probe",
    statements: [{ sql: `CREATE TABLE ${PROBE_MIGRATION_TABLE} (id INTEGER PRIMARY KEY)` }],
  };
  return runMigrations(db, [...migrations, probe], { backup: dbBackup });
}

export interface EnqueueProbeOptions {
  storeProductId?: string;
  actorMemberId?: string;
}

export interface EnqueueProbeResult {
  eventId: string;
  orderId: string;
  storeProductId: string;
}

const PROBE_DELTA_MILLI = -2000;

/** Writes one probe sale event taking two units of a store product out of stock. */
export async function enqueueProbe(db: Db, options: EnqueueProbeOptions = {}): Promise<EnqueueProbeResult> {
  const branchId = await readSyncState(db, syncKeys.branchId);
  if (branchId === null) throw new Error("the till has no branch_id: pair it before writing a probe event");
  let storeProductId = options.storeProductId;
  if (storeProductId === undefined) {
    const rows = await db.query<{ id: string }>("SELECT id FROM store_products WHERE is_active = 1 ORDER BY n LIMIT 1");
    storeProductId = rows[0]?.id;
    if (storeProductId === undefined) throw new Error("no active store product to write a probe sale for");
  }
  const orderId = newId();
  const event = buildOutboxEvent({
    eventType: "SALE_CREATED",
    entityType: "SALES_ORDER",
    entityId: orderId,
    actorMemberId: options.actorMemberId ?? "probe",
    branchId,
    occurredAt: new Date().toISOString(),
    payload: { probe: true, order_id: orderId, items: [{ store_product_id: storeProductId, quantity: "2" }] },
    stock: [{ branchId, storeProductId, quantityDeltaMilli: PROBE_DELTA_MILLI }],
  });
  await db.transaction(event.statements);
  notifyOutboxWritten();
  return { eventId: event.eventId, orderId, storeProductId };
}
