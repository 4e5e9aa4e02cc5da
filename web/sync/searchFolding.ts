// The search indexes' upkeep during the pull. Left to itself the engine folds an index's small pieces
// together inside whichever commit comes next, and now and then that is a fold of large pieces: a page of
// the pull then holds the database, and a sale, for a hundred milliseconds or more.
// Instead the pull turns that off and folds in small steps of its own, each its own short transaction.
import type { Db } from "../data";

/** The full-text indexes the pull and the catalogue sync keep rewriting. */
export const searchIndexes = ["store_products_fts", "products_fts"] as const;
export type SearchIndex = (typeof searchIndexes)[number];

/** Leaf pages one folding step may write; a term's whole list is written at once, so a step may write more. */
export const searchMergeStepPages = 32;

/**
 * Stops the engine folding the indexes inside commits. The setting lives in each index's own config table,
 * so it is read first and written only when it differs. A level that still piles up to the engine's crisis
 * count (16 pieces) is folded inside a commit all the same, which bounds what a missed step can cost.
 */
export async function holdSearchIndexMerging(db: Db): Promise<void> {
  for (const index of searchIndexes) {
    const rows = await db.query(`SELECT v FROM ${index}_config WHERE k = 'automerge'`);
    if (rows.length > 0 && Number(rows[0]!.v) === 0) continue;
    await db.transaction([{ sql: `INSERT INTO ${index} (${index}, rank) VALUES ('automerge', 0)` }]);
  }
}

/** One bounded folding step of an index, its own transaction; false when there was nothing to fold. */
export async function mergeSearchIndexStep(db: Db, index: SearchIndex, pages = searchMergeStepPages): Promise<boolean> {
  const results = await db.transaction([
    { sql: "SELECT total_changes() AS c" },
    { sql: `INSERT INTO ${index} (${index}, rank) VALUES ('merge', ?)`, params: [pages] },
    { sql: "SELECT total_changes() AS c" },
  ]);
  // The engine's own sign: a step that folded something counts two changes or more.
  const before = Number(results[0]?.rows[0]?.c ?? 0);
  const after = Number(results[2]?.rows[0]?.c ?? 0);
  return after - before >= 2;
}

/** Folding steps over every index until none is left to fold or `steps` ran; true when work may be left. */
export async function mergeSearchIndexes(db: Db, steps: number): Promise<boolean> {
  const pending = new Set<SearchIndex>(searchIndexes);
  for (let n = 0; n < steps && pending.size > 0;) {
    for (const index of [...pending]) {
      if (n >= steps) break;
      n += 1;
      if (!(await mergeSearchIndexStep(db, index))) pending.delete(index);
    }
  }
  return pending.size > 0;
}

/**
 * An index's pieces, each with its leaf pages, from its structure record (the engine's stable file layout:
 * a 4-byte cookie, a 4-byte version mark in newer records, varints for the levels, the pieces and a write
 * count, then for each level its merge count and pieces, each an id, a first and a last leaf page, and five
 * more varints in the newer layout). Null when the index has no record yet.
 */
export async function searchIndexPieces(
  db: Db,
  index: SearchIndex,
): Promise<{ levels: number; pieces: Map<number, number> } | null> {
  const rows = await db.query(`SELECT hex(block) AS h FROM ${index}_data WHERE id = 10`);
  const hex = rows[0]?.h;
  if (typeof hex !== "string" || hex.length < 16) return null;
  const bytes = Uint8Array.from(hex.match(/../g)!, (b) => parseInt(b, 16));
  const v2 = bytes[4] === 0xff && bytes[5] === 0 && bytes[6] === 0 && bytes[7] === 1;
  let i = v2 ? 8 : 4;
  const varint = (): number => {
    let n = 0;
    for (let k = 0; k < 9 && i < bytes.length; k++) {
      const b = bytes[i++]!;
      if (k === 8) return n * 256 + b;
      n = n * 128 + (b & 0x7f);
      if (b < 0x80) break;
    }
    return n;
  };
  const pieces = new Map<number, number>();
  const levels = varint();
  varint();
  varint();
  for (let l = 0; l < levels && i < bytes.length; l++) {
    varint();
    const count = varint();
    for (let k = 0; k < count; k++) {
      const id = varint();
      const first = varint();
      pieces.set(id, varint() - first + 1);
      if (v2) for (let e = 0; e < 5; e++) varint();
    }
  }
  return { levels, pieces };
}

/**
 * Keeps each index's folding in step with what was written to it. Left on, the engine folds about as many
 * pages as were written times the index's levels, but all at once every 64 pages written, inside whatever
 * commit crosses the mark; about the same here, in bounded steps after the writing. What was written is
 * the leaf pages of the pieces that are new since the last look (the steps' own pieces are looked past).
 */
export class SearchIndexFolding {
  private readonly seen = new Map<SearchIndex, Set<number>>();
  private readonly owed = new Map<SearchIndex, number>();

  /** Steps (at most `steps` an index) for what was written since the last look. */
  async afterWrites(db: Db, steps: number): Promise<void> {
    for (const index of searchIndexes) {
      const now = await searchIndexPieces(db, index);
      if (!now) continue;
      const seen = this.seen.get(index);
      let owed = this.owed.get(index) ?? 0;
      if (seen) {
        let written = 0;
        for (const [id, leaves] of now.pieces) if (!seen.has(id)) written += leaves;
        // The engine's own rate: the pages written times the levels.
        owed += written * Math.max(1, now.levels);
      }
      let stepped = false;
      for (let n = 0; n < steps && owed > 0; n++) {
        stepped = true;
        if (!(await mergeSearchIndexStep(db, index))) owed = 0;
        else owed -= searchMergeStepPages;
      }
      const after = stepped ? await searchIndexPieces(db, index) : now;
      this.seen.set(index, new Set((after ?? now).pieces.keys()));
      // What the step budget left is owed at the next look, up to what a page's budget can pay.
      this.owed.set(index, Math.min(Math.max(0, owed), steps * searchMergeStepPages));
    }
  }
}
