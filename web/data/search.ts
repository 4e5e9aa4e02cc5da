import type { Db, Row, SqlValue } from "./client";
import { likePattern, prefixMatchQuery, searchTokens } from "./fold";

export interface StoreProduct {
  n: number;
  id: string;
  product_id: string | null;
  display_name: string;
  selling_price: number;
  minimum_stock_milli: number;
  track_inventory: number;
  sold_by_weight: number;
  plu: string | null;
  allow_negative_stock: number;
  is_active: number;
}

export interface StoreUnit {
  id: string;
  name: string;
  conversion_to_base_milli: number;
  is_base: number;
  price: number;
}

export interface CatalogProductRow {
  n: number;
  id: string;
  name: string;
  brand: string | null;
  package_size: string | null;
  status: string;
  merged_into_product_id: string | null;
  thumbnail_url: string | null;
}

export interface CatalogUnitRow {
  id: string;
  name: string;
  conversion_to_base_milli: number;
  is_base: number;
}

const STORE_FIELDS = [
  "n",
  "id",
  "product_id",
  "display_name",
  "selling_price",
  "minimum_stock_milli",
  "track_inventory",
  "sold_by_weight",
  "plu",
  "allow_negative_stock",
  "is_active",
] as const;

const CATALOG_FIELDS = [
  "n",
  "id",
  "name",
  "brand",
  "package_size",
  "status",
  "merged_into_product_id",
  "thumbnail_url",
] as const;

const columns = (alias: string, fields: readonly string[]) => fields.map((f) => `${alias}.${f}`).join(", ");

function pick<T>(row: Row, fields: readonly string[]): T {
  return Object.fromEntries(fields.map((f) => [f, row[f] ?? null])) as T;
}

/** A store product's columns under a table alias, and the product out of a row that selected them. */
export const storeProductColumns = (alias: string) => columns(alias, STORE_FIELDS);
export const storeProductOf = (row: Row): StoreProduct => pick<StoreProduct>(row, STORE_FIELDS);

const num = (v: unknown, fallback: number) => (v === null || v === undefined ? fallback : Number(v));

export async function findStoreProductByBarcode(
  db: Db,
  code: string,
  options: { onlyStoreCodes?: boolean } = {},
): Promise<{ product: StoreProduct; unit: StoreUnit | null } | null> {
  const rows = await db.query(
    `SELECT ${columns("sp", STORE_FIELDS)}, u.id AS unit_id, u.name AS unit_name, ` +
      "u.conversion_to_base_milli AS unit_conversion, u.is_base AS unit_is_base, u.price AS unit_price " +
      "FROM store_product_barcodes b " +
      "JOIN store_products sp ON sp.id = b.store_product_id " +
      "LEFT JOIN store_product_units u ON u.store_product_id = b.store_product_id AND u.id = b.product_unit_id " +
      `WHERE b.barcode = ?${options.onlyStoreCodes ? " AND b.source = 'STORE'" : ""} ` +
      "ORDER BY sp.is_active DESC, b.is_primary DESC LIMIT 1",
    [code],
  );
  const row = rows[0];
  if (!row) return null;
  const product = pick<StoreProduct>(row, STORE_FIELDS);
  const unit =
    row["unit_id"] === null || row["unit_id"] === undefined
      ? null
      : {
          id: String(row["unit_id"]),
          name: (row["unit_name"] as string | null) ?? "",
          conversion_to_base_milli: num(row["unit_conversion"], 1000),
          is_base: num(row["unit_is_base"], 0),
          price: num(row["unit_price"], product.selling_price),
        };
  return { product, unit };
}

// The longest PLU field a weighed label has.
const LONGEST_PLU = 7;

/**
 * The texts a PLU may be stored as: a scale's label holds its number, and a store's website may keep
 * it as the scale's field shows it, so "1" is also "01", "001" … up to the longest PLU field.
 * Compared as texts, these keep the lookup on the PLU index.
 */
function pluForms(plu: string): string[] {
  const text = plu.trim();
  const bare = text.replace(/^0+(?=\d)/, "");
  if (!/^\d+$/.test(bare)) return [text];
  const forms = [bare];
  for (let length = bare.length + 1; length <= LONGEST_PLU; length++) forms.push(bare.padStart(length, "0"));
  return forms;
}

/** The weighed-product test on a PLU, under a table alias, with its parameters. */
export function weighedByPlu(alias: string, plu: string): { where: string; params: string[] } {
  const forms = pluForms(plu);
  return {
    where: `${alias}.plu IN (${forms.map(() => "?").join(", ")}) AND ${alias}.sold_by_weight = 1 AND ${alias}.is_active = 1`,
    params: forms,
  };
}

export async function findWeighedProductByPlu(db: Db, plu: string): Promise<StoreProduct | null> {
  const { where, params } = weighedByPlu("sp", plu);
  const rows = await db.query(`SELECT ${columns("sp", STORE_FIELDS)} FROM store_products sp WHERE ${where} ORDER BY sp.n LIMIT 1`, params);
  return rows[0] ? pick<StoreProduct>(rows[0], STORE_FIELDS) : null;
}

// Extra best-ranked rows read beyond the limit, so a few inactive or merged ones do not force a second query.
const RANK_SLACK = 20;
// More changed rows than this since a window was ranked, and it is ranked afresh.
const PATCH_LIMIT = 50;
// Change log entries kept. A rewrite of the same text (a pulled page of new prices) is only counted,
// so the log holds rows whose text changed, and a window ranked before it needs every entry since.
const LOG_KEPT = 5_000;

/**
 * Ranking ranks every match, and a one- or two-letter prefix matches tens of thousands of products, yet
 * the order depends on the full-text index alone. So the ranked window of row numbers is kept per query
 * and reused while the index stays as it was; the rows themselves (price, active flag) are always read anew.
 * After a change the window is mended instead of ranked afresh where the rank allows it (`mend`).
 */
interface RankedWindow {
  /** The index's structure record: any write changes it. */
  structure: string;
  /** Its row count and token totals, which the rank of every row depends on. */
  averages: string;
  /** No row of the base table has more tokens than this (an upper bound kept by the change log). */
  longest: number;
  /**
   * The change log the window counts from, its last entry already accounted for, its oldest kept entry,
   * and the count of logged writes of its base table (same text or not).
   */
  epoch: string;
  seen: number;
  oldest: number;
  writes: number;
  size: number;
  /** Every match is in the window. */
  complete: boolean;
  rows: number[];
}

// A day's searches: every one- and two-letter start a cashier types, and the words after them.
const RANK_CACHE_ENTRIES = 256;
const rankCache = new Map<string, RankedWindow>();
const rankKey = (index: string, match: string) => `${index}\u0000${match}`;

// The file path keeps two databases apart in one page's life (tests start many hosts).
const indexState = (index: string, base: string) =>
  "(SELECT (SELECT file FROM pragma_database_list WHERE name = 'main') || ':' || " +
  `COALESCE((SELECT hex(block) FROM ${index}_data WHERE id = 10), '') AS structure, ` +
  `COALESCE((SELECT hex(block) FROM ${index}_data WHERE id = 1), '') AS averages, ` +
  "(SELECT epoch FROM temp.search_log_epoch) AS epoch, " +
  "COALESCE((SELECT max(seq) FROM temp.search_changes), 0) AS logged, " +
  "COALESCE((SELECT min(seq) FROM temp.search_changes), 0) AS oldest, " +
  `COALESCE((SELECT writes FROM temp.search_log_writes WHERE base = '${base}'), 0) AS writes, ` +
  `(SELECT tokens FROM temp.search_log_longest WHERE base = '${base}') AS longest)`;

/**
 * The rows written since a window was ranked, kept by this connection alone (nothing of it is stored in
 * the database): a rewrite of the same text leaves every rank as it was and is only counted; anything
 * else is a change, logged with its row.
 */
function changeLogStatements(index: string, base: string) {
  // A row of n characters holds at most (n + 1) / 2 tokens, each at least one character with a separator between.
  const longest = `UPDATE search_log_longest SET tokens = max(tokens, (length(new.search_text) + 1) / 2) WHERE base = '${base}';`;
  const count = `UPDATE search_log_writes SET writes = writes + 1 WHERE base = '${base}';`;
  const log = (name: string, event: string, body: string) =>
    `CREATE TEMP TRIGGER IF NOT EXISTS search_log_${base}_${name} AFTER ${event} ON main.${base} ` +
    `${name === "au_old" ? "WHEN old.n IS NOT new.n " : ""}BEGIN ${body} END`;
  const changed = (row: string, when = "") =>
    `INSERT INTO search_changes (base, n, kind) SELECT '${base}', ${row}.n, 'changed'${when};`;
  return [
    "CREATE TEMP TABLE IF NOT EXISTS search_changes (seq INTEGER PRIMARY KEY, base TEXT NOT NULL, n INTEGER, kind TEXT NOT NULL)",
    "CREATE TEMP TABLE IF NOT EXISTS search_log_epoch AS SELECT hex(randomblob(8)) AS epoch",
    "CREATE TEMP TABLE IF NOT EXISTS search_log_writes (base TEXT PRIMARY KEY, writes INTEGER NOT NULL)",
    `INSERT OR IGNORE INTO temp.search_log_writes (base, writes) VALUES ('${base}', 0)`,
    "CREATE TEMP TABLE IF NOT EXISTS search_log_longest (base TEXT PRIMARY KEY, tokens INTEGER NOT NULL)",
    // The index's own sizes to start from: one byte each below 128 tokens, and more bytes sort after one.
    "INSERT OR IGNORE INTO temp.search_log_longest (base, tokens) " +
      `SELECT '${base}', CASE WHEN length(m) > 1 THEN ${FAR} ELSE COALESCE(unicode(CAST(m AS TEXT)), 0) END ` +
      `FROM (SELECT max(sz) AS m FROM main.${index}_docsize)`,
    log(
      "au",
      "UPDATE OF search_text",
      count + longest + changed("new", " WHERE NOT (old.search_text IS new.search_text AND old.n = new.n)"),
    ),
    log("au_old", "UPDATE OF search_text", changed("old")),
    log("ai", "INSERT", count + longest + changed("new")),
    log("ad", "DELETE", count + changed("old")),
  ].map((sql) => ({ sql, params: [] as SqlValue[] }));
}

const logged = new WeakMap<Db, Set<string>>();

async function ensureChangeLog(db: Db, index: string, base: string, again = false): Promise<void> {
  let bases = logged.get(db);
  if (!bases) logged.set(db, (bases = new Set()));
  if (bases.has(base) && !again) return;
  await db.transaction(changeLogStatements(index, base));
  bases.add(base);
}

// Entries that no remembered window can still use.
const pruneLog = (db: Db) =>
  db.query("DELETE FROM temp.search_changes WHERE seq < (SELECT max(seq) FROM temp.search_changes) - ?", [LOG_KEPT]);

function remember(key: string, window: RankedWindow): void {
  rankCache.delete(key);
  rankCache.set(key, window);
  if (rankCache.size > RANK_CACHE_ENTRIES) rankCache.delete(rankCache.keys().next().value!);
}

// The full-text rank, for one token: -idf * f * (K1 + 1) / (f + K1 * (1 - B + B * size / average size)), with f
// the row's matching tokens and size all its tokens. Ordering by it, the idf is a factor common to every row.
const K1 = 1.2;
const B = 0.75;
const byRank = (f: number, size: number, average: number) => (f * (K1 + 1)) / (f + K1 * (1 - B + (B * size) / average));
// Token counts past this are not mended for: near-equal ranks of such rows would need more than a double's digits.
const FAR = 128;
// How near a crossing of two rows' ranks an average size may be and their order still be trusted in doubles.
const CROSSING_MARGIN = 1e-6;

/** The average token count of the index's averages record: its row count and its column's token total. */
function averageSize(averages: string): number | null {
  const bytes = averages.match(/../g)?.map((b) => parseInt(b, 16)) ?? [];
  const values: number[] = [];
  for (let i = 0; i < bytes.length && values.length < 2;) {
    let value = 0;
    for (let k = 0; ; k++) {
      const byte = bytes[i++];
      if (byte === undefined) return null;
      if (k === 8) {
        value = value * 256 + byte;
        break;
      }
      value = value * 128 + (byte & 0x7f);
      if (byte < 0x80) break;
    }
    values.push(value);
  }
  const [rows, tokens] = values;
  return rows && tokens !== undefined ? tokens / rows : null;
}

/**
 * True when no two rows of at most `longest` tokens swap their order as the average size moves from
 * `from` to `to`, nor stand so near equal at either that doubles may not order them. Two rows with f1, f2
 * matching tokens and sizes d1, d2 rank equal only at the average 3 (d2 f1 - d1 f2) / (f2 - f1), as
 * B / (1 - B) is 3: some whole number over 3 times the difference of two counts each at most `longest`.
 * Every row's order kept, where `crossesNone` needs only one row's.
 */
function ordersKept(from: number, to: number, longest: number): boolean {
  if (!(longest < FAR)) return false;
  const low = Math.min(from, to) - CROSSING_MARGIN;
  const high = Math.max(from, to) + CROSSING_MARGIN;
  for (let q = 1; q < longest; q++) {
    if (Math.ceil((q * low) / 3) <= Math.floor((q * high) / 3)) return false;
  }
  return true;
}

/**
 * True when no row of at most `longest` tokens ranks equal with a row of f matching tokens among `size`
 * anywhere from the average size `from` to `to`: so where one stood against the other at `from`, it
 * stands at `to`, and near enough to equal for doubles to err it stands at neither. Solved for the other
 * row's size d at each of its matching counts g, from 3 (d f - size g) / (g - f) lying between the two.
 */
function crossesNone(f: number, size: number, from: number, to: number, longest: number): boolean {
  if (!(longest < FAR)) return false;
  const low = Math.min(from, to) - CROSSING_MARGIN;
  const high = Math.max(from, to) + CROSSING_MARGIN;
  for (let g = 1; g <= longest; g++) {
    const q = g - f;
    if (q === 0) continue;
    const [least, most] = q > 0 ? [low, high] : [high, low];
    const fewest = Math.max(g, Math.ceil(((least * q) / 3 + size * g) / f));
    const largest = Math.min(longest, Math.floor(((most * q) / 3 + size * g) / f));
    if (fewest <= largest) return false;
  }
  return true;
}

// Places in a window read past this are the change log's entries since the window was ranked.
const CHANGED = 1e12;

// Printable ASCII; anything else is left to the index to rank.
const ASCII = /^[ -~]*$/;
// Closer than this, two ranks might be equal once the index multiplies them by the idf in doubles.
const NEAR_EQUAL = 1e-12;

interface Counted {
  n: number;
  /** Its tokens that match, and all its tokens. */
  f: number;
  size: number;
  score: number;
}

/**
 * The matching ones of `rows` in rank order for one token at the given average size, or null when some
 * row's tokens cannot be told here (a text beyond printable ASCII, a token count unlike the index's own)
 * or two of them rank too near equal to order here. The index splits such text as here, at every
 * character but letters and digits, with letters in lower case.
 */
function rankHere(
  token: string,
  rows: readonly number[],
  read: ReadonlyMap<number, Row>,
  average: number,
): Counted[] | null {
  const ranked: Counted[] = [];
  for (const n of rows) {
    const row = read.get(n);
    const text = row?.["text"];
    if (text === null || text === undefined) continue;
    if (typeof text !== "string" || !ASCII.test(text)) return null;
    const tokens = text
      .toLowerCase()
      .split(/[^a-z0-9]+/)
      .filter((t) => t !== "");
    const f = tokens.filter((t) => t.startsWith(token)).length;
    if (f === 0) continue;
    const size = tokens.length;
    if (Number(row?.["size"]) !== size) return null;
    ranked.push({ n, f, size, score: byRank(f, size, average) });
  }
  ranked.sort((x, y) => y.score - x.score || x.n - y.n);
  for (let i = 1; i < ranked.length; i++) {
    const [x, y] = [ranked[i - 1]!, ranked[i]!];
    if (x.score !== y.score && x.score - y.score <= x.score * NEAR_EQUAL) return null;
  }
  return ranked;
}

/**
 * A remembered window as it stands now, or null when it must be ranked afresh. Unchanged index: as it
 * was. Only rewrites of the same text since (however many, as long as the log still holds them all):
 * as it was too. Otherwise, with one token, the window's rows and the changed rows are ranked again,
 * and the window ends at an unchanged row that still stands before every row outside it. Every
 * unchanged row keeps its rank up to one factor common to all while the row count and token totals stay,
 * and its order against another unchanged row while the average size passes no point where the two rank
 * equal (`crossesNone`); a row outside that came before one inside would have to pass the window's end.
 */
async function mend(
  db: Db,
  index: string,
  match: string,
  token: string | null,
  cached: RankedWindow,
  now: RankedWindow,
  changed: number[],
  read: ReadonlyMap<number, Row>,
): Promise<RankedWindow | null> {
  if (now.structure === cached.structure) return cached;
  if (now.epoch !== cached.epoch || now.epoch === "") return null;
  // Its rows reach the index only through its table, whose every write is counted: with none since and
  // the totals as they were, the index was only folded or set (the pull folds between its pages), and
  // holds what it held, so every rank stands.
  if (now.writes === cached.writes && now.averages === cached.averages)
    return { ...cached, structure: now.structure, longest: now.longest, seen: now.seen, oldest: now.oldest };
  // The index changed with nothing logged for it, or entries since were pruned: what changed is unknown.
  if (now.writes === cached.writes || now.oldest > cached.seen + 1) return null;
  if (changed.length > PATCH_LIMIT) return null;
  const steady = now.averages === cached.averages;
  const mended = {
    ...cached,
    structure: now.structure,
    averages: now.averages,
    longest: now.longest,
    seen: now.seen,
    oldest: now.oldest,
    writes: now.writes,
  };
  const changedRows = new Set(changed);
  if (changedRows.size === 0) return steady ? mended : null;
  if (token === null) return null;
  const candidates = [...new Set([...cached.rows, ...changedRows])];
  const from = averageSize(cached.averages);
  const to = averageSize(now.averages);
  if (from !== null && to !== null) {
    const ranked = rankHere(token, candidates, read, to);
    if (ranked) {
      const rows = ranked.map((r) => r.n);
      if (cached.complete) return { ...mended, rows };
      // From the last unchanged row back, one of each kind (the same counts stand and fall together).
      let tried = "";
      for (let i = ranked.length - 1; i >= 0; i--) {
        const { n, f, size } = ranked[i]!;
        if (changedRows.has(n) || tried === `${f}/${size}`) continue;
        if (crossesNone(f, size, from, to, now.longest)) return { ...mended, rows: rows.slice(0, i + 1) };
        tried = `${f}/${size}`;
      }
    }
  }
  // Left to the index to rank, the window ends at its last unchanged row: every row must keep its order.
  if (!steady && !(from !== null && to !== null && ordersKept(from, to, now.longest))) return null;
  const rescored = await db.query(
    `SELECT rowid AS n FROM ${index} WHERE ${index} MATCH ? AND +rowid IN (SELECT value FROM json_each(?)) ` +
      "ORDER BY rank, rowid",
    [match, JSON.stringify(candidates)],
  );
  const rows = rescored.map((r) => Number(r["n"]));
  if (cached.complete) return { ...mended, rows };
  let last = -1;
  rows.forEach((n, i) => {
    if (!changedRows.has(n)) last = i;
  });
  return last < 0 ? null : { ...mended, rows: rows.slice(0, last + 1) };
}

/** Columns read beside each hit's own in the search's read (the hit's row is `b`); their `?` take `params`. */
export interface BesideHits {
  columns: string;
  params: readonly SqlValue[];
}

/**
 * The best-ranked rows of a full-text index whose base row satisfies `keep`, ties by row number. The
 * index is ranked and cut to a window on its own (a bounded sort without the join), and only that
 * window is joined to its base table; when too few rows of a full window pass, the window grows.
 */
async function rankedMatches(
  db: Db,
  index: string,
  base: string,
  fields: readonly string[],
  match: string,
  token: string | null,
  limit: number,
  keep: string,
  beside?: BesideHits,
): Promise<Row[]> {
  const attempt = () => rankedMatchesLogged(db, index, base, fields, match, token, limit, keep, beside);
  try {
    await ensureChangeLog(db, index, base);
    return await attempt();
  } catch (error) {
    // A new connection (the host started again) has no log yet: start it, once.
    if (!String((error as Error | undefined)?.message).includes("search_")) throw error;
    await ensureChangeLog(db, index, base, true);
    return attempt();
  }
}

async function rankedMatchesLogged(
  db: Db,
  index: string,
  base: string,
  fields: readonly string[],
  match: string,
  token: string | null,
  limit: number,
  keep: string,
  beside: BesideHits | undefined,
): Promise<Row[]> {
  const key = rankKey(index, match);
  const read = (ranked: string, from: string, order: string, params: SqlValue[], more = "", joins = "") =>
    db.query(
      "SELECT v.structure AS structure, v.averages AS averages, v.epoch AS epoch, v.logged AS logged, v.oldest AS oldest, " +
        `v.writes AS writes, v.longest AS longest, ${ranked} AS ranked, ${columns("b", fields)}, ${keep} AS kept` +
        `${beside ? `, ${beside.columns}` : ""}${more} ` +
        `FROM ${indexState(index, base)} v LEFT JOIN ${from} LEFT JOIN ${base} b ON b.n = ${ranked} ${joins}` +
        `ORDER BY ${order}`,
      [...(beside?.params ?? []), ...params],
    );
  // The window's rows, then the row of every change logged since (one past what is mended for), each
  // with its text and token count: all that mending reads, and every row the mended window can hold.
  const readWindow = (window: RankedWindow) =>
    read(
      "j.n",
      `(SELECT key AS place, value AS n FROM json_each(?) UNION ALL SELECT ${CHANGED} + seq, n FROM ` +
        `(SELECT seq, n FROM temp.search_changes WHERE base = '${base}' AND seq > ${window.seen} AND kind <> 'same' ` +
        `ORDER BY seq LIMIT ${PATCH_LIMIT + 1})) j`,
      "j.place",
      [JSON.stringify(window.rows)],
      ", j.place AS place, b.search_text AS text, CASE WHEN length(d.sz) = 1 THEN unicode(CAST(d.sz AS TEXT)) END AS size",
      `LEFT JOIN ${index}_docsize d ON d.id = j.n `,
    );
  const stateOf = (row: Row | undefined, size: number, complete: boolean, rows: number[]): RankedWindow => ({
    structure: String(row?.["structure"] ?? ""),
    averages: String(row?.["averages"] ?? ""),
    longest: Number(row?.["longest"] ?? FAR),
    epoch: String(row?.["epoch"] ?? ""),
    seen: Number(row?.["logged"] ?? 0),
    oldest: Number(row?.["oldest"] ?? 0),
    writes: Number(row?.["writes"] ?? 0),
    size,
    complete,
    rows,
  });
  const ranked = (rows: Row[]) => rows.filter((r) => r["ranked"] != null);
  // The answer when the window holds enough kept rows or is all there is, else null to read a wider one.
  const answer = (rows: Row[], window: RankedWindow) => {
    const kept = rows.filter((r) => r["kept"] === 1);
    if (kept.length < limit && !window.complete) return null;
    return kept.slice(0, limit);
  };

  let size = limit + RANK_SLACK;
  const cached = rankCache.get(key);
  if (cached) {
    const rows = await readWindow(cached);
    const changed = rows.filter((r) => Number(r["place"]) >= CHANGED).map((r) => Number(r["ranked"]));
    const now = stateOf(rows[0], cached.size, cached.complete, cached.rows);
    const byRow = new Map<number, Row>(ranked(rows).map((r) => [Number(r["ranked"]), r]));
    const current = await mend(db, index, match, token, cached, now, changed, byRow);
    if (current) {
      remember(key, current);
      const found = answer(
        current.rows.map((n) => byRow.get(n)).filter((r) => r !== undefined),
        current,
      );
      if (found) return found;
      size = cached.size * 4;
    }
  }
  await pruneLog(db);
  for (; ; size *= 4) {
    const subquery = `(SELECT rowid AS n, rank AS r FROM ${index} WHERE ${index} MATCH ? ORDER BY rank, rowid LIMIT ?) f`;
    const all = await read("f.n", subquery, "f.r, f.n", [match, size]);
    const rows = ranked(all);
    const window = stateOf(
      all[0],
      size,
      rows.length < size,
      rows.map((r) => Number(r["ranked"])),
    );
    remember(key, window);
    const found = answer(rows, window);
    if (found) return found;
  }
}

/** Active store products matching every token's prefix, best rank first. */
export async function searchStoreProducts(db: Db, text: string, limit = 20): Promise<StoreProduct[]> {
  return (await searchStoreProductRows(db, text, limit)).map(storeProductOf);
}

/**
 * Ranks a store product search ahead unless its ranking is kept already, so that its first asking
 * is answered from the kept one. A single character matches most of a large catalogue, and
 * ranking all of it is the slowest search there is. True when it ranked.
 */
export async function rankStoreSearchAhead(db: Db, text: string, limit = 20): Promise<boolean> {
  const tokens = searchTokens(text);
  if (tokens.length === 0 || rankCache.has(rankKey("store_products_fts", prefixMatchQuery(tokens)))) return false;
  await searchStoreProductRows(db, text, limit);
  return true;
}

/** `searchStoreProducts`'s rows, with what `beside` reads for each in the same read. */
export async function searchStoreProductRows(db: Db, text: string, limit: number, beside?: BesideHits): Promise<Row[]> {
  const tokens = searchTokens(text);
  if (tokens.length === 0) return [];
  return rankedMatches(
    db,
    "store_products_fts",
    "store_products",
    STORE_FIELDS,
    prefixMatchQuery(tokens),
    tokens.length === 1 ? tokens[0]! : null,
    limit,
    "b.is_active = 1",
    beside,
  );
}

export async function listStoreProductUnits(db: Db, storeProductId: string): Promise<StoreUnit[]> {
  return db.query<StoreUnit & Row>(
    "SELECT id, name, conversion_to_base_milli, is_base, price FROM store_product_units " +
      "WHERE store_product_id = ? ORDER BY sort_order, id",
    [storeProductId],
  );
}

/** Stock on hand in thousandths: the server's balance plus the deltas of unsettled local events. */
export async function stockOnHandMilli(db: Db, branchId: string, storeProductId: string): Promise<number> {
  // The kept level: the same sum as pos_stock without summing the outbox's unsent rows.
  const rows = await db.query("SELECT quantity_milli FROM stock_levels WHERE branch_id = ? AND store_product_id = ?", [
    branchId,
    storeProductId,
  ]);
  return num(rows[0]?.["quantity_milli"], 0);
}

const MAX_MERGE_HOPS = 5;

export async function findCatalogProductByBarcode(
  db: Db,
  code: string,
): Promise<{ product: CatalogProductRow; unit: CatalogUnitRow | null; mergedFrom: string | null } | null> {
  const rows = await db.query(
    `SELECT ${columns("p", CATALOG_FIELDS)}, u.id AS unit_id, u.name AS unit_name, ` +
      "u.conversion_to_base_milli AS unit_conversion, u.is_base AS unit_is_base " +
      "FROM product_barcodes b JOIN products p ON p.id = b.product_id " +
      "LEFT JOIN product_units u ON u.id = b.product_unit_id WHERE b.barcode = ?",
    [code],
  );
  const row = rows[0];
  if (!row) return null;
  let product = pick<CatalogProductRow>(row, CATALOG_FIELDS);
  let mergedFrom: string | null = null;
  for (let hops = 0; hops < MAX_MERGE_HOPS && product.status === "MERGED" && product.merged_into_product_id; hops++) {
    mergedFrom ??= product.id;
    const next = await db.query(`SELECT ${CATALOG_FIELDS.join(", ")} FROM products WHERE id = ?`, [
      product.merged_into_product_id,
    ]);
    if (!next[0]) return null;
    product = pick<CatalogProductRow>(next[0], CATALOG_FIELDS);
  }
  const unit =
    mergedFrom !== null || row["unit_id"] === null || row["unit_id"] === undefined
      ? null
      : {
          id: String(row["unit_id"]),
          name: (row["unit_name"] as string | null) ?? "",
          conversion_to_base_milli: num(row["unit_conversion"], 0),
          is_base: num(row["unit_is_base"], 0),
        };
  return { product, unit, mergedFrom };
}

export async function searchCatalogProducts(
  db: Db,
  text: string,
  options: { strategy?: string; limit?: number; ranked?: boolean } = {},
): Promise<CatalogProductRow[]> {
  const tokens = searchTokens(text);
  if (tokens.length === 0) return [];
  const limit = options.limit ?? 20;
  let sql: string;
  let params: SqlValue[];
  if ((options.strategy ?? "prefix") === "prefix") {
    const match = prefixMatchQuery(tokens);
    if (options.ranked) {
      const rows = await rankedMatches(
        db,
        "products_fts",
        "products",
        CATALOG_FIELDS,
        match,
        tokens.length === 1 ? tokens[0]! : null,
        limit,
        "b.status <> 'MERGED'",
      );
      return rows.map((r) => pick<CatalogProductRow>(r, CATALOG_FIELDS));
    }
    sql =
      `SELECT ${columns("p", CATALOG_FIELDS)} FROM products_fts f JOIN products p ON p.n = f.rowid ` +
      "WHERE products_fts MATCH ? AND p.status <> 'MERGED' LIMIT ?";
    params = [match, limit];
  } else {
    sql =
      `SELECT ${CATALOG_FIELDS.join(", ")} FROM products WHERE status <> 'MERGED' AND ` +
      tokens.map(() => "search_text LIKE ? ESCAPE '\\'").join(" AND ") +
      " LIMIT ?";
    params = [...tokens.map(likePattern), limit];
  }
  const rows = await db.query(sql, params);
  return rows.map((r) => pick<CatalogProductRow>(r, CATALOG_FIELDS));
}
