import { beforeEach, describe, expect, it } from "vitest";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { pairedStore, testBranch, wipeStore } from "../../e2e/support/testStore";
import { dbClient } from "../data";
import { onOutboxWritten } from "../sync";
import { createCustomer, CustomerError, getCustomer, listDebtors, normalizePhone, searchCustomers } from "./customers";

withMigratedHost();

beforeEach(async () => {
  await dbClient.transaction([...wipeStore(), ...pairedStore()]);
});

const run = (...sql: string[]) => dbClient.transaction(sql.map((s) => ({ sql: s })));
const create = (fields: Partial<Parameters<typeof createCustomer>[1]> = {}) =>
  createCustomer(dbClient, { name: "Anh Tuấn", memberId: "m1", branchId: testBranch, ...fields });
const eventCount = async () =>
  Number((await dbClient.query<{ n: number }>("SELECT COUNT(*) AS n FROM sync_outbox"))[0]?.n);
const customerCount = async () =>
  Number((await dbClient.query<{ n: number }>("SELECT COUNT(*) AS n FROM customers"))[0]?.n);

describe("normalizePhone", () => {
  it.each([
    ["+84 903 111 222", "0903111222"],
    ["84 903 111 222", "0903111222"],
    ["0903.111.222", "0903111222"],
    ["0903-111-222", "0903111222"],
    ["84 12 345", "8412345"],
    ["(+84) 28 3822 1234", "02838221234"],
    ["+1 415 555 0100", "+14155550100"],
    ["abc", ""],
  ])("%s gives %s", (typed, normal) => {
    expect(normalizePhone(typed)).toBe(normal);
  });
});

describe("creating a customer", () => {
  it("writes the customer and its event, tells the push loop, and returns it as pending", async () => {
    let woken = 0;
    const stop = onOutboxWritten(() => woken++);
    const { customer, existing } = await create({
      name: "  Anh   Tuấn ",
      phone: "+84 912 345 678",
      now: new Date("2026-03-01T02:00:00.000Z"),
    });
    stop();
    expect(existing).toBe(false);
    expect(woken).toBe(1);
    expect(customer).toMatchObject({ name: "Anh Tuấn", phone: "0912345678", pending: true, debtBalance: 0 });
    expect(await getCustomer(dbClient, customer.id)).toEqual(customer);
    expect(
      await dbClient.query("SELECT status, search_text, version, sync_seq, local_only FROM customers WHERE id = ?", [
        customer.id,
      ]),
    ).toEqual([{ status: "ACTIVE", search_text: "anh tuan 0912345678", version: 0, sync_seq: 0, local_only: 1 }]);
    const [event] = await dbClient.query<Record<string, string>>(
      "SELECT event_type, entity_type, entity_id, actor_member_id, branch_id, occurred_at, payload FROM sync_outbox",
    );
    expect({ ...event, payload: JSON.parse(String(event?.payload)) }).toEqual({
      event_type: "CUSTOMER_CREATED",
      entity_type: "CUSTOMER",
      entity_id: customer.id,
      actor_member_id: "m1",
      branch_id: testBranch,
      occurred_at: "2026-03-01T02:00:00.000Z",
      payload: { customer: { id: customer.id, name: "Anh Tuấn", phone: "0912345678" } },
    });
  });

  it("stops being pending once the server acknowledged the event", async () => {
    const { customer } = await create();
    await run("UPDATE sync_outbox SET status = 'ACKNOWLEDGED'");
    expect((await getCustomer(dbClient, customer.id))?.pending).toBe(false);
  });

  it("leaves a blank phone out of the row and the payload", async () => {
    const { customer } = await create({ phone: "   " });
    expect(customer.phone).toBeNull();
    const [row] = await dbClient.query<{ payload: string }>("SELECT payload FROM sync_outbox");
    expect(JSON.parse(String(row?.payload))).toEqual({ customer: { id: customer.id, name: "Anh Tuấn" } });
  });

  it.each(["+84 903 111 222", "84 903 111 222", "0903.111.222"])(
    "with %s returns the active customer who has that number and writes nothing",
    async (phone) => {
      const { customer, existing } = await create({ phone });
      expect(existing).toBe(true);
      expect(customer).toMatchObject({ id: "c1", name: "Chị Lan", pending: false, debtBalance: 10000 });
      expect(await eventCount()).toBe(0);
      expect(await customerCount()).toBe(1);
    },
  );

  it("does not reuse an inactive customer's number", async () => {
    await run("UPDATE customers SET status = 'INACTIVE' WHERE id = 'c1'");
    const { existing } = await create({ phone: "0903111222" });
    expect(existing).toBe(false);
  });

  it.each([
    [{ name: "   " }, "NAME_REQUIRED"],
    [{ name: "x".repeat(121) }, "NAME_TOO_LONG"],
    [{ phone: "0903111" }, "PHONE_INVALID"],
    [{ phone: "0903 111 222 333 444" }, "PHONE_INVALID"],
    [{ phone: "ab" }, "PHONE_INVALID"],
  ])("refuses %o with %s and writes nothing", async (fields, code) => {
    const failure = await create(fields).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(CustomerError);
    expect(failure).toMatchObject({ code, name: "CustomerError" });
    expect(await eventCount()).toBe(0);
  });

  it("takes a name of exactly 120 characters", async () => {
    const { customer } = await create({ name: "y".repeat(120) });
    expect(customer.name).toHaveLength(120);
  });
});

describe("finding customers", () => {
  beforeEach(async () => {
    await run(
      "DELETE FROM customers",
      `INSERT INTO customers (id, code, name, phone, status, search_text, debt_balance, credit_limit, price_group_ids) VALUES
        ('k1', 'KH001', 'Cửa hàng Tạp hóa Bình An', '0911000001', 'ACTIVE', 'cua hang tap hoa binh an 0911000001 kh001', 0, 0, '["g1", 5]'),
        ('k2', 'KH002', 'Tạp hóa Minh', '0911000002', 'ACTIVE', 'tap hoa minh 0911000002 kh002', 250000, 1000000, 'not json'),
        ('k3', 'KH003', 'Bà Ba 100%', NULL, 'ACTIVE', 'ba ba 100% kh003', 50000, 0, '[]'),
        ('k4', 'KH004', 'Bà Ba 1000', NULL, 'ACTIVE', 'ba ba 1000 kh004', 0, 0, '[]'),
        ('k5', 'TAP HOA', 'Zeta tap hoa', '0911000005', 'ACTIVE', 'zeta tap hoa 0911000005 tap hoa', 0, 0, '[]'),
        ('k6', 'KH006', 'Tạp hóa Cũ', '0911000006', 'INACTIVE', 'tap hoa cu 0911000006 kh006', 900000, 0, '[]')`,
    );
  });

  const ids = async (text: string, limit?: number) => (await searchCustomers(dbClient, text, limit)).map((c) => c.id);

  it.each([
    ["tap hoa", ["k2", "k1", "k5"]],
    ["TẠP HÓA", ["k2", "k1", "k5"]],
    ["KH003", ["k3"]],
    ["100%", ["k3"]],
    ["ba_ba", []],
    ["+84 911 000 002", ["k2"]],
    ["0911.000.005", ["k5"]],
    ["0911", ["k1", "k2", "k5"]],
    ["hoa minh", ["k2"]],
    ["   ", []],
    ["0911 000 006", []],
  ])("%s finds %o", async (text, expected) => {
    expect(await ids(text)).toEqual(expected);
  });

  it("puts an exact code first, even when other names start with the words", async () => {
    // k5's code is the typed text; k2 only starts with the words.
    expect(await ids("TAP HOA")).toEqual(["k5", "k2", "k1"]);
  });

  it("keeps to the limit", async () => {
    expect(await ids("tap hoa", 2)).toEqual(["k2", "k1"]);
  });

  it("reads price groups leniently and counts pending debt", async () => {
    await run(
      "INSERT INTO sync_outbox (event_id, device_seq, event_type, entity_type, entity_id, actor_member_id, branch_id, occurred_at, payload) " +
        "VALUES ('e1', 1, 'CUSTOMER_DEBT_PAID', 'CUSTOMER', 'k2', 'm1', 'b1', '2026-01-01T00:00:00.000Z', '{}')",
      "INSERT INTO customer_pending_debt (event_id, customer_id, delta) VALUES ('e1', 'k2', -50000)",
    );
    const [k1] = await searchCustomers(dbClient, "KH001");
    const k2 = await getCustomer(dbClient, "k2");
    expect(k1?.priceGroupIds).toEqual(["g1"]);
    expect(k2).toMatchObject({ priceGroupIds: [], debtBalance: 200000, creditLimit: 1000000, code: "KH002" });
  });

  it("gets an inactive customer by id, and none for an unknown id", async () => {
    expect((await getCustomer(dbClient, "k6"))?.name).toBe("Tạp hóa Cũ");
    expect(await getCustomer(dbClient, "nobody")).toBeNull();
  });

  it("lists the active debtors, the largest debt first, narrowed by words", async () => {
    expect((await listDebtors(dbClient)).map((c) => c.id)).toEqual(["k2", "k3"]);
    expect((await listDebtors(dbClient, "tap hoa")).map((c) => c.id)).toEqual(["k2"]);
    await run(
      "INSERT INTO sync_outbox (event_id, device_seq, event_type, entity_type, entity_id, actor_member_id, branch_id, occurred_at, payload) " +
        "VALUES ('e2', 2, 'CUSTOMER_DEBT_PAID', 'CUSTOMER', 'k2', 'm1', 'b1', '2026-01-01T00:00:00.000Z', '{}')",
      "INSERT INTO customer_pending_debt (event_id, customer_id, delta) VALUES ('e2', 'k2', -250000)",
    );
    expect((await listDebtors(dbClient)).map((c) => c.id)).toEqual(["k3"]);
  });
});
