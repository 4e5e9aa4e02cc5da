import type { SqlValue, Statement } from "../data";

const VALUES = /^(INSERT [^()]*\([^()]*\) VALUES )\(((?:\?\d*)(?:, \?\d*)*)\)([^?]*)$/s;
const SELECTED = /^(INSERT [^()]*\([^()]*\) )(SELECT (?:\?\d*)(?:, \?\d*)* WHERE .*)$/s;
const mostParams = 30_000;
// Also the most terms of one compound SELECT.
const mostRows = 500;

const renumber = (text: string, by: number) =>
  by === 0 ? text : text.replace(/\?(\d+)/g, (_t, n: string) => `?${Number(n) + by}`);

function chunks(group: readonly Statement[], width: number): Statement[][] {
  const per = Math.max(1, Math.min(mostRows, Math.floor(mostParams / Math.max(1, width))));
  const out: Statement[][] = [];
  for (let i = 0; i < group.length; i += per) out.push(group.slice(i, i + per));
  return out;
}

const paramsOf = (rows: readonly Statement[]) => rows.flatMap((r) => [...(r.params ?? [])]) as SqlValue[];

/**
 * Writes many rows with few statements: statements of one text become one
 * multi-row insert. The rows' statements must be independent of each other's
 * rows, since each text's statements run together where its first one stood.
 */
export function mergeInserts(statements: readonly Statement[]): Statement[] {
  const groups = new Map<string, Statement[]>();
  for (const s of statements) {
    const group = groups.get(s.sql);
    if (group) group.push(s);
    else groups.set(s.sql, [s]);
  }
  const out: Statement[] = [];
  for (const [sql, group] of groups) {
    const values = VALUES.exec(sql);
    const selected = values ? null : SELECTED.exec(sql);
    if (group.length === 1 || (!values && !selected)) {
      out.push(...group);
      continue;
    }
    const width = group[0]!.params?.length ?? 0;
    const numbered = /\?\d/.test(sql);
    const step = (k: number) => (numbered ? k * width : 0);
    for (const rows of chunks(group, width)) {
      const joined = values
        ? `${values[1]}${rows.map((_, k) => `(${renumber(values[2]!, step(k))})`).join(", ")}${values[3]}`
        : `${selected![1]}${rows.map((_, k) => renumber(selected![2]!, step(k))).join(" UNION ALL ")}`;
      out.push({ sql: joined, params: paramsOf(rows) });
    }
  }
  return out;
}
