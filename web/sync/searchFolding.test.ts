import { describe, expect, it } from "vitest";
import type { Db, Statement } from "../data";
import { FoldingDebt } from "./searchFolding";

/** A database whose indexes have `left` steps of folding each: the pages asked of every step run. */
function foldingDb(left: Record<string, number>) {
  const steps: { index: string; pages: number }[] = [];
  const db: Db = {
    query: async () => [],
    transaction: async (statements: readonly Statement[]) => {
      const merge = statements[1]!;
      const index = /INSERT INTO (\w+)/.exec(merge.sql)![1]!;
      const folded = (left[index] ?? 0) > 0;
      if (folded) {
        left[index]! -= 1;
        steps.push({ index, pages: merge.params![0] as number });
      }
      return [
        { rows: [{ c: 10 }], changes: 0 },
        { rows: [], changes: 1 },
        { rows: [{ c: folded ? 15 : 11 }], changes: 0 },
      ];
    },
  };
  return { db, steps };
}

const records = (table: string, n: number) => Array.from({ length: n }, () => table);

describe("the folding that pulled pages owe the search indexes", () => {
  it.each([
    // Records a page, pages: the steps paid (32 leaf pages each, a third of a page a record).
    { perPage: 40, pages: 3, steps: 1 },
    { perPage: 40, pages: 2, steps: 0 },
    { perPage: 200, pages: 1, steps: 2 },
    { perPage: 200, pages: 4, steps: 8 },
    // A page of records of other tables owes nothing.
    { perPage: 0, pages: 5, steps: 0 },
  ])("pays $steps steps for $pages pages of $perPage products", async ({ perPage, pages, steps }) => {
    const { db, steps: ran } = foldingDb({ store_products_fts: 100 });
    const debt = new FoldingDebt();
    for (let p = 0; p < pages; p++) {
      debt.add([...records("store_products", perPage), ...records("stock_balances", 200 - perPage)]);
      await debt.pay(db, 256);
    }
    expect(ran).toEqual(Array.from({ length: steps }, () => ({ index: "store_products_fts", pages: 32 })));
  });

  it("owes nothing more once an index had nothing left to fold, and no more than a page's most", async () => {
    const { db, steps } = foldingDb({ products_fts: 1, store_products_fts: 100 });
    const debt = new FoldingDebt();
    debt.add([...records("products", 200), ...records("store_products", 3_000)]);
    await debt.pay(db, 64);
    // The catalogue index folded its one step and then found nothing; the store index paid its most.
    expect(steps.map((s) => s.index)).toEqual(["products_fts", "store_products_fts", "store_products_fts"]);
    steps.length = 0;
    debt.add(records("products", 100));
    await debt.pay(db, 64);
    // The catalogue index, found empty, folds nothing; what the store index owed beyond a page's most was
    // let go down to that most, and is paid now.
    expect(steps.map((s) => s.index)).toEqual(["store_products_fts", "store_products_fts"]);
  });
});
