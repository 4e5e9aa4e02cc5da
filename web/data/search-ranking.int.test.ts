import { beforeAll, expect, it } from "vitest";
import { withMigratedHost } from "../../e2e/support/migratedHost";
import { type Db, dbClient } from "./client";
import { storeProductUpsertStatements } from "./products";
import { searchStoreProducts } from "./search";

// A database of its own, so that its average name length is set here: 30 names "zk" alone, 5 with three
// "zk" among eight words, and 76 of ten words without it. A one-word "zk" ranks ahead of the long ones
// while the average is below 7.5 words, and behind them above it.
withMigratedHost();

const LETTERS = "abcdefghijklmn".split("");
const words = (count: number) => LETTERS.slice(0, count).join(" ");
const FILLER = "filler-0";

beforeAll(async () => {
  const names = [
    ...Array.from({ length: 30 }, () => "zk"),
    ...Array.from({ length: 5 }, () => "zk zk zk a b c d e"),
    ...Array.from({ length: 76 }, () => words(10)),
  ];
  await dbClient.transaction(
    names.flatMap((name, i) =>
      storeProductUpsertStatements({
        id: i >= 35 ? `filler-${i - 35}` : `zk-${i}`,
        display_name: name,
        selling_price: 1000,
      }),
    ),
  );
});

const plainRanked = async () =>
  (
    await dbClient.query<{ n: number }>(
      "SELECT rowid AS n FROM store_products_fts WHERE store_products_fts MATCH '\"zk\"*' ORDER BY rank, rowid LIMIT 5",
    )
  ).map((r) => r.n);

it("mends a remembered ranking while the average name length passes no point where two names' ranks cross, and ranks afresh when it does", async () => {
  const asked: string[] = [];
  const counting: Db = {
    query: (sql, params) => (asked.push(sql), dbClient.query(sql, params)),
    transaction: (statements) => dbClient.transaction(statements),
  };
  const ask = async () => (await searchStoreProducts(counting, "zk", 5)).map((p) => p.n);
  const [short] = await dbClient.query<{ n: number }>("SELECT min(n) AS n FROM store_products");
  const [long] = await dbClient.query<{ n: number }>(
    "SELECT min(n) AS n FROM store_products WHERE search_text LIKE 'zk zk%'",
  );
  expect(await ask()).toEqual(await plainRanked());
  expect((await ask())[0]).toBe(short!.n);

  // One filler renamed in turn: its word count, whether the average crosses 7.5, and who ranks first.
  const steps: [number, boolean, "short" | "long"][] = [
    [11, false, "short"],
    [14, true, "long"],
    [13, false, "long"],
    [10, true, "short"],
  ];
  for (const [count, crosses, first] of steps) {
    await dbClient.query("UPDATE store_products SET search_text = ? WHERE id = ?", [words(count), FILLER]);
    asked.length = 0;
    const found = await ask();
    const what = `renamed to ${count} words`;
    expect(found, what).toEqual(await plainRanked());
    expect(found[0], what).toBe((first === "short" ? short : long)!.n);
    expect(asked.filter((sql) => sql.includes("ORDER BY rank, rowid LIMIT")).length, `${what}: ranked afresh`).toBe(
      crosses ? 1 : 0,
    );
  }
});
