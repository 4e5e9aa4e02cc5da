import { beforeEach, describe, expect, it } from "vitest";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { pairedStore, wipeStore } from "../../e2e/support/testStore";
import { dbClient } from "../data";
import { useCartStore, useSaleScreenStore, type CartProduct } from "../selling";
import { cashierSession as member } from "../../e2e/support/members";
import { useSessionStore } from "../staff";
import { setLanguage } from "../strings";
import "./session";

withMigratedHost();

const unit = { id: "milk-box", name: "Hộp", conversion_to_base_milli: 1000, price: 32_000 };
const milk: CartProduct = {
  id: "milk",
  name: "Sữa tươi",
  baseUnit: unit,
  trackInventory: false,
  allowNegativeStock: true,
  archived: false,
};
const held = () => dbClient.query("SELECT member_id, member_name, label, item_count FROM held_carts");
const settled = () => new Promise((resolve) => setTimeout(resolve, 200));

beforeEach(async () => {
  setLanguage("en");
  await dbClient.transaction([...wipeStore(), ...pairedStore()]);
  useSessionStore.getState().end("start");
  useCartStore.getState().clear();
  useSaleScreenStore.getState().setLastSale(null);
  // Whoever last built a cart here has had it handed over.
  useSessionStore.getState().signIn(member("m1", "Lan"));
  useSessionStore.getState().end("locked");
});

describe("a cart at the idle lock", () => {
  it("is held under the member who built it when another member signs in", async () => {
    useSessionStore.getState().signIn(member("m1", "Lan"));
    useCartStore.getState().add(milk, unit, 2000);
    useSaleScreenStore
      .getState()
      .setLastSale({ orderId: "o", orderNo: "HD-1", total: 1, paid: 1, change: 0, debt: 0, printed: true });
    useSessionStore.getState().end("idle");
    useSessionStore.getState().signIn(member("m2", "Hà"));
    expect(useCartStore.getState().cart.lines).toEqual([]);
    expect(useSaleScreenStore.getState().lastSale).toBeNull();
    await settled();
    expect(await held()).toEqual([
      { member_id: "m1", member_name: "Lan", label: "Held when the screen locked", item_count: 1 },
    ]);
  });

  it("is still on screen, untouched, when the same member signs back in", async () => {
    useSessionStore.getState().signIn(member("m1", "Lan"));
    useCartStore.getState().add(milk, unit, 2000);
    const before = useCartStore.getState().cart;
    useSessionStore.getState().end("idle");
    useSessionStore.getState().signIn(member("m1", "Lan"));
    await settled();
    expect(useCartStore.getState().cart).toBe(before);
    expect(await held()).toEqual([]);
  });
});
