// Server change records turned into statements for the local tables. Table
// and column names come only from the fixed lists here and in tables.ts; every
// server value is a bound parameter.
import {
  catalogProductUpsertStatements,
  foldSearchText,
  storeProductSearchTextStatement,
  storeProductUpsertStatements,
  type CatalogProduct,
  type Db,
  type ServerStoreProduct,
  type SqlValue,
  type Statement,
} from "../data";
import {
  itemStatement,
  orderStatements,
  paymentStatements,
  refundStatements,
  returnItemStatement,
  returnStatements,
} from "./orderImport";
import { syncKeys } from "./syncState";
import { notKept, plainTables, type TableSpec } from "./tables";
import { columnValue, idOf, listOf, milliOr, numberOr0, recordOf } from "./values";

/** One server row version, as push results and pulled events carry them. */
export interface ChangeRecord {
  table: string;
  key: Record<string, unknown>;
  data?: Record<string, unknown>;
  seq?: unknown;
}

export interface ChangeStatements {
  statements: Statement[];
  /** Tables the till knows and deliberately does not keep. */
  skippedKnown: string[];
  /** Tables the till has never heard of. */
  skippedUnknown: string[];
}

/** The statements of one record, or why it could not be written. */
export interface RecordStatements {
  record: ChangeRecord;
  statements: Statement[];
  error: string | null;
  /** The record's place in the list it came from. */
  index: number;
  /** The row whose stored values the record merges with and leaves for the later ones (`readAhead`), if any. */
  row: string | null;
}

type Named = {
  name: string;
  phone: string | null;
  code: string | null;
};

/** A row as the statements before a record leave it: the sequence of the version it holds. */
type Held<T> = T & { seq: number };

type CatalogNamed = {
  name: string;
  brand: string | null;
  package_size: string | null;
};

/**
 * Stored values the records of one list (or one page) need; later records see the merges of the earlier
 * ones that apply (a record older than the row it meets changes nothing, so it shapes nothing).
 */
export interface ReadAhead {
  customers: Map<string, Held<Named>>;
  storeProducts: Map<string, Held<{ display_name: string; selling_price: number }>>;
  products: Map<string, CatalogNamed>;
  /** Events of this till's outbox among those asked about that are not settled yet. */
  unsettled: Set<string>;
  /** Store products written by the list, whose search texts are set at its end (`closingStatements`). */
  storeNames: { id: string; display_name: string }[];
}

type Rec = Record<string, unknown>;

const marks = (n: number) => Array.from({ length: n }, () => "?").join(", ");
const isText = (v: unknown): v is string => typeof v === "string";

export function seqOf(record: { seq?: unknown }): number {
  const n = typeof record.seq === "number" ? record.seq : typeof record.seq === "string" ? Number(record.seq) : NaN;
  return Number.isFinite(n) ? Math.trunc(n) : 0;
}

// One look for everything a list of records merges with, and for which of the
// page's events are this till's own and still open.
const READ_AHEAD =
  "SELECT 'c' AS kind, id, name, phone, code, NULL AS selling_price, sync_seq FROM customers " +
  "WHERE id IN (SELECT value FROM json_each(?1)) " +
  "UNION ALL SELECT 's', id, display_name, NULL, NULL, selling_price, sync_seq FROM store_products " +
  "WHERE id IN (SELECT value FROM json_each(?2)) " +
  "UNION ALL SELECT 'o', event_id, NULL, NULL, NULL, NULL, NULL FROM sync_outbox " +
  "WHERE status IN ('PENDING', 'SENDING', 'FAILED') AND event_id IN (SELECT value FROM json_each(?3)) " +
  "UNION ALL SELECT 'p', id, name, brand, package_size, NULL, NULL FROM products " +
  "WHERE id IN (SELECT value FROM json_each(?4))";

export async function readAhead(
  db: Db,
  changes: readonly ChangeRecord[],
  eventIds: readonly string[] = [],
): Promise<ReadAhead> {
  const customerIds = new Set<string>();
  const productIds = new Set<string>();
  const catalogIds = new Set<string>();
  for (const change of changes) {
    const key = recordOf(change?.key);
    const data = recordOf(change?.data);
    const id = idOf(key.id) ?? idOf(data.id);
    if (id === null) continue;
    if (change.table === "customers") customerIds.add(id);
    if (change.table === "store_products") productIds.add(id);
    if (change.table === "products") catalogIds.add(id);
  }
  const customers: ReadAhead["customers"] = new Map();
  const storeProducts: ReadAhead["storeProducts"] = new Map();
  const products = new Map<string, CatalogNamed>();
  const unsettled = new Set<string>();
  const storeNames: ReadAhead["storeNames"] = [];
  const ahead = { customers, storeProducts, products, unsettled, storeNames };
  if (customerIds.size + productIds.size + catalogIds.size + eventIds.length === 0) return ahead;
  type Found = {
    kind: string;
    id: string;
    name: string;
    phone: string | null;
    code: string | null;
    selling_price: number;
    sync_seq: number;
  };
  const rows = await db.query<Found>(READ_AHEAD, [
    JSON.stringify([...customerIds]),
    JSON.stringify([...productIds]),
    JSON.stringify(eventIds),
    JSON.stringify([...catalogIds]),
  ]);
  for (const r of rows) {
    if (r.kind === "c") customers.set(r.id, { name: r.name, phone: r.phone, code: r.code, seq: r.sync_seq });
    else if (r.kind === "s")
      storeProducts.set(r.id, { display_name: r.name, selling_price: r.selling_price, seq: r.sync_seq });
    else if (r.kind === "p") products.set(r.id, { name: r.name, brand: r.phone, package_size: r.code });
    else unsettled.add(r.id);
  }
  return ahead;
}

/** What must follow every record of a list, in the same transaction: the store products' search texts. */
export function closingStatements(ahead: ReadAhead): Statement[] {
  return storeProductSearchTextStatement(ahead.storeNames.splice(0));
}

/** The folded join of a customer's non-empty name, phone and code. */
export function customerSearchText(name: unknown, phone: unknown, code: unknown): string {
  return foldSearchText([name, phone, code].filter((v): v is string => isText(v) && v !== "").join(" "));
}

function keyColumns(table: string, spec: TableSpec, key: Rec, data: Rec): [string[], SqlValue[]] {
  const names: string[] = [];
  const values: SqlValue[] = [];
  for (const column of spec.key) {
    for (const field of column.from ?? [column.name]) {
      const v = key[field] ?? data[field];
      if (v === null || v === undefined) continue;
      names.push(column.name);
      values.push(columnValue(column.kind, v));
      break;
    }
  }
  if (names.length === 0) throw new Error(`a ${table} change without a key`);
  return [names, values];
}

/** Column names with their values, in order. */
interface Columns {
  names: string[];
  values: SqlValue[];
}

const columns = (): Columns => ({ names: [], values: [] });
function put(to: Columns, name: string, value: SqlValue): void {
  to.names.push(name);
  to.values.push(value);
}

/**
 * Writes only the columns a record carries: an update of the stored row (where its sequence is not
 * newer, for a table that keeps one), then an insert of the key, those columns and the defaults of a
 * new row, ignored when the row exists or cannot be inserted. Both read the row as the statements
 * before them left it, so a later record of the same list builds on an earlier one.
 */
function presentColumnStatements(
  table: string,
  key: Columns,
  set: Columns,
  options: { seq?: number; newRow?: Columns; insert?: boolean; touch?: boolean } = {},
): Statement[] {
  const where = key.names.map((k) => `${k} = ?`).join(" AND ");
  const { seq } = options;
  const statements: Statement[] = [];
  // `touch`: the record changes the row's other parts, so the row takes its sequence even with no column.
  if (set.names.length > 0 || (options.touch && seq !== undefined)) {
    const sets = set.names.map((n) => `${n} = ?`);
    statements.push(
      seq !== undefined
        ? {
            sql: `UPDATE ${table} SET ${[...sets, "sync_seq = ?"].join(", ")} WHERE ${where} AND sync_seq <= ?`,
            params: [...set.values, seq, ...key.values, seq],
          }
        : { sql: `UPDATE ${table} SET ${sets.join(", ")} WHERE ${where}`, params: [...set.values, ...key.values] },
    );
  }
  if (options.insert === false) return statements;
  const extra = options.newRow ?? columns();
  const names = [...key.names, ...set.names, ...extra.names, ...(seq !== undefined ? ["sync_seq"] : [])];
  statements.push({
    sql: `INSERT OR IGNORE INTO ${table} (${names.join(", ")}) VALUES (${marks(names.length)})`,
    params: [...key.values, ...set.values, ...extra.values, ...(seq !== undefined ? [seq] : [])],
  });
  return statements;
}

const has = (data: Rec, field: string) => Object.hasOwn(data, field);

/** A record's field, the column it fills, how its value is read, and a new row's value when the record lacks it. */
type Carried = readonly [field: string, column: string, read: (v: unknown) => SqlValue, fresh?: SqlValue];

/** The columns a record carries, and the values a new row takes for those it does not. */
function carried(data: Rec, list: readonly Carried[]): { set: Columns; newRow: Columns } {
  const set = columns();
  const newRow = columns();
  for (const [field, column, read, fresh] of list) {
    if (has(data, field)) put(set, column, read(data[field]));
    else if (fresh !== undefined) put(newRow, column, fresh);
  }
  return { set, newRow };
}

/** Marks a shift whose expected figure a server record wrote, so the sheet shows it as the server's. */
function serverFigureStatement(shiftId: SqlValue, seq: number): Statement {
  return {
    sql:
      "INSERT OR IGNORE INTO sync_state (key, value) SELECT ? || ?, '1' " +
      "WHERE EXISTS (SELECT 1 FROM cash_sessions WHERE id = ? AND sync_seq = ? AND closing_cash_expected IS NOT NULL)",
    params: [syncKeys.serverCashExpectedPrefix, shiftId, shiftId, seq],
  };
}

function genericStatements(table: string, spec: TableSpec, change: ChangeRecord, ahead: ReadAhead): Statement[] {
  const data = recordOf(change.data);
  const seq = seqOf(change);
  const [keys, keyValues] = keyColumns(table, spec, recordOf(change.key), data);
  const where = keys.map((k) => `${k} = ?`).join(" AND ");
  if (table === "bank_accounts" && data.deleted_at) {
    return [{ sql: `DELETE FROM bank_accounts WHERE ${where} AND sync_seq <= ?`, params: [...keyValues, seq] }];
  }
  const set = columns();
  for (const field of spec.fields) {
    if (has(data, field.name)) put(set, field.name, columnValue(field.kind, data[field.name]));
  }
  if (table === "customers") {
    const id = String(keyValues[0]);
    const stored = ahead.customers.get(id);
    const named = ["name", "phone", "code"].some((f) => has(data, f));
    const base = stored ?? { name: "", phone: null, code: null };
    const pick = (f: keyof Named) => (has(data, f) ? set.values[set.names.indexOf(f)] : base[f]);
    const merged: Named = {
      name: String(pick("name") ?? ""),
      phone: pick("phone") as string | null,
      code: pick("code") as string | null,
    };
    if (named) put(set, "search_text", customerSearchText(merged.name, merged.phone, merged.code));
    // Only a record that changes the row shapes what the later ones merge with: one the sequence guard
    // refuses leaves the row as it was, and a new customer exists only once a record names it.
    if (stored ? stored.seq <= seq : has(data, "name")) ahead.customers.set(id, { ...merged, seq });
  }
  const statements = presentColumnStatements(table, { names: keys, values: keyValues }, set, spec.seq ? { seq } : {});
  if (table === "cash_sessions" && data.closing_cash_expected !== null && data.closing_cash_expected !== undefined) {
    statements.push(serverFigureStatement(keyValues[0]!, seq));
  }
  return statements;
}

interface Ledger {
  balance: "points_balance" | "debt_balance";
  table: "customer_points_ledger" | "customer_debt_ledger";
  columns: readonly string[];
  values(data: Rec): SqlValue[];
  amount(data: Rec): number;
}

const ledgers: { readonly loyalty_ledger: Ledger; readonly customer_debt_ledger: Ledger } = {
  loyalty_ledger: {
    balance: "points_balance",
    table: "customer_points_ledger",
    columns: ["entry_type", "delta", "order_id", "occurred_at"],
    amount: (d) => columnValue("points", d.delta) as number,
    values: (d) => [
      columnValue("text", d.type),
      columnValue("points", d.delta),
      idOf(d.sales_order_id),
      columnValue("optText", d.occurred_at),
    ],
  },
  customer_debt_ledger: {
    balance: "debt_balance",
    table: "customer_debt_ledger",
    columns: ["entry_type", "amount", "order_id", "payment_id", "note", "occurred_at"],
    amount: (d) => columnValue("money", d.amount) as number,
    values: (d) => [
      columnValue("text", d.entry_type ?? d.type),
      columnValue("money", d.amount),
      idOf(d.sales_order_id),
      idOf(d.payment_id),
      columnValue("optText", d.note),
      columnValue("optText", d.occurred_at),
    ],
  },
};

// Each entry moves the balance once, and never on a customer row that already holds it.
function ledgerStatements(table: string, ledger: Ledger, change: ChangeRecord): Statement[] {
  const data = recordOf(change.data);
  const id = idOf(recordOf(change.key).id) ?? idOf(data.id);
  const customer = idOf(data.customer_id);
  if (id === null || customer === null) throw new Error(`a ${table} change without a key`);
  const seq = seqOf(change);
  const round = ledger.balance === "points_balance" ? (sql: string) => `ROUND(${sql}, 2)` : (sql: string) => sql;
  const columns = ["id", "customer_id", ...ledger.columns, "seq"];
  return [
    {
      sql:
        `UPDATE customers SET ${ledger.balance} = ${round(`${ledger.balance} + ?`)} WHERE id = ? AND sync_seq < ? ` +
        `AND NOT EXISTS (SELECT 1 FROM ${ledger.table} WHERE id = ?)`,
      params: [ledger.amount(data), customer, seq, id],
    },
    {
      sql: `INSERT OR IGNORE INTO ${ledger.table} (${columns.join(", ")}) VALUES (${marks(columns.length)})`,
      params: [id, customer, ...ledger.values(data), seq],
    },
  ];
}

/** A stock row; `strict` replaces only a row of an older sequence. A stored row keeps what the record leaves out. */
export function stockBalanceStatement(row: Rec, seq: number, strict: boolean): Statement {
  const branch = idOf(row.branch_id);
  const product = idOf(row.store_product_id);
  if (branch === null || product === null) throw new Error("a stock_balances change without a key");
  const carried = [
    ...(has(row, "quantity") ? ["quantity_milli"] : []),
    ...(has(row, "avg_cost") ? ["avg_cost"] : []),
    "sync_seq",
  ];
  return {
    sql:
      "INSERT INTO stock_balances (branch_id, store_product_id, quantity_milli, avg_cost, sync_seq) VALUES (?, ?, ?, ?, ?) " +
      `ON CONFLICT (branch_id, store_product_id) DO UPDATE SET ${carried.map((c) => `${c} = excluded.${c}`).join(", ")} ` +
      `WHERE stock_balances.sync_seq ${strict ? "<" : "<="} excluded.sync_seq`,
    params: [branch, product, milliOr(row.quantity, 0), numberOr0(row.avg_cost), seq],
  };
}

export function groupPriceStatements(storeProductId: string, groups: unknown): Statement[] {
  return [
    { sql: "DELETE FROM store_product_group_prices WHERE store_product_id = ?", params: [storeProductId] },
    ...listOf(groups).map((g) => ({
      sql:
        "INSERT OR REPLACE INTO store_product_group_prices (store_product_id, price_group_id, product_unit_id, price) " +
        "VALUES (?, ?, ?, ?)",
      params: [storeProductId, idOf(g.price_group_id), idOf(g.product_unit_id), columnValue("money", g.price)],
    })),
  ];
}

/** Percentages are kept in basis points: 12.5 becomes 1250. */
export function discountRuleStatements(priceGroupId: string, rules: unknown): Statement[] {
  return [
    { sql: "DELETE FROM customer_group_discount_rules WHERE price_group_id = ?", params: [priceGroupId] },
    ...listOf(rules).map((r) => ({
      sql: "INSERT INTO customer_group_discount_rules (price_group_id, scope, target_id, kind, value) VALUES (?, ?, ?, ?, ?)",
      params: [
        priceGroupId,
        columnValue("text", r.scope),
        columnValue("optText", r.target_id),
        columnValue("text", r.kind),
        r.kind === "PERCENT" ? Math.round(milliOr(r.value, 0) / 10) : columnValue("money", r.value),
      ],
    })),
  ];
}

function requireId(table: string, ...candidates: unknown[]): string {
  for (const v of candidates) {
    const id = idOf(v);
    if (id !== null) return id;
  }
  throw new Error(`a ${table} change without a key`);
}

const trimmed = (v: unknown) => (isText(v) ? v.trim() : "");

function storeProductStatements(change: ChangeRecord, ahead: ReadAhead): Statement[] {
  const data = recordOf(change.data);
  const id = requireId("store_products", recordOf(change.key).id, data.id);
  const seq = seqOf(change);
  const stored = ahead.storeProducts.get(id);
  const name = trimmed(data.display_name) || trimmed(data.custom_name);
  const set = columns();
  if (name !== "") put(set, "display_name", name);
  if (has(data, "product_id")) put(set, "product_id", idOf(data.product_id));
  if (has(data, "selling_price")) put(set, "selling_price", columnValue("money", data.selling_price));
  if (has(data, "minimum_stock")) put(set, "minimum_stock_milli", milliOr(data.minimum_stock, 0));
  if (has(data, "track_inventory")) put(set, "track_inventory", data.track_inventory !== false ? 1 : 0);
  if (has(data, "sold_by_weight")) put(set, "sold_by_weight", data.sold_by_weight ? 1 : 0);
  // Only a weighed product keeps a label code.
  if (has(data, "sold_by_weight") && !data.sold_by_weight) put(set, "plu", null);
  else if (has(data, "plu")) put(set, "plu", idOf(data.plu));
  if (has(data, "allow_negative_stock")) put(set, "allow_negative_stock", data.allow_negative_stock ? 1 : 0);
  if (has(data, "is_active") || has(data, "deleted_at"))
    put(set, "is_active", !data.deleted_at && data.is_active !== false ? 1 : 0);
  if (has(data, "store_category_id")) put(set, "store_category_id", idOf(data.store_category_id));
  if (has(data, "version")) put(set, "version", columnValue("whole", data.version));
  const lists = ["units", "barcodes", "store_barcodes"].some((list) => Array.isArray(data[list]));
  // Without a name of its own the record can only change a row the till holds.
  const statements = presentColumnStatements("store_products", { names: ["id"], values: [id] }, set, {
    seq,
    newRow: { names: ["search_text"], values: [""] },
    insert: name !== "",
    touch: lists,
  });
  const sellingPrice = has(data, "selling_price")
    ? (set.values[set.names.indexOf("selling_price")] as number)
    : (stored?.selling_price ?? 0);
  // As for customers: a record the row's newer version refuses shapes nothing after it.
  const applies = stored ? stored.seq <= seq : name !== "";
  if (applies) {
    ahead.storeProducts.set(id, { display_name: name || stored!.display_name, selling_price: sellingPrice, seq });
    if (name !== "") ahead.storeNames.push({ id, display_name: name });
  }
  if (lists) {
    const record = { ...data, id, display_name: name, selling_price: sellingPrice } as unknown as ServerStoreProduct;
    // The row itself is written above; only the units and codes are taken from the shared upsert.
    statements.push(
      ...storeProductUpsertStatements(record, seq, { replaceSets: "carried", searchTextLater: true }).slice(1),
    );
  }
  return statements;
}

/** A catalogue product's own columns, its search text from the merged name, brand and size. */
function catalogStatements(change: ChangeRecord, ahead: ReadAhead): Statement[] {
  const data = recordOf(change.data);
  const id = requireId("products", recordOf(change.key).id, data.id);
  const seq = seqOf(change);
  const set = columns();
  if (has(data, "name")) put(set, "name", columnValue("text", data.name));
  if (has(data, "brand")) put(set, "brand", columnValue("optText", data.brand));
  if (has(data, "package_size")) put(set, "package_size", columnValue("optText", data.package_size));
  if (has(data, "status")) put(set, "status", columnValue("optText", data.status) ?? "ACTIVE");
  if (has(data, "merged_into_product_id")) put(set, "merged_into_product_id", idOf(data.merged_into_product_id));
  if (has(data, "thumbnail_url")) put(set, "thumbnail_url", columnValue("optText", data.thumbnail_url));
  const stored = ahead.products.get(id) ?? { name: "", brand: null, package_size: null };
  const pick = (f: keyof CatalogNamed) =>
    (has(data, f) ? set.values[set.names.indexOf(f)] : stored[f]) as string | null;
  const merged: CatalogNamed = { name: pick("name") ?? "", brand: pick("brand"), package_size: pick("package_size") };
  const searchText = foldSearchText(
    [merged.name, merged.brand, merged.package_size].filter((p): p is string => isText(p) && p !== "").join(" "),
  );
  if (["name", "brand", "package_size"].some((f) => has(data, f))) put(set, "search_text", searchText);
  put(set, "seq", seq);
  ahead.products.set(id, merged);
  const newRow = columns();
  if (!has(data, "name")) put(newRow, "name", "");
  if (!has(data, "status")) put(newRow, "status", "ACTIVE");
  if (!set.names.includes("search_text")) put(newRow, "search_text", searchText);
  return [
    ...presentColumnStatements("products", { names: ["id"], values: [id] }, set, { newRow }),
    // The units and codes the record lists, as the shared upsert writes them; the row is written above.
    ...catalogProductUpsertStatements(catalogProduct({ ...data, id }, seq), { fresh: true }).slice(1),
  ];
}

export function catalogProduct(data: Rec, seq?: unknown): CatalogProduct {
  return {
    ...data,
    id: requireId("products", data.id),
    name: columnValue("text", data.name) as string,
    status: (columnValue("optText", data.status) as string | null) ?? "ACTIVE",
    seq: seq === undefined ? (data.seq as number | undefined) : (seq as number),
    units: listOf(data.units) as unknown as CatalogProduct["units"],
    barcodes: listOf(data.barcodes) as unknown as CatalogProduct["barcodes"],
  } as CatalogProduct;
}

type Special = (change: ChangeRecord, ahead: ReadAhead) => Statement[];

const merged = (ch: ChangeRecord): Rec => ({ ...recordOf(ch.data), ...recordOf(ch.key) });
const keyOf = (ch: ChangeRecord, name: string) => requireId(ch.table, recordOf(ch.key)[name], recordOf(ch.data)[name]);

/** A list that replaces a set of rows; a record without it leaves the set alone. */
const replacing = (list: unknown, statements: () => Statement[]): Statement[] =>
  Array.isArray(list) ? statements() : [];

// A Map, so that no table name of a record can reach a property every object has.
const special: ReadonlyMap<string, Special> = new Map<string, Special>([
  ["loyalty_ledger", (ch) => ledgerStatements("loyalty_ledger", ledgers.loyalty_ledger, ch)],
  ["customer_debt_ledger", (ch) => ledgerStatements("customer_debt_ledger", ledgers.customer_debt_ledger, ch)],
  ["stock_balances", (ch) => [stockBalanceStatement(merged(ch), seqOf(ch), true)]],
  ["store_products", storeProductStatements],
  ["sales_orders", (ch) => orderStatements(merged(ch), seqOf(ch))],
  ["sales_order_items", (ch) => [itemStatement(merged(ch))]],
  ["sales_returns", (ch) => returnStatements(merged(ch), seqOf(ch))],
  ["sales_return_items", (ch) => [returnItemStatement(merged(ch))]],
  [
    "payments",
    (ch) => {
      const p = merged(ch);
      return p.direction === "OUT" ? refundStatements(p) : paymentStatements(p);
    },
  ],
  [
    "customer_group_discount_rules",
    (ch) => {
      const data = recordOf(ch.data);
      const group = requireId(ch.table, recordOf(ch.key).id, data.price_group_id);
      return replacing(data.rules, () => discountRuleStatements(group, data.rules));
    },
  ],
  [
    "store_product_group_prices",
    (ch) => {
      const data = recordOf(ch.data);
      const product = requireId(ch.table, recordOf(ch.key).store_product_id, data.store_product_id);
      return replacing(data.groups, () => groupPriceStatements(product, data.groups));
    },
  ],
  [
    "store_product_barcodes",
    (ch) => {
      const data = recordOf(ch.data);
      const { set, newRow } = carried(data, [
        ["product_unit_id", "product_unit_id", idOf],
        ["is_primary", "is_primary", (v) => columnValue("flag", v)],
        ["source", "source", (v) => (v === "GLOBAL" ? "GLOBAL" : "STORE"), "STORE"],
      ]);
      const key = {
        names: ["barcode", "store_product_id"],
        values: [
          requireId(ch.table, recordOf(ch.key).barcode, data.barcode),
          requireId(ch.table, data.store_product_id, recordOf(ch.key).store_product_id),
        ],
      };
      return presentColumnStatements("store_product_barcodes", key, set, { newRow });
    },
  ],
  ["products", catalogStatements],
  [
    "product_units",
    (ch) => {
      const { set, newRow } = carried(recordOf(ch.data), [
        ["product_id", "product_id", idOf],
        ["name", "name", (v) => columnValue("text", v), ""],
        ["conversion_to_base", "conversion_to_base_milli", (v) => milliOr(v, 1000), 1000],
        ["is_base", "is_base", (v) => columnValue("flag", v), 0],
      ]);
      return presentColumnStatements("product_units", { names: ["id"], values: [keyOf(ch, "id")] }, set, { newRow });
    },
  ],
  [
    "product_barcodes",
    (ch) => {
      const { set } = carried(recordOf(ch.data), [
        ["product_id", "product_id", idOf],
        ["product_unit_id", "product_unit_id", idOf],
        ["barcode_type", "barcode_type", (v) => columnValue("optText", v)],
      ]);
      return presentColumnStatements("product_barcodes", { names: ["barcode"], values: [keyOf(ch, "barcode")] }, set);
    },
  ],
]);

export const asRecord = (c: unknown): ChangeRecord =>
  ({ ...recordOf(c), table: String(recordOf(c).table) }) as ChangeRecord;

const rank = (table: string) => (table === "sales_orders" ? 0 : table === "sales_returns" ? 1 : 2);

const readAheadTables = new Set(["customers", "store_products", "products"]);

function readAheadRow(change: ChangeRecord): string | null {
  if (!readAheadTables.has(change.table)) return null;
  const id = idOf(recordOf(change.key).id) ?? idOf(recordOf(change.data).id);
  return id === null ? null : JSON.stringify([change.table, id]);
}

/** Puts back, when called, the merged rows as they stand now. */
function keepAhead(ahead: ReadAhead): () => void {
  const kept = {
    customers: new Map(ahead.customers),
    storeProducts: new Map(ahead.storeProducts),
    products: new Map(ahead.products),
    storeNames: ahead.storeNames.length,
  };
  const put = <K, V>(into: Map<K, V>, from: Map<K, V>) => {
    into.clear();
    for (const [k, v] of from) into.set(k, v);
  };
  return () => {
    put(ahead.customers, kept.customers);
    put(ahead.storeProducts, kept.storeProducts);
    put(ahead.products, kept.products);
    ahead.storeNames.length = kept.storeNames;
  };
}

export interface RecordOptions {
  /** Records left out by their index: built not at all, so they shape nothing after them. */
  leftOut?: ReadonlySet<number>;
  /** Records built as if on their own: what they would write shapes nothing after them. */
  isolated?: ReadonlySet<number>;
  /** The index of the list's first record. */
  from?: number;
}

/**
 * The statements of each record, orders first and returns second. A record that
 * cannot be written carries its error instead; skipped tables carry none.
 */
export async function recordStatements(
  db: Db,
  changes: readonly ChangeRecord[],
  shared?: ReadAhead,
  options: RecordOptions = {},
): Promise<{ records: RecordStatements[]; skippedKnown: string[]; skippedUnknown: string[]; closing: Statement[] }> {
  const from = options.from ?? 0;
  const list = changes.map(asRecord);
  const ahead = shared ?? (await readAhead(db, list));
  const ordered = list
    .map((c, i) => ({ c, i: from + i }))
    .filter(({ i }) => !options.leftOut?.has(i))
    .sort((a, b) => rank(a.c.table) - rank(b.c.table) || a.i - b.i);
  const skippedKnown = new Set<string>();
  const skippedUnknown = new Set<string>();
  const records: RecordStatements[] = [];
  for (const { c, i: index } of ordered) {
    const row = readAheadRow(c);
    const writer = special.get(c.table);
    const spec = Object.hasOwn(plainTables, c.table) ? plainTables[c.table] : undefined;
    if (!writer && !spec) {
      (notKept.has(c.table) ? skippedKnown : skippedUnknown).add(c.table);
      continue;
    }
    const restore = options.isolated?.has(index) ? keepAhead(ahead) : null;
    try {
      const statements = writer ? writer(c, ahead) : genericStatements(c.table, spec!, c, ahead);
      records.push({ record: c, statements, error: null, index, row });
    } catch (error) {
      const message = error instanceof Error ? error.message : String(error);
      records.push({ record: c, statements: [], error: message, index, row });
    }
    restore?.();
  }
  // A shared read-ahead belongs to a longer list, which closes it itself.
  const closing = shared ? [] : closingStatements(ahead);
  return { records, skippedKnown: [...skippedKnown], skippedUnknown: [...skippedUnknown], closing };
}

/** The statements that write a list of change records; throws on a record that cannot be written. */
export async function changeStatements(db: Db, changes: readonly ChangeRecord[]): Promise<ChangeStatements> {
  const { records, skippedKnown, skippedUnknown, closing } = await recordStatements(db, changes);
  const bad = records.find((r) => r.error !== null);
  if (bad) throw new ChangeRecordError(bad.record, bad.error!);
  return { statements: [...records.flatMap((r) => r.statements), ...closing], skippedKnown, skippedUnknown };
}

/** A change record the till cannot write. */
export class ChangeRecordError extends Error {
  readonly table: string;

  constructor(record: ChangeRecord, message: string) {
    super(message);
    this.name = "ChangeRecordError";
    this.table = record.table;
  }
}
