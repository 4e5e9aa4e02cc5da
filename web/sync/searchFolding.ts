// The search indexes' upkeep. Left to itself the engine folds an index's small pieces together inside
// whichever commit crosses its mark, and now and then that is a fold of large pieces: a page of the pull
// then holds the database, and a sale behind it, for a hundred milliseconds or more. Instead the engine's
// own folding is off and the pull folds in bounded steps, each a short transaction a sale can slip between.
import type { Db } from "../data";

/** The full-text indexes, each with the table whose rows it holds. */
const indexOf = new Map([
  ["store_products", "store_products_fts"],
  ["products", "products_fts"],
] as const);
export const searchIndexes = [...indexOf.values()];
type SearchIndex = (typeof searchIndexes)[number];

// Leaf pages one step may write. A term's list is written whole, so a step may write a little more.
const stepPages = 32;
// Records of an index's table a step's worth of folding keeps up with: what the engine itself would fold
// for them, the pages they write times the index's levels.
const recordsPerStep = 40;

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

/** One bounded step on one index, its own transaction; false when the index had nothing to fold. */
async function foldStep(db: Db, index: SearchIndex): Promise<boolean> {
  const results = await db.transaction([
    { sql: "SELECT total_changes() AS c" },
    { sql: `INSERT INTO ${index} (${index}, rank) VALUES ('merge', ?)`, params: [stepPages] },
    { sql: "SELECT total_changes() AS c" },
  ]);
  // The command itself counts one change; a step that wrote pieces counts more.
  return Number(results[2]?.rows[0]?.c ?? 0) - Number(results[0]?.rows[0]?.c ?? 0) >= 2;
}

/** Steps for the indexes that records of these tables write into, about as many as they need. */
export function foldingFor(tables: Iterable<string>, most: number): Map<SearchIndex, number> {
  const records = new Map<SearchIndex, number>();
  for (const table of tables) {
    const index = indexOf.get(table as never);
    if (index) records.set(index, (records.get(index) ?? 0) + 1);
  }
  return new Map([...records].map(([index, n]) => [index, Math.min(most, Math.ceil(n / recordsPerStep))]));
}

/**
 * Folds each index in steps until it has nothing left to fold (the engine's own rule: a level of four
 * pieces or a fold under way) or its steps ran out: `steps` for each index, or as many as the map gives.
 */
export async function foldSearchIndexes(db: Db, steps: number | Map<SearchIndex, number>): Promise<void> {
  for (const index of searchIndexes) {
    const most = typeof steps === "number" ? steps : (steps.get(index) ?? 0);
    for (let n = 0; n < most && (await foldStep(db, index)); n++);
  }
}
