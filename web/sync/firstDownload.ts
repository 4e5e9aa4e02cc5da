// The store's data, downloaded once after pairing, page by page, so a cut
// download goes on where it stopped.
import {
  storeProductsUpsertStatements,
  type Db,
  type ServerStoreProduct,
  type SqlValue,
  type Statement,
} from "../data";
import { errorText, log } from "../shell";
import { ApiError, NetworkError } from "./apiErrors";
import { mergeInserts } from "./batch";
import { downloadSnapshot, DownloadDataError, syncCatalog, type CatalogApi } from "./catalogSync";
import { customerSearchText, discountRuleStatements, groupPriceStatements, stockBalanceStatement } from "./changes";
import { orderStatements } from "./orderImport";
import { foldSearchIndexes } from "./searchFolding";
import { readAllSyncState, syncKeys, syncStateStatement } from "./syncState";
import { plainTables, sourceOf, type TableSpec } from "./tables";
import { columnValue, idOf, listOf, recordOf } from "./values";

/** The store tables in download order. */
export const storeTables = [
  "tenant_settings",
  "branches",
  "roles",
  "tenant_members",
  "customers",
  "cash_sessions",
  "suppliers",
  "store_products",
  "stock_balances",
  "print_jobs",
  "bank_accounts",
  "customer_price_groups",
  "store_product_group_prices",
  "store_profile",
  "customer_group_discount_rules",
  "sales_orders",
] as const;

export type StoreTable = (typeof storeTables)[number];

export interface BootstrapProgress {
  done: boolean;
  pageToken: string | null;
  rows: number;
}

export interface DownloadState {
  cursor: string | null;
  tables: Record<string, BootstrapProgress>;
  catalogSnapshotDone: boolean;
  catalogAfter: string | null;
  completeAt: string | null;
}

export interface DownloadProgress {
  phase: "catalog" | "store" | "done";
  step: "catalog" | StoreTable | "finish";
  done: number;
  total: number | null;
  tablesDone: number;
  tablesTotal: number;
  retrying: boolean;
}

export type FirstDownloadReason = "offline" | "server" | "data";

export class FirstDownloadError extends Error {
  readonly reason: FirstDownloadReason;
  override readonly cause: unknown;

  constructor(reason: FirstDownloadReason, message: string, cause: unknown) {
    super(message);
    this.name = "FirstDownloadError";
    this.reason = reason;
    this.cause = cause;
  }
}

export function toFirstDownloadError(error: unknown): FirstDownloadError {
  if (error instanceof FirstDownloadError) return error;
  if (error instanceof ApiError) return new FirstDownloadError("server", error.serverMessage || error.errorKey, error);
  if (error instanceof NetworkError) return new FirstDownloadError("offline", error.message, error);
  return new FirstDownloadError("data", error instanceof Error ? error.message : String(error), error);
}

const tablesTotal = storeTables.length;
const notStarted = (): BootstrapProgress => ({ done: false, pageToken: null, rows: 0 });

function progressOf(value: string | undefined): BootstrapProgress {
  if (value === undefined) return notStarted();
  try {
    const p = recordOf(JSON.parse(value));
    if (typeof p.done !== "boolean" || typeof p.rows !== "number") return notStarted();
    return { done: p.done, pageToken: typeof p.pageToken === "string" ? p.pageToken : null, rows: p.rows };
  } catch {
    return notStarted();
  }
}

export async function readDownloadState(db: Db): Promise<DownloadState> {
  const all = await readAllSyncState(db);
  return {
    cursor: all[syncKeys.bootstrapCursor] ?? null,
    tables: Object.fromEntries(storeTables.map((t) => [t, progressOf(all[`${syncKeys.bootstrapPrefix}${t}`])])),
    catalogSnapshotDone: all[syncKeys.catalogSnapshot] === "done",
    catalogAfter: all[syncKeys.catalogAfter] ?? null,
    completeAt: all[syncKeys.bootstrapCompleteAt] ?? null,
  };
}

export async function isFirstDownloadDone(db: Db): Promise<boolean> {
  return (await readDownloadState(db)).completeAt !== null;
}

const blank = (v: unknown) => v === null || v === undefined || v === "";

/** One downloaded row of a plain table: replaces a stored row only while the pull loop has not updated it. */
function plainRowStatement(table: string, spec: TableSpec, row: Record<string, unknown>): Statement {
  const names: string[] = [];
  const values: SqlValue[] = [];
  for (const column of spec.key) {
    const { value } = sourceOf(row, { ...column, from: column.from ? [...column.from].reverse() : undefined });
    if (blank(value)) throw new DownloadDataError(`a ${table} row without a key`);
    names.push(column.name);
    values.push(columnValue(column.kind, value));
  }
  for (const column of spec.fields) {
    const { value } = sourceOf(row, column);
    let v = blank(value) && column.fallback !== undefined ? column.fallback : columnValue(column.kind, value);
    if (v === 0 && column.zeroFallback !== undefined) v = column.zeroFallback;
    names.push(column.name);
    values.push(v);
  }
  if (table === "customers") {
    names.push("search_text");
    values.push(customerSearchText(row.name, row.phone, row.code));
  }
  if (spec.seq) {
    names.push("sync_seq");
    values.push(0);
  }
  const keys = spec.key.map((k) => k.name);
  const others = names.filter((n) => !keys.includes(n));
  return {
    sql:
      `INSERT INTO ${table} (${names.join(", ")}) VALUES (${names.map(() => "?").join(", ")}) ` +
      `ON CONFLICT (${keys.join(", ")}) DO UPDATE SET ${others.map((n) => `${n} = excluded.${n}`).join(", ")}` +
      (spec.seq ? ` WHERE ${table}.sync_seq <= excluded.sync_seq` : ""),
    params: values,
  };
}

const needId = (table: string, ...candidates: unknown[]) => {
  for (const c of candidates) if (idOf(c) !== null) return idOf(c)!;
  throw new DownloadDataError(`a ${table} row without a key`);
};

function storeProductRow(row: Record<string, unknown>): ServerStoreProduct {
  const name = [row.display_name, row.custom_name].find((n) => typeof n === "string" && n.trim() !== "");
  return {
    ...row,
    id: needId("store_products", row.id),
    display_name: String(name ?? "").trim(),
    selling_price: row.selling_price ?? 0,
  } as unknown as ServerStoreProduct;
}

function rowStatements(table: StoreTable, row: Record<string, unknown>): Statement[] {
  switch (table) {
    case "stock_balances":
      return [stockBalanceStatement(row, 0, false)];
    case "store_product_group_prices":
      return groupPriceStatements(needId(table, row.store_product_id, row.id), row.groups);
    case "customer_group_discount_rules":
      return discountRuleStatements(needId(table, row.price_group_id, row.id), row.rules);
    case "sales_orders":
      return orderStatements(row, 0);
    default:
      return [plainRowStatement(table, plainTables[table]!, row)];
  }
}

/** A page's rows are distinct rows: they go in as few statements as possible. */
function pageStatements(table: StoreTable, rows: Record<string, unknown>[]): Statement[] {
  if (table === "store_products") {
    return storeProductsUpsertStatements(rows.map((row) => ({ record: storeProductRow(row), seq: 0 })));
  }
  return mergeInserts(rows.flatMap((row) => rowStatements(table, row)));
}

// All branches' rows of the page's last product are asked for again, so no branch of it is cut off.
function stockPageToken(rows: Record<string, unknown>[], limit: number, serverToken: string | null): string | null {
  if (serverToken === null || rows.length < limit) return serverToken;
  const last = rows[rows.length - 1]!.store_product_id;
  for (let i = rows.length - 2; i >= 0; i--) {
    if (rows[i]!.store_product_id !== last) return String(rows[i]!.store_product_id);
  }
  return serverToken;
}

interface TableLoad {
  limit: number;
  /** Start every table afresh, with no cursor known. */
  fromStart: boolean;
  onProgress?: (progress: DownloadProgress) => void;
}

async function loadStoreTables(db: Db, api: CatalogApi, load: TableLoad): Promise<string> {
  const state = await readDownloadState(db);
  let cursor = load.fromStart ? null : state.cursor;
  let tablesDone = load.fromStart ? 0 : storeTables.filter((t) => state.tables[t]!.done).length;
  const fetchPage = (table: StoreTable, pageToken: string | null) => {
    const asked = api.get("/sync/bootstrap", {
      query: { table, limit: load.limit, page_token: pageToken ?? undefined },
    });
    // A page asked for ahead and then dropped must not surface as an unhandled failure.
    asked.catch(() => undefined);
    return asked;
  };
  for (const table of storeTables) {
    let progress = load.fromStart ? notStarted() : state.tables[table]!;
    if (progress.done) continue;
    let next = fetchPage(table, progress.pageToken);
    while (!progress.done) {
      load.onProgress?.({
        phase: "store",
        step: table,
        done: progress.rows,
        total: null,
        tablesDone,
        tablesTotal,
        retrying: false,
      });
      const page = recordOf(await next);
      if (page.table !== table) {
        throw new DownloadDataError(`the server answered table ${String(page.table)} for ${table}`);
      }
      const statements: Statement[] = [];
      if (cursor === null && !blank(page.cursor)) {
        cursor = cursorText(page.cursor);
        statements.push(syncStateStatement(syncKeys.bootstrapCursor, cursor));
        // Only a till without an epoch adopts one here: a different one means a restore that
        // the restore detection must see, or the events the restored server lost are never sent again.
        if (!blank(page.server_epoch))
          statements.push({
            sql: "INSERT INTO sync_state (key, value) VALUES (?, ?) ON CONFLICT (key) DO NOTHING",
            params: [syncKeys.serverEpoch, String(page.server_epoch)],
          });
      }
      const rows = listOf(page.rows);
      statements.push(...pageStatements(table, rows));
      const serverToken = blank(page.next_page_token) ? null : String(page.next_page_token);
      progress = {
        done: serverToken === null,
        pageToken: table === "stock_balances" ? stockPageToken(rows, load.limit, serverToken) : serverToken,
        rows: progress.rows + rows.length,
      };
      statements.push(syncStateStatement(`${syncKeys.bootstrapPrefix}${table}`, JSON.stringify(progress)));
      // The next page travels while this one is written; a failed write drops it.
      if (!progress.done) next = fetchPage(table, progress.pageToken);
      await db.transaction(statements);
    }
    tablesDone += 1;
  }
  if (cursor === null) throw new DownloadDataError("the server sent no pull cursor");
  return cursor;
}

/**
 * A cursor the server gives as a number not above 0 stands where a till without one stands, at the start:
 * it is kept as 0 and never stored as the pull's position, as a pulled page's is not.
 */
function cursorText(value: unknown): string {
  const n = typeof value === "number" ? value : typeof value === "string" && value.trim() !== "" ? Number(value) : NaN;
  return !Number.isNaN(n) && n <= 0 ? "0" : String(value);
}

async function finish(db: Db, cursor: string, now: () => number): Promise<void> {
  const n = Number(cursor);
  await db.transaction([
    // A reload that ends at the start leaves no position of an earlier run behind.
    Number.isNaN(n) || n > 0
      ? syncStateStatement(syncKeys.tenantCursor, cursor)
      : { sql: "DELETE FROM sync_state WHERE key = ?", params: [syncKeys.tenantCursor] },
    // A ledger entry the download already counted then leaves the balance alone.
    { sql: "UPDATE customers SET sync_seq = ? WHERE sync_seq < ?", params: [n, n] },
    syncStateStatement(syncKeys.bootstrapCompleteAt, new Date(now()).toISOString()),
  ]);
}

export interface FirstDownloadOptions {
  limit?: number;
  onProgress?: (progress: DownloadProgress) => void;
  now?: () => number;
  /** The wait between snapshot attempts. */
  sleep?: (ms: number) => Promise<void>;
}

// The folding of the search indexes that a download leaves under way is done before it ends, in steps, so
// that neither the first searches nor the pull's first pages pay for it.
const foldPagesAfterDownload = 8192;

/** Upkeep: a failed step leaves the folding to the pull's steps. */
async function foldAfterDownload(db: Db): Promise<void> {
  try {
    await foldSearchIndexes(db, foldPagesAfterDownload);
  } catch (error) {
    log.warn("could not fold the search indexes after the download", { error: errorText(error) });
  }
}

/** Downloads the store unless that is done; throws `FirstDownloadError`. */
export async function runFirstDownload(db: Db, api: CatalogApi, options: FirstDownloadOptions = {}): Promise<void> {
  const limit = options.limit ?? 500;
  const now = options.now ?? Date.now;
  const report = options.onProgress;
  try {
    const state = await readDownloadState(db);
    if (state.completeAt !== null) return;
    const tablesDone = storeTables.filter((t) => state.tables[t]!.done).length;
    const catalog = (done: number, total: number | null, retrying: boolean) =>
      report?.({ phase: "catalog", step: "catalog", done, total, tablesDone, tablesTotal, retrying });
    let after = state.catalogAfter;
    if (!state.catalogSnapshotDone) {
      after = await downloadSnapshot(db, api, {
        onProgress: (p) => catalog(p.received, p.expected, p.retrying),
        ...(options.sleep ? { sleep: options.sleep } : {}),
      });
    }
    catalog(0, null, false);
    await syncCatalog(db, api, after, limit);
    const cursor = await loadStoreTables(db, api, {
      limit,
      fromStart: false,
      ...(report ? { onProgress: report } : {}),
    });
    await finish(db, cursor, now);
    await foldAfterDownload(db);
    report?.({
      phase: "done",
      step: "finish",
      done: tablesTotal,
      total: tablesTotal,
      tablesDone: tablesTotal,
      tablesTotal,
      retrying: false,
    });
  } catch (error) {
    throw toFirstDownloadError(error);
  }
}

/** Loads every store table again from the server, over the rows already here. */
export async function rebootstrap(db: Db, api: CatalogApi, now: () => number = Date.now): Promise<void> {
  try {
    await db.transaction([
      { sql: "UPDATE customers SET sync_seq = 0" },
      { sql: "UPDATE store_products SET sync_seq = 0" },
      { sql: "UPDATE stock_balances SET sync_seq = 0" },
    ]);
    const cursor = await loadStoreTables(db, api, { limit: 500, fromStart: true });
    await finish(db, cursor, now);
    await foldAfterDownload(db);
  } catch (error) {
    throw toFirstDownloadError(error);
  }
}
