import { beforeEach, describe, expect, it } from "vitest";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { dbClient, type Statement } from "../data";
import { buildOutboxEvent, notifyOutboxWritten } from "./outbox";
import {
  countUnacknowledged,
  countUnsynced,
  raiseNextDeviceSeqStatement,
  readAllSyncState,
  readNextDeviceSeq,
  readSyncState,
  syncStateStatement,
} from "./syncState";

withMigratedHost();

beforeEach(async () => {
  await dbClient.transaction([
    { sql: "UPDATE sync_outbox SET status = 'ACKNOWLEDGED'" },
    { sql: "DELETE FROM sync_outbox" },
    { sql: "DELETE FROM sync_state" },
  ]);
});

const event = (overrides: Partial<Parameters<typeof buildOutboxEvent>[0]> = {}) =>
  buildOutboxEvent({
    eventType: "SALE_CREATED",
    entityType: "SALES_ORDER",
    entityId: "o1",
    actorMemberId: "m1",
    branchId: "b1",
    occurredAt: "2026-01-01T00:00:00.000Z",
    payload: { order: { id: "o1" } },
    ...overrides,
  });

const q = (sql: string) => dbClient.query(sql);

describe("outbox events in the real database", () => {
  it("number two events of one transaction consecutively and write merged stock rows", async () => {
    await dbClient.transaction([raiseNextDeviceSeqStatement(41)]);
    const a = event({
      stock: [
        { branchId: "b1", storeProductId: "p1", quantityDeltaMilli: -1000 },
        { branchId: "b1", storeProductId: "p1", quantityDeltaMilli: -500 },
        { branchId: "b1", storeProductId: "p2", quantityDeltaMilli: 2000 },
        { branchId: "b1", storeProductId: "p2", quantityDeltaMilli: -2000 },
      ],
    });
    const b = event({ approvedByMemberId: "boss" });
    await dbClient.transaction([...a.statements, ...b.statements]);
    notifyOutboxWritten();

    expect(
      await q(
        "SELECT event_id, device_seq, status, approved_by_member_id, payload FROM sync_outbox ORDER BY device_seq",
      ),
    ).toEqual([
      {
        event_id: a.eventId,
        device_seq: 41,
        status: "PENDING",
        approved_by_member_id: null,
        payload: '{"order":{"id":"o1"}}',
      },
      {
        event_id: b.eventId,
        device_seq: 42,
        status: "PENDING",
        approved_by_member_id: "boss",
        payload: '{"order":{"id":"o1"}}',
      },
    ]);
    expect(
      await q("SELECT event_id, branch_id, store_product_id, quantity_delta_milli FROM sync_pending_stock"),
    ).toEqual([{ event_id: a.eventId, branch_id: "b1", store_product_id: "p1", quantity_delta_milli: -1500 }]);
    expect(await readNextDeviceSeq(dbClient)).toBe(43);
    expect(await readSyncState(dbClient, "next_device_seq")).toBe("43");
    expect([await countUnacknowledged(dbClient), await countUnsynced(dbClient)]).toEqual([2, 2]);

    await dbClient.transaction([{ sql: "UPDATE sync_outbox SET status = 'NEEDS_REVIEW' WHERE device_seq = 41" }]);
    expect([await countUnacknowledged(dbClient), await countUnsynced(dbClient)]).toEqual([2, 1]);
  });

  it("writes nothing, business rows included, on a till that was never paired", async () => {
    const rows: Statement = { sql: "INSERT INTO sync_state (key, value) VALUES ('branch_id', 'b1')" };
    await expect(dbClient.transaction([rows, ...event().statements])).rejects.toThrow(
      "NOT NULL constraint failed: sync_outbox.device_seq",
    );
    expect(await readAllSyncState(dbClient)).toEqual({});
    expect(await q("SELECT * FROM sync_outbox")).toEqual([]);
    expect(await readNextDeviceSeq(dbClient)).toBeNull();
  });

  it("gives a rolled-back event's number to the next one", async () => {
    await dbClient.transaction([raiseNextDeviceSeqStatement(7)]);
    const failing: Statement = { sql: "INSERT INTO sync_state (key, value) VALUES ('x', NULL)" };
    await expect(dbClient.transaction([...event().statements, failing])).rejects.toThrow("NOT NULL");
    expect(await readNextDeviceSeq(dbClient)).toBe(7);
    const next = event();
    await dbClient.transaction(next.statements);
    expect(await q("SELECT event_id, device_seq FROM sync_outbox")).toEqual([
      { event_id: next.eventId, device_seq: 7 },
    ]);
  });

  it("raises the sequence only upwards and keeps other keys as written", async () => {
    await dbClient.transaction([raiseNextDeviceSeqStatement(10)]);
    await dbClient.transaction([raiseNextDeviceSeqStatement(5)]);
    expect(await readNextDeviceSeq(dbClient)).toBe(10);
    await dbClient.transaction([raiseNextDeviceSeqStatement(12), syncStateStatement("device_code", "Q01")]);
    await dbClient.transaction([syncStateStatement("device_code", "Q02")]);
    expect(await readAllSyncState(dbClient)).toEqual({ device_code: "Q02", next_device_seq: "12" });
    await expect(dbClient.transaction([syncStateStatement("next_device_seq", "3")])).rejects.toThrow(
      "sync_state: next_device_seq never goes down",
    );
  });
});
