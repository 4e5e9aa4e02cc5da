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
}

type Named = {
  name: string;
  phone: string | null;
  code: string | null;
};

/** Stored values the records of one list (or one page) need; later records see earlier ones' merges. */
export interface ReadAhead {
  customers: Map<string, Named>;
  storeProducts: Map<string, { display_name: string; selling_price: number }>;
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
  "SELECT 'c' AS kind, id, name, phone, code, NULL AS selling_price FROM customers " +
  "WHERE id IN (SELECT value FROM json_each(?1)) " +
  "UNION ALL SELECT 's', id, display_name, NULL, NULL, selling_price FROM store_products " +
  "WHERE id IN (SELECT value FROM json_each(?2)) " +
  "UNION ALL SELECT 'o', event_id, NULL, NULL, NULL, NULL FROM sync_outbox " +
  "WHERE status IN ('PENDING', 'SENDING', 'FAILED') AND event_id IN (SELECT value FROM json_each(?3))";

export async function readAhead(
  db: Db,
  changes: readonly ChangeRecord[],
  eventIds: readonly string[] = [],
): Promise<ReadAhead> {
  const customerIds = new Set<string>();
  const productIds = new Set<string>();
  for (const change of changes) {
    const key = recordOf(change?.key);
    const data = recordOf(change?.data);
    const id = idOf(key.id) ?? idOf(data.id);
    if (id === null) continue;
    if (change.table === "customers") customerIds.add(id);
    if (change.table === "store_products") productIds.add(id);
  }
  const customers = new Map<string, Named>();
  const storeProducts = new Map<string, { display_name: string; selling_price: number }>();
  const unsettled = new Set<string>();
  const storeNames: ReadAhead["storeNames"] = [];
  if (customerIds.size + productIds.size + eventIds.length === 0)
    return { customers, storeProducts, unsettled, storeNames };
  type Found = {
    kind: string;
    id: string;
    name: string;
    phone: string | null;
    code: string | null;
    selling_price: number;
  };
  const rows = await db.query<Found>(READ_AHEAD, [
    JSON.stringify([...customerIds]),
    JSON.stringify([...productIds]),
    JSON.stringify(eventIds),
  ]);
  for (const r of rows) {
    if (r.kind === "c") customers.set(r.id, { name: r.name, phone: r.phone, code: r.code });
    else if (r.kind === "s") storeProducts.set(r.id, { display_name: r.name, selling_price: r.selling_price });
    else unsettled.add(r.id);
  }
  return { customers, storeProducts, unsettled, storeNames };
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

function genericStatements(table: string, spec: TableSpec, change: ChangeRecord, ahead: ReadAhead): Statement[] {
  const data = recordOf(change.data);
  const seq = seqOf(change);
  const [keys, keyValues] = keyColumns(table, spec, recordOf(change.key), data);
  const where = keys.map((k) => `${k} = ?`).join(" AND ");
  if (table === "bank_accounts" && data.deleted_at) {
    return [{ sql: `DELETE FROM bank_accounts WHERE ${where} AND sync_seq <= ?`, params: [...keyValues, seq] }];
  }
  const names: string[] = [];
  const values: SqlValue[] = [];
  for (const field of spec.fields) {
    if (!Object.hasOwn(data, field.name)) continue;
    names.push(field.name);
    values.push(columnValue(field.kind, data[field.name]));
  }
  if (table === "customers" && ["name", "phone", "code"].some((f) => Object.hasOwn(data, f))) {
    const id = String(keyValues[0]);
    const stored = ahead.customers.get(id) ?? { name: "", phone: null, code: null };
    const pick = (f: keyof Named) => (Object.hasOwn(data, f) ? values[names.indexOf(f)] : stored[f]);
    const merged: Named = {
      name: String(pick("name") ?? ""),
      phone: pick("phone") as string | null,
      code: pick("code") as string | null,
    };
    ahead.customers.set(id, merged);
    names.push("search_text");
    values.push(customerSearchText(merged.name, merged.phone, merged.code));
  }
  const statements: Statement[] = [];
  if (names.length > 0) {
    const sets = names.map((n) => `${n} = ?`);
    statements.push(
      spec.seq
        ? {
            sql: `UPDATE ${table} SET ${[...sets, "sync_seq = ?"].join(", ")} WHERE ${where} AND sync_seq <= ?`,
            params: [...values, seq, ...keyValues, seq],
          }
        : { sql: `UPDATE ${table} SET ${sets.join(", ")} WHERE ${where}`, params: [...values, ...keyValues] },
    );
  }
  const columns = [...keys, ...names, ...(spec.seq ? ["sync_seq"] : [])];
  statements.push({
    sql: `INSERT OR IGNORE INTO ${table} (${columns.join(", ")}) VALUES (${marks(columns.length)})`,
    params: [...keyValues, ...values, ...(spec.seq ? [seq] : [])],
  });
  return statements;
}

interface Ledger {
  balance: "points_balance" | "debt_balance";
  table: "customer_points_ledger" | "customer_debt_ledger";
  columns: readonly string[];
  values(data: Rec): SqlValue[];
  amount(data: Rec): number;
}

const ledgers: Record<string, Ledger> = {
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

/** A stock row; `strict` replaces only a row of an older sequence. */
export function stockBalanceStatement(row: Rec, seq: number, strict: boolean): Statement {
  const branch = idOf(row.branch_id);
  const product = idOf(row.store_product_id);
  if (branch === null || product === null) throw new Error("a stock_balances change without a key");
  return {
    sql:
      "INSERT INTO stock_balances (branch_id, store_product_id, quantity_milli, avg_cost, sync_seq) VALUES (?, ?, ?, ?, ?) " +
      "ON CONFLICT (branch_id, store_product_id) DO UPDATE SET quantity_milli = excluded.quantity_milli, " +
      "avg_cost = excluded.avg_cost, sync_seq = excluded.sync_seq " +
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

function storeProductStatements(change: ChangeRecord, ahead: ReadAhead): Statement[] {
  const data = recordOf(change.data);
  const id = requireId("store_products", recordOf(change.key).id, data.id);
  const stored = ahead.storeProducts.get(id);
  const trimmed = (v: unknown) => (isText(v) ? v.trim() : "");
  const name = trimmed(data.display_name) || trimmed(data.custom_name) || stored?.display_name || "";
  if (name === "") return [];
  const record = {
    ...data,
    id,
    display_name: name,
    selling_price: data.selling_price ?? stored?.selling_price ?? 0,
    is_active: !data.deleted_at && data.is_active !== false,
  } as unknown as ServerStoreProduct;
  const replaceSets = Array.isArray(data.units) || Array.isArray(data.barcodes);
  const statements = storeProductUpsertStatements(record, seqOf(change), { replaceSets, searchTextLater: true });
  ahead.storeNames.push({ id, display_name: name });
  return statements;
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

const special: Record<string, Special> = {
  loyalty_ledger: (ch) => ledgerStatements("loyalty_ledger", ledgers.loyalty_ledger!, ch),
  customer_debt_ledger: (ch) => ledgerStatements("customer_debt_ledger", ledgers.customer_debt_ledger!, ch),
  stock_balances: (ch) => [stockBalanceStatement({ ...recordOf(ch.data), ...recordOf(ch.key) }, seqOf(ch), true)],
  store_products: storeProductStatements,
  sales_orders: (ch) => orderStatements({ ...recordOf(ch.data), ...recordOf(ch.key) }, seqOf(ch)),
  sales_order_items: (ch) => [itemStatement({ ...recordOf(ch.data), ...recordOf(ch.key) })],
  sales_returns: (ch) => returnStatements({ ...recordOf(ch.data), ...recordOf(ch.key) }, seqOf(ch)),
  sales_return_items: (ch) => [returnItemStatement({ ...recordOf(ch.data), ...recordOf(ch.key) })],
  payments: (ch) => {
    const p = { ...recordOf(ch.data), ...recordOf(ch.key) };
    return p.direction === "OUT" ? refundStatements(p) : paymentStatements(p);
  },
  customer_group_discount_rules: (ch) => {
    const data = recordOf(ch.data);
    return discountRuleStatements(requireId(ch.table, recordOf(ch.key).id, data.price_group_id), data.rules);
  },
  store_product_group_prices: (ch) => {
    const data = recordOf(ch.data);
    const key = recordOf(ch.key);
    return groupPriceStatements(requireId(ch.table, key.store_product_id, data.store_product_id), data.groups);
  },
  store_product_barcodes: (ch) => {
    const data = recordOf(ch.data);
    const source = data.source === "GLOBAL" ? "GLOBAL" : "STORE";
    return [
      {
        sql:
          "INSERT OR REPLACE INTO store_product_barcodes (barcode, store_product_id, product_unit_id, is_primary, source) " +
          "VALUES (?, ?, ?, ?, ?)",
        params: [
          requireId(ch.table, recordOf(ch.key).barcode, data.barcode),
          requireId(ch.table, data.store_product_id, recordOf(ch.key).store_product_id),
          idOf(data.product_unit_id),
          columnValue("flag", data.is_primary),
          source,
        ],
      },
    ];
  },
  products: (ch) =>
    catalogProductUpsertStatements(
      catalogProduct({ ...recordOf(ch.data), id: recordOf(ch.key).id ?? recordOf(ch.data).id }, seqOf(ch)),
      {
        fresh: true,
      },
    ),
  product_units: (ch) => {
    const data = recordOf(ch.data);
    return [
      {
        sql:
          "INSERT INTO product_units (id, product_id, name, conversion_to_base_milli, is_base) VALUES (?, ?, ?, ?, ?) " +
          "ON CONFLICT (id) DO UPDATE SET product_id = excluded.product_id, name = excluded.name, " +
          "conversion_to_base_milli = excluded.conversion_to_base_milli, is_base = excluded.is_base",
        params: [
          requireId(ch.table, recordOf(ch.key).id, data.id),
          idOf(data.product_id),
          columnValue("text", data.name),
          milliOr(data.conversion_to_base, 1000),
          columnValue("flag", data.is_base),
        ],
      },
    ];
  },
  product_barcodes: (ch) => {
    const data = recordOf(ch.data);
    return [
      {
        sql:
          "INSERT INTO product_barcodes (barcode, product_id, product_unit_id, barcode_type) VALUES (?, ?, ?, ?) " +
          "ON CONFLICT (barcode) DO UPDATE SET product_id = excluded.product_id, " +
          "product_unit_id = excluded.product_unit_id, barcode_type = excluded.barcode_type",
        params: [
          requireId(ch.table, recordOf(ch.key).barcode, data.barcode),
          idOf(data.product_id),
          idOf(data.product_unit_id),
          columnValue("optText", data.barcode_type),
        ],
      },
    ];
  },
};

export const asRecord = (c: unknown): ChangeRecord =>
  ({ ...recordOf(c), table: String(recordOf(c).table) }) as ChangeRecord;

const rank = (table: string) => (table === "sales_orders" ? 0 : table === "sales_returns" ? 1 : 2);

/**
 * The statements of each record, orders first and returns second. A record that
 * cannot be written carries its error instead; skipped tables carry none.
 */
export async function recordStatements(
  db: Db,
  changes: readonly ChangeRecord[],
  shared?: ReadAhead,
): Promise<{ records: RecordStatements[]; skippedKnown: string[]; skippedUnknown: string[]; closing: Statement[] }> {
  const list = changes.map(asRecord);
  const ahead = shared ?? (await readAhead(db, list));
  const ordered = list.map((c, i) => ({ c, i })).sort((a, b) => rank(a.c.table) - rank(b.c.table) || a.i - b.i);
  const skippedKnown = new Set<string>();
  const skippedUnknown = new Set<string>();
  const records: RecordStatements[] = [];
  for (const { c } of ordered) {
    const writer = special[c.table];
    const spec = Object.hasOwn(plainTables, c.table) ? plainTables[c.table] : undefined;
    if (!writer && !spec) {
      (notKept.has(c.table) ? skippedKnown : skippedUnknown).add(c.table);
      continue;
    }
    try {
      const statements = writer ? writer(c, ahead) : genericStatements(c.table, spec!, c, ahead);
      records.push({ record: c, statements, error: null });
    } catch (error) {
      records.push({ record: c, statements: [], error: error instanceof Error ? error.message : String(error) });
    }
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
