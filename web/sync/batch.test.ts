import { describe, expect, it } from "vitest";
import { mergeInserts } from "./batch";

describe("merging inserts", () => {
  it("joins rows of one text, renumbering numbered parameters, and leaves other statements in place", () => {
    const up = "INSERT INTO t (a, b) VALUES (?1, ?2) ON CONFLICT (a) DO UPDATE SET b = excluded.b";
    const plain = "INSERT OR IGNORE INTO u (a) VALUES (?)";
    const del = "DELETE FROM v WHERE a = ?";
    const out = mergeInserts([
      { sql: up, params: [1, "x"] },
      { sql: del, params: [1] },
      { sql: plain, params: [1] },
      { sql: up, params: [2, "y"] },
      { sql: del, params: [2] },
      { sql: plain, params: [2] },
    ]);
    expect(out).toEqual([
      {
        sql: "INSERT INTO t (a, b) VALUES (?1, ?2), (?3, ?4) ON CONFLICT (a) DO UPDATE SET b = excluded.b",
        params: [1, "x", 2, "y"],
      },
      { sql: del, params: [1] },
      { sql: del, params: [2] },
      { sql: "INSERT OR IGNORE INTO u (a) VALUES (?), (?)", params: [1, 2] },
    ]);
  });

  it("joins inserts from a guarded SELECT into one compound SELECT, and splits long runs", () => {
    const select =
      "INSERT OR REPLACE INTO t (a, b) SELECT ?1, ?3 WHERE EXISTS (SELECT 1 FROM u WHERE id = ?1 AND s <= ?2)";
    expect(
      mergeInserts([
        { sql: select, params: [1, 0, "x"] },
        { sql: select, params: [2, 0, "y"] },
      ]),
    ).toEqual([
      {
        sql:
          "INSERT OR REPLACE INTO t (a, b) SELECT ?1, ?3 WHERE EXISTS (SELECT 1 FROM u WHERE id = ?1 AND s <= ?2) " +
          "UNION ALL SELECT ?4, ?6 WHERE EXISTS (SELECT 1 FROM u WHERE id = ?4 AND s <= ?5)",
        params: [1, 0, "x", 2, 0, "y"],
      },
    ]);
    const rows = Array.from({ length: 1200 }, (_, i) => ({ sql: "INSERT INTO t (a) VALUES (?)", params: [i] }));
    expect(mergeInserts(rows).map((s) => s.params!.length)).toEqual([500, 500, 200]);
  });
});
