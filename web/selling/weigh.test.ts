import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { createScaleController, normalizeScaleConfig, type SaleProduct, type SaleUnit } from "../devices";
import { setLanguage } from "../strings";
import { weigh } from "./saleAreas";
import type { SaleAreaContext } from "./saleSession";

function product(units: SaleUnit[], overrides: Partial<SaleProduct> = {}): SaleProduct {
  return {
    id: "p",
    productId: null,
    name: "Thịt ba chỉ",
    units,
    baseUnit: units[0]!,
    trackInventory: true,
    allowNegativeStock: true,
    archived: false,
    stockMilli: null,
    minimumStockMilli: 0,
    soldByWeight: true,
    plu: "123",
    ...overrides,
  };
}
const kg: SaleUnit = { id: "kg", name: "kg", conversion_to_base_milli: 1000, is_base: true, price: 150_000 };
const gram: SaleUnit = { id: "g", name: "g", conversion_to_base_milli: 1000, is_base: true, price: 150 };
const box: SaleUnit = { id: "box", name: "Hộp", conversion_to_base_milli: 1000, is_base: true, price: 20_000 };

describe("weighing a product from the scale", () => {
  beforeEach(() => {
    vi.useFakeTimers({ now: 0 });
    setLanguage("en");
  });
  afterEach(() => vi.useRealTimers());

  async function setup() {
    let send: (m: { kind: "line"; text: string }) => void = () => undefined;
    const scale = createScaleController({
      invoke: async () => null,
      now: () => Date.now(),
      channel: (handler) => {
        send = handler as typeof send;
        return null;
      },
    });
    await scale.start(normalizeScaleConfig({ enabled: true, port: "COM3" }));
    const added: [string, string, number | undefined][] = [];
    const said: string[] = [];
    const context = {
      actions: {
        addProduct: async (p: SaleProduct, u: SaleUnit, q?: number) => void added.push([p.id, u.id, q]),
        focusScanBox: () => undefined,
        clearSearch: () => undefined,
        showFeedback: (f: { text: string | (() => string) } | null) => f && said.push(typeof f.text === "function" ? f.text() : f.text),
        withDiscountPermission: (a: () => void) => a(),
        refreshHeldCount: async () => undefined,
      },
    } as unknown as SaleAreaContext;
    return { scale, added, said, context, line: (text: string) => send({ kind: "line", text }) };
  }

  it("adds 0.425 kg as 425 thousandths of a kilogram unit, and as 425,000 of a gram base unit", async () => {
    const { scale, added, context, line } = await setup();
    line("ST,GS,0.425kg");
    await weigh(product([kg]), context, scale);
    await weigh(product([gram]), context, scale);
    expect(added).toEqual([
      ["p", "kg", 425],
      ["p", "g", 425_000],
    ]);
  });

  it("waits up to 3 s for a moving weight to settle", async () => {
    const { scale, added, said, context, line } = await setup();
    line("US,GS,0.420kg");
    const done = weigh(product([kg]), context, scale);
    vi.advanceTimersByTime(1000);
    line("ST,GS,0.421kg");
    await done;
    expect(added).toEqual([["p", "kg", 421]]);

    line("US,GS,0.500kg");
    const late = weigh(product([kg]), context, scale);
    vi.advanceTimersByTime(3000);
    await late;
    expect(said.at(-1)).toBe("No settled weight yet: put the goods on the scale, wait for the figure to settle and try again.");
    expect(added).toHaveLength(1);
  });

  it("refuses a product with no weight unit, a silent scale and an empty one", async () => {
    const { scale, added, said, context, line } = await setup();
    await weigh(product([box]), context, scale);
    await weigh(product([kg]), context, scale);
    line("ST,GS,0.000kg");
    await weigh(product([kg]), context, scale);
    expect(said).toEqual([
      "Thịt ba chỉ (PLU 123) is sold by weight but has no kg unit or gram base unit, or no price. Fix its unit / price on the website.",
      "Connecting to the scale…",
      "The scale is empty. Put the goods on it and try again.",
    ]);
    expect(added).toEqual([]);
  });
});
