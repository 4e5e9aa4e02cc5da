import { beforeEach, describe, expect, it } from "vitest";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { dbClient } from "../data";
import type { Cart } from "./cart";
import { activeGroupNames, bestGroupPrice } from "./groupPrices";
import { countHeldCarts, holdCart, listHeldCarts, resumeHeldCart } from "./heldCarts";
import { refreshCart } from "./refresh";
import { testCart, testCustomer, testLine } from "./testCarts";
import { pairedStore, testBranch, wipeStore } from "../../e2e/support/testStore";

withMigratedHost();

beforeEach(async () => {
  await dbClient.transaction([
    ...wipeStore(),
    ...pairedStore(),
    {
      sql: `INSERT INTO customer_price_groups (id, name, is_active) VALUES
              ('fixed', 'Khách sỉ', 1), ('rule', 'VIP', 1), ('same', 'An khang', 1), ('off', 'Cũ', 0), ('lower', 'b-group', 1)`,
    },
  ]);
});

const run = (...sql: string[]) => dbClient.transaction(sql.map((s) => ({ sql: s })));
const best = (groups: string[], unit = "box", list = 9500, conversion = 1000) =>
  bestGroupPrice(dbClient, groups, "milk", unit, list, conversion);

describe("bestGroupPrice", () => {
  it("takes the lowest of a fixed price and a rule", async () => {
    await run(
      "INSERT INTO store_product_group_prices (store_product_id, price_group_id, product_unit_id, price) VALUES ('milk', 'fixed', 'box', 9000)",
      "INSERT INTO customer_group_discount_rules (price_group_id, scope, kind, value) VALUES ('rule', 'ALL', 'PERCENT', 1000)",
    );
    expect(await best(["fixed", "rule"])).toEqual({ price: 8550, name: "VIP" });
    expect(await best(["fixed"])).toEqual({ price: 9000, name: "Khách sỉ" });
    expect(await best(["fixed"], "pack")).toBeNull();
  });

  it("prefers a group's product rule, then category, then everything", async () => {
    await run(
      `INSERT INTO customer_group_discount_rules (price_group_id, scope, target_id, kind, value) VALUES
         ('rule', 'ALL', NULL, 'PERCENT', 5000), ('rule', 'CATEGORY', 'dairy', 'AMOUNT', 1000),
         ('rule', 'PRODUCT', 'bag', 'PERCENT', 9000), ('same', 'CATEGORY', 'other', 'PERCENT', 9000)`,
    );
    // The category rule: 9,500 − 1,000 per base unit on a pack of 6.
    expect(await best(["rule"], "pack", 70_000, 6000)).toEqual({ price: 64_000, name: "VIP" });
    await run(
      "INSERT INTO customer_group_discount_rules (price_group_id, scope, target_id, kind, value) VALUES ('rule', 'PRODUCT', 'milk', 'PERCENT', 100)",
    );
    expect(await best(["rule"])).toEqual({ price: 9405, name: "VIP" });
    expect(await best(["same"])).toBeNull();
  });

  it("breaks a tie by the name sorting first and skips inactive groups", async () => {
    await run(
      `INSERT INTO store_product_group_prices (store_product_id, price_group_id, product_unit_id, price) VALUES
         ('milk', 'rule', 'box', 8000), ('milk', 'same', 'box', 8000), ('milk', 'lower', 'box', 8000), ('milk', 'off', 'box', 1)`,
    );
    expect(await best(["rule", "same", "lower", "off"])).toEqual({ price: 8000, name: "An khang" });
    expect(await best(["off"])).toBeNull();
    expect(await best([])).toBeNull();
  });

  it("names the active groups without regard to case", async () => {
    expect(await activeGroupNames(dbClient, ["rule", "lower", "same", "off", "missing"])).toEqual([
      "An khang",
      "b-group",
      "VIP",
    ]);
    expect(await activeGroupNames(dbClient, [])).toEqual([]);
  });
});

const milkLine = testLine({
  storeProductId: "milk",
  productUnitId: "box",
  name: "Old name",
  unitPrice: 11_000,
  listPrice: 11_000,
});

describe("refreshCart", () => {
  it("re-prices with the group, re-reads stock, flags gone and inactive products and caps points", async () => {
    await run(
      "INSERT INTO store_product_group_prices (store_product_id, price_group_id, product_unit_id, price) VALUES ('milk', 'rule', 'box', 11000)",
      "INSERT INTO store_products (id, display_name, selling_price, is_active, search_text) VALUES ('old', 'Bánh cũ', 5000, 0, 'x')",
      "INSERT INTO store_product_units (store_product_id, id, name, conversion_to_base_milli) VALUES ('old', 'u', 'gói', 1000)",
      "UPDATE customers SET points_balance = 8, price_group_ids = '[\"rule\"]', name = 'Lan Nguyễn' WHERE id = 'c1'",
    );
    const gone = testLine({ storeProductId: "gone", unitPrice: 777 });
    const cart: Cart = testCart(
      [
        milkLine,
        testLine({ storeProductId: "old", productUnitId: "u", unitPrice: 5000, listPrice: 5000 }),
        gone,
        testLine({ storeProductId: "bag", productUnitId: "piece", unitPrice: 2500, noGroup: true }),
      ],
      { customer: testCustomer({ priceGroupIds: ["rule"] }), redeemPoints: 12.5 },
    );
    const { cart: fresh, changedPrices, unavailable } = await refreshCart(dbClient, cart, testBranch);
    expect([changedPrices, unavailable]).toEqual([1, 2]);
    expect(fresh.lines[0]).toMatchObject({
      name: "Sữa tươi",
      unitName: "hộp",
      unitPrice: 11_000,
      listPrice: 12_000,
      groupAlt: { price: 11_000, name: "VIP" },
      noGroup: false,
      trackInventory: true,
      stockMilli: 50_000,
      archived: false,
    });
    expect(fresh.lines[1]).toMatchObject({ archived: true, unitPrice: 5000, stockMilli: 0 });
    expect(fresh.lines[2]).toEqual({ ...gone, archived: true });
    expect(fresh.lines[3]).toMatchObject({ unitPrice: 3000, noGroup: false, trackInventory: false, stockMilli: null });
    expect(fresh.lines[3]).not.toHaveProperty("groupAlt");
    expect(fresh.customer).toMatchObject({
      id: "c1",
      name: "Lan Nguyễn",
      pointsBalance: 8,
      debtBalance: 10_000,
      priceGroupIds: ["rule"],
    });
    expect(fresh.redeemPoints).toBe(8);
  });
});

describe("held carts", () => {
  const holder = { memberId: "m1", memberName: "Minh" };

  it("holds at most 30 carts, lists them oldest first and refreshes one when it is called back", async () => {
    const cart = testCart([milkLine, testLine({ name: "B" }), testLine({ name: "C" }), testLine({ name: "D" })], {
      customer: testCustomer(),
      redeemPoints: 5,
    });
    const first = await holdCart(dbClient, cart, {
      ...holder,
      label: "  Bàn 3 ",
      now: new Date("2026-01-01T01:00:00Z"),
    });
    for (let i = 1; i < 30; i++)
      await holdCart(dbClient, testCart([testLine()]), { ...holder, now: new Date("2026-01-01T02:00:00Z") });
    await expect(holdCart(dbClient, testCart([testLine()]), holder)).rejects.toThrow(
      "TOO_MANY: 30 carts are already held",
    );
    await expect(holdCart(dbClient, testCart([]), holder)).rejects.toThrow("EMPTY: there is nothing in the cart");
    expect(await countHeldCarts(dbClient)).toBe(30);

    const [listed] = await listHeldCarts(dbClient);
    // Points are not taken off the stored total.
    expect(listed).toEqual({
      id: first,
      memberId: "m1",
      memberName: "Minh",
      label: "Bàn 3",
      itemCount: 4,
      total: 41_000,
      createdAt: "2026-01-01T01:00:00.000Z",
      preview: ["Old name", "B", "C"],
    });

    const resumed = await resumeHeldCart(dbClient, first, testBranch);
    expect(resumed.cart.lines[0]).toMatchObject({ name: "Sữa tươi", unitPrice: 12_000 });
    expect(resumed.cart.redeemPoints).toBe(5);
    expect(await countHeldCarts(dbClient)).toBe(29);
    await expect(resumeHeldCart(dbClient, first, testBranch)).rejects.toThrow(`NOT_FOUND: ${first}`);
  });

  it("keeps a held cart that cannot be read", async () => {
    await run(
      "INSERT INTO held_carts (id, member_id, cart, item_count, total, created_at) VALUES ('h1', 'm1', '{\"lines\": 5}', 1, 0, 'x')",
    );
    await expect(resumeHeldCart(dbClient, "h1", testBranch)).rejects.toMatchObject({
      name: "HeldError",
      code: "BROKEN",
      message: "BROKEN: the saved cart cannot be read",
    });
    expect(await listHeldCarts(dbClient)).toMatchObject([{ id: "h1", preview: [] }]);
  });
});
