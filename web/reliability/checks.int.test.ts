// The checks the kill and power cut runs make after each restart name each kind of damage they exist for.
import { beforeEach, expect, it } from "vitest";
import { checkDatabase, completeTestSale, newLedger, type Ledger } from "../../e2e/reliability/killRun";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { pairedStore, testBranch, wipeStore } from "../../e2e/support/testStore";
import { openShift } from "../cash";
import { dbClient, type Statement } from "../data";

withMigratedHost();

let ledger: Ledger;
let first: string;

beforeEach(async () => {
  await dbClient.transaction([...wipeStore(), ...pairedStore()]);
  await openShift(dbClient, { memberId: "m1", branchId: testBranch, deviceId: "dev-1" });
  ledger = newLedger();
  for (let n = 0; n < 3; n++) {
    const sale = await completeTestSale(n);
    ledger.sales.set(sale.orderId, sale.orderNo);
  }
  first = [...ledger.sales.keys()][0]!;
});

const sql = (text: string): Statement => ({ sql: text.replaceAll(":first", `'${first}'`) });
const dropEvent = [
  "UPDATE sales_orders SET event_id = NULL WHERE id = :first",
  "UPDATE sync_outbox SET status = 'ACKNOWLEDGED' WHERE entity_id = :first",
  "DELETE FROM sync_outbox WHERE entity_id = :first",
];

it.each([
  ["its lines", ["DELETE FROM sales_order_items WHERE order_id = :first"], ["order without items, payments"]],
  ["its payment", ["DELETE FROM payments WHERE order_id = :first"], ["order without items, payments"]],
  ["its event", dropEvent, ["order without items, payments", "device_seq gaps"]],
  [
    "the whole sale",
    [
      "DELETE FROM sales_order_items WHERE order_id = :first",
      "DELETE FROM payments WHERE order_id = :first",
      ...dropEvent,
      "DELETE FROM sales_orders WHERE id = :first",
    ],
    ["SALE counter out of step", "device_seq gaps", "acknowledged sales_orders"],
  ],
  ["a number from the counter", ["UPDATE document_counters SET last_seq = last_seq + 1"], ["SALE counter out of step"]],
  [
    "the event of a void",
    ["UPDATE sales_orders SET status = 'CANCELLED' WHERE id = :first"],
    ["void without its one event"],
  ],
])("a sale that lost %s is named", async (_what, damage, expected) => {
  await dbClient.transaction(damage.map(sql));
  const problems = await checkDatabase(ledger);
  expect(expected.filter((label) => !problems.some((p) => p.startsWith(label)))).toEqual([]);
});

it("finds nothing wrong with whole sales, and names an acknowledged void the database lacks", async () => {
  expect(await checkDatabase(ledger)).toEqual([]);
  ledger.voids.add(first);
  expect(await checkDatabase(ledger)).toEqual([`acknowledged void of ${first} lost`]);
});
