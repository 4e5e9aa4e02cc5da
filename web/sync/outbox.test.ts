import { describe, expect, it } from "vitest";
import { buildOutboxEvent, mergeStockDeltas, notifyOutboxWritten, onOutboxWritten } from "./outbox";
import { moneyText, quantityText } from "../strings";
import { raiseNextDeviceSeqStatement } from "./syncState";

const input = {
  eventType: "CASH_IN_RECORDED",
  entityType: "CASH_SESSION",
  entityId: "s1",
  actorMemberId: "m1",
  branchId: "b1",
  occurredAt: "2026-01-01T00:00:00.000Z",
};

describe("mergeStockDeltas", () => {
  it("sums per branch and product in first-seen order and drops what cancels out", () => {
    expect(
      mergeStockDeltas([
        { branchId: "b1", storeProductId: "p2", quantityDeltaMilli: -1000 },
        { branchId: "b1", storeProductId: "p1", quantityDeltaMilli: 2000 },
        { branchId: "b2", storeProductId: "p2", quantityDeltaMilli: -500 },
        { branchId: "b1", storeProductId: "p1", quantityDeltaMilli: -2000 },
        { branchId: "b1", storeProductId: "p2", quantityDeltaMilli: -250 },
      ]),
    ).toEqual([
      { branchId: "b1", storeProductId: "p2", quantityDeltaMilli: -1250 },
      { branchId: "b2", storeProductId: "p2", quantityDeltaMilli: -500 },
    ]);
  });

  it("refuses a fraction of a thousandth", () => {
    expect(() => mergeStockDeltas([{ branchId: "b", storeProductId: "p", quantityDeltaMilli: 1.5 }])).toThrow(
      "stock deltas are integer milli",
    );
  });
});

describe("buildOutboxEvent", () => {
  it("leaves optional fields out of the payload instead of sending null", () => {
    const { statements } = buildOutboxEvent({
      ...input,
      payload: { a: 1, note: null, nested: { b: null, c: "x" }, list: [1, null], gone: undefined },
    });
    expect(JSON.parse(String(statements[0]!.params![8]))).toEqual({ a: 1, nested: { c: "x" }, list: [1, null] });
  });

  it("writes the approver column only for a non-empty approver", () => {
    const without = buildOutboxEvent({ ...input, approvedByMemberId: "", payload: {} }).statements[0]!;
    const withOne = buildOutboxEvent({ ...input, approvedByMemberId: "boss", payload: {} }).statements[0]!;
    expect(without.sql).not.toContain("approved_by_member_id");
    expect(withOne.sql).toContain("approved_by_member_id");
    expect(withOne.params!.at(-1)).toBe("boss");
  });

  it("needs a payload", () => {
    expect(() => buildOutboxEvent({ ...input, payload: undefined })).toThrow("an event needs a payload");
  });

  it("keeps a given event id and otherwise makes one", () => {
    expect(buildOutboxEvent({ ...input, eventId: "e-1", payload: {} }).eventId).toBe("e-1");
    expect(buildOutboxEvent({ ...input, payload: {} }).eventId).toMatch(/^[0-9a-f-]{36}$/);
  });
});

describe("raiseNextDeviceSeqStatement", () => {
  it.each([0, -1, 1.5, Number.NaN])("refuses %s", (n) => {
    expect(() => raiseNextDeviceSeqStatement(n)).toThrow(`device sequence must be a positive integer, got ${n}`);
  });
});

describe("payload texts", () => {
  it.each([
    [15000, "15000.00"],
    [0, "0.00"],
    [-2500, "-2500.00"],
    [12.9, "12.00"],
    [12345678901234567890n, "12345678901234567890.00"],
  ])("moneyText(%s) is %s", (value, text) => expect(moneyText(value)).toBe(text));

  it.each([
    [1500, "1.5"],
    [1000, "1"],
    [2000, "2"],
    [125, "0.125"],
    [1010, "1.01"],
    [-2500, "-2.5"],
    [0, "0"],
  ])("quantityText(%s) is %s", (value, text) => expect(quantityText(value)).toBe(text));
});

describe("notifyOutboxWritten", () => {
  it("reaches every listener even when one throws, until it unsubscribes", () => {
    const seen: string[] = [];
    const offA = onOutboxWritten(() => {
      throw new Error("boom");
    });
    const offB = onOutboxWritten(() => seen.push("b"));
    notifyOutboxWritten();
    offB();
    notifyOutboxWritten();
    offA();
    expect(seen).toEqual(["b"]);
  });
});
