// The search indexes' upkeep. Left to itself the engine folds an index's small pieces together inside
// whichever commit crosses its mark, and now and then that is a fold of large pieces: a page of the pull
// then holds the database, and a sale behind it, for a hundred milliseconds or more. Instead the engine's
// own folding is off while the pull runs, and the pull (and a download, for what it leaves under way) folds
// in bounded steps, each a short transaction a sale can slip between.
import type { Db } from "../data";

/** The full-text indexes, each with the table whose rows it holds. */
type SearchIndex = "store_products_fts" | "products_fts";
const indexOf = new Map<string, SearchIndex>([
  ["store_products", "store_products_fts"],
  ["products", "products_fts"],
]);
export const searchIndexes = [...indexOf.values()];

// Leaf pages one step may write at most. A term's list is written whole, so a step may write a little more.
const stepPages = 32;
// Leaf pages of folding a record of an index's table owes: about the engine's own pace, which folds the
// pages it writes times the index's levels (a product's renamed search text writes a few dozen entries).
const pagesPerRecord = 1 / 3;

// The engine's own folding: a fold whenever a level holds this many pieces (its default, used when the
// setting is absent).
const engineMerge = 4;

/**
 * Stops or restarts the engine folding the indexes inside commits. The setting lives in each index's own
 * table, so it is written only when it differs. Stopped, a level that still piles up to the engine's crisis
 * count (16 pieces) is folded inside a commit all the same, which bounds what missed steps can cost.
 */
export async function setEngineFolding(db: Db, on: boolean): Promise<void> {
  const wanted = on ? engineMerge : 0;
  for (const index of searchIndexes) {
    const rows = await db.query(`SELECT v FROM ${index}_config WHERE k = 'automerge'`);
    if (Number(rows[0]?.v ?? engineMerge) === wanted) continue;
    await db.transaction([{ sql: `INSERT INTO ${index} (${index}, rank) VALUES ('automerge', ?)`, params: [wanted] }]);
  }
}

/** One step on one index, its own transaction; false when the index had nothing to fold. */
async function foldStep(db: Db, index: SearchIndex, pages: number): Promise<boolean> {
  const results = await db.transaction([
    { sql: "SELECT total_changes() AS c" },
    { sql: `INSERT INTO ${index} (${index}, rank) VALUES ('merge', ?)`, params: [pages] },
    { sql: "SELECT total_changes() AS c" },
  ]);
  // The command itself counts one change; a step that wrote pieces counts more.
  return Number(results[2]?.rows[0]?.c ?? 0) - Number(results[0]?.rows[0]?.c ?? 0) >= 2;
}

/** Folds an index in steps until it has nothing left to fold or `pages` were folded; the pages folded. */
async function foldIndex(db: Db, index: SearchIndex, pages: number): Promise<{ folded: number; done: boolean }> {
  let folded = 0;
  while (folded < pages) {
    const step = Math.min(stepPages, pages - folded);
    if (!(await foldStep(db, index, step))) return { folded, done: true };
    folded += step;
  }
  return { folded, done: false };
}

/**
 * Folds each index in steps of at most 32 leaf pages until it has nothing left to fold (the engine's own
 * rule: a level of four pieces or a fold under way) or `pages` were folded on it.
 */
export async function foldSearchIndexes(db: Db, pages: number): Promise<void> {
  for (const index of searchIndexes) await foldIndex(db, index, pages);
}

/**
 * The folding that the pages' records owe each index, paid in whole steps once a step's worth is owed, so
 * that a page whose records owe little costs no transaction of its own. An index found with nothing left
 * to fold owes nothing more.
 */
export class FoldingDebt {
  private readonly owed = new Map<SearchIndex, number>();

  /** Adds what records of these tables owe the indexes they write into. */
  add(tables: Iterable<string>): void {
    for (const table of tables) {
      const index = indexOf.get(table);
      if (index) this.owed.set(index, (this.owed.get(index) ?? 0) + pagesPerRecord);
    }
  }

  /** Pays the whole steps owed, at most `most` pages an index; what is owed beyond that is let go. */
  async pay(db: Db, most: number): Promise<void> {
    for (const [index, owed] of this.owed) {
      if (owed < stepPages) continue;
      const due = Math.min(most, Math.floor(owed / stepPages) * stepPages);
      const { folded, done } = await foldIndex(db, index, due);
      this.owed.set(index, done ? 0 : Math.min(most, owed - folded));
    }
  }
}
