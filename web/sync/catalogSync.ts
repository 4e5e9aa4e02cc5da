// The shared product catalogue: the streamed snapshot and the changes since.
import { catalogProductsUpsertStatements, type CatalogProduct, type Db, type Statement } from "../data";
import type { RequestOptions } from "./api";
import { ApiError, NetworkError } from "./apiErrors";
import { catalogProduct } from "./changes";
import { readSyncState, syncKeys, syncStateStatement } from "./syncState";
import type { LineHandler, StreamReply } from "./transport";
import { listOf, recordOf } from "./values";

export interface CatalogApi {
  get<T = unknown>(path: string, options?: RequestOptions): Promise<T>;
  stream(path: string, options: RequestOptions, onLines: LineHandler): Promise<StreamReply>;
}

/** Downloaded data that does not hold together. */
export class DownloadDataError extends Error {
  /** A snapshot that may come out right when asked again. */
  readonly retryable: boolean;

  constructor(message: string, retryable = false) {
    super(message);
    this.name = "DownloadDataError";
    this.retryable = retryable;
  }
}

export interface SnapshotProgress {
  received: number;
  expected: number | null;
  retrying: boolean;
}

export interface SnapshotOptions {
  /** Keep the products already here and replace only those the snapshot holds. */
  merge?: boolean;
  onProgress?: (progress: SnapshotProgress) => void;
  sleep?: (ms: number) => Promise<void>;
}

const attempts = 4;
const defaultWaitMs = 5000;
const longestWaitMs = 60_000;

const sleepFor = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
const countOf = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

async function snapshotAttempt(db: Db, api: CatalogApi, options: SnapshotOptions): Promise<string> {
  const merge = options.merge ?? false;
  if (!merge) {
    await db.transaction([
      { sql: "DELETE FROM product_barcodes" },
      { sql: "DELETE FROM product_units" },
      { sql: "DELETE FROM products" },
    ]);
  }
  options.onProgress?.({ received: 0, expected: null, retrying: false });
  // Filled in by the line handler as the lines arrive.
  const seen = { expected: null as number | null, cursor: null as string | null, scope: null as string | null };
  let endCount: number | null = null as number | null;
  let received = 0;
  // A batch is written while the next one is read: at most one write is under way,
  // so the writes keep their order and the stream is held back by them.
  let writing: Promise<void> = Promise.resolve();
  const write = async (products: CatalogProduct[], count: number) => {
    if (products.length > 0) await db.transaction(catalogProductsUpsertStatements(products, { fresh: !merge }));
    options.onProgress?.({ received: count, expected: seen.expected, retrying: false });
  };
  const streamed = api.stream("/catalog/snapshot", {}, async (lines) => {
    const products: CatalogProduct[] = [];
    for (const line of lines) {
      if (line.trim() === "") continue;
      let record: Record<string, unknown>;
      try {
        record = recordOf(JSON.parse(line));
      } catch {
        throw new DownloadDataError("unreadable line in the snapshot");
      }
      if (record.type === "meta") {
        seen.expected = countOf(record.count);
        seen.cursor =
          record.catalog_after === undefined || record.catalog_after === null ? "0" : String(record.catalog_after);
        if (typeof record.catalog_scope === "string") seen.scope = record.catalog_scope;
      } else if (record.type === "product") {
        products.push(catalogProduct(record));
        received += 1;
      } else if (record.type === "end") {
        endCount = countOf(record.count);
      }
    }
    await writing;
    writing = write(products, received);
    writing.catch(() => undefined);
  });
  try {
    await streamed;
  } finally {
    // Nothing of this attempt may still be writing when the next one starts.
    await writing.catch(() => undefined);
  }
  await writing;
  const cursor = seen.cursor;
  if (endCount === null || cursor === null) throw new DownloadDataError("the snapshot has no end line", true);
  if (endCount !== received || seen.expected !== received) {
    throw new DownloadDataError("the snapshot count does not match", true);
  }
  const done: Statement[] = [
    syncStateStatement(syncKeys.catalogAfter, cursor),
    syncStateStatement(syncKeys.catalogSnapshot, "done"),
  ];
  if (seen.scope !== null) done.push(syncStateStatement(syncKeys.catalogScope, seen.scope));
  await db.transaction(done);
  return cursor;
}

function waitBeforeRetry(error: unknown): number | null {
  const busy = error instanceof ApiError && error.errorKey === "catalog-snapshot.busy";
  const retryable = busy || error instanceof NetworkError || (error instanceof DownloadDataError && error.retryable);
  if (!retryable) return null;
  const asked = error instanceof ApiError && error.retryAfterSec !== null ? error.retryAfterSec * 1000 : defaultWaitMs;
  return Math.min(asked, longestWaitMs);
}

/** Downloads the whole catalogue snapshot, asking up to four times; returns the catalogue cursor. */
export async function downloadSnapshot(db: Db, api: CatalogApi, options: SnapshotOptions = {}): Promise<string> {
  const sleep = options.sleep ?? sleepFor;
  for (let attempt = 1; ; attempt++) {
    try {
      return await snapshotAttempt(db, api, options);
    } catch (error) {
      const wait = waitBeforeRetry(error);
      if (wait === null || attempt >= attempts) throw error;
      options.onProgress?.({ received: 0, expected: null, retrying: true });
      await sleep(wait);
    }
  }
}

/** Reloads the catalogue snapshot over the products already here. */
export async function reloadCatalog(db: Db, api: CatalogApi): Promise<void> {
  await downloadSnapshot(db, api, { merge: true });
}

export interface CatalogSync {
  after: string;
  products: number;
  rescope: boolean;
}

/** Brings the catalogue up to date from a cursor; a changed scope stops it before anything is written. */
export async function syncCatalog(db: Db, api: CatalogApi, start?: string | null, limit = 500): Promise<CatalogSync> {
  let after = start ?? (await readSyncState(db, syncKeys.catalogAfter)) ?? "0";
  let scope = await readSyncState(db, syncKeys.catalogScope);
  let products = 0;
  const fetchPage = (from: string) => {
    const asked = api.get("/catalog/sync", { query: { after: from, limit } });
    // A page asked for ahead and then dropped must not surface as an unhandled failure.
    asked.catch(() => undefined);
    return asked;
  };
  let ahead = fetchPage(after);
  for (;;) {
    const page = recordOf(await ahead);
    const next = page.next_after === undefined || page.next_after === null ? after : String(page.next_after);
    const statements: Statement[] = [];
    if (typeof page.catalog_scope === "string") {
      if (scope !== null && scope !== page.catalog_scope) return { after, products, rescope: true };
      if (scope === null) {
        scope = page.catalog_scope;
        statements.push(syncStateStatement(syncKeys.catalogScope, scope));
      }
    }
    const list = listOf(page.products);
    statements.push(...catalogProductsUpsertStatements(list.map((p) => catalogProduct(p))));
    statements.push(syncStateStatement(syncKeys.catalogAfter, next));
    const more = page.has_more === true && next !== after;
    // The next page travels while this one is written.
    if (more) ahead = fetchPage(next);
    await db.transaction(statements);
    products += list.length;
    after = next;
    if (!more) return { after, products, rescope: false };
  }
}
