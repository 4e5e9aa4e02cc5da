import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SaleProduct } from "../devices";
import { setLanguage } from "../strings";
import { useCartStore } from "./cartStore";
import { SalePage } from "./SalePage";
import type { SaleAreaContext, SaleAreas } from "./saleSession";
import { testCart, testLine } from "./testCarts";

const unit = (id: string, name: string, price: number, base: boolean) => ({
  id,
  name,
  conversion_to_base_milli: base ? 1000 : 12_000,
  is_base: base,
  price,
});
const hit = (id: string, name: string): SaleProduct => {
  const base = unit(`${id}-u`, "gói", 4_500, true);
  return {
    id,
    productId: null,
    name,
    units: [base, unit(`${id}-t`, "thùng", 52_000, false)],
    baseUnit: base,
    trackInventory: true,
    allowNegativeStock: false,
    archived: false,
    stockMilli: 24_000,
    minimumStockMilli: 0,
    soldByWeight: false,
    plu: null,
  };
};
const hits = [hit("sp-0001", "Mì Hảo Hảo tôm chua cay 75g"), hit("sp-0002", "Mì gói Omachi sườn hầm")];

vi.mock("../devices", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../devices")>()),
  searchSaleProducts: vi.fn(async () => hits),
}));

beforeEach(() => {
  setLanguage("en");
  useCartStore.getState().clear();
});
afterEach(cleanup);

describe("the sale screen's search", () => {
  it("draws its result list again without drawing the cart, its lines or the areas beside it", async () => {
    const drawn = new Map<string, number>();
    const count = (name: string) => drawn.set(name, (drawn.get(name) ?? 0) + 1);
    const highlightedSeen: (string | null)[] = [];
    const areas: SaleAreas = {
      CustomerRow: () => (count("customer row"), null),
      PointsButton: () => (count("points button"), null),
      LineExtras: () => (count("line extras"), null),
      ActionRow: () => (count("action row"), null),
      Dialogs: () => (count("dialogs"), null),
      ScalePanel: ({ highlighted }: SaleAreaContext & { highlighted: SaleProduct | null }) => {
        highlightedSeen.push(highlighted?.id ?? null);
        return null;
      },
    };
    act(() => useCartStore.setState({ cart: testCart([testLine({ name: "Nước mắm Nam Ngư 500ml" })]) }));
    render(
      <MemoryRouter>
        <SalePage areas={areas} />
      </MemoryRouter>,
    );
    const before = new Map(drawn);
    expect(before.get("line extras")).toBeGreaterThan(0);

    fireEvent.change(screen.getByRole("searchbox"), { target: { value: "mi" } });
    expect(await screen.findByText("Mì Hảo Hảo tôm chua cay 75g")).toBeTruthy();
    fireEvent.keyDown(screen.getByRole("searchbox"), { key: "ArrowDown" });

    expect(Object.fromEntries(drawn)).toEqual(Object.fromEntries(before));
    // The scale panel follows the highlighted hit, the one it weighs.
    expect(highlightedSeen.at(-1)).toBe("sp-0002");
    expect(highlightedSeen).toContain("sp-0001");
    // The cart is still there as it was.
    expect(screen.getByText("Nước mắm Nam Ngư 500ml")).toBeTruthy();
  });
});
