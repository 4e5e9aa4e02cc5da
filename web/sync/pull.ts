// The pull loop: other tills' and the back office's changes, page by page.
import type { Db } from "../data";
import { errorText, log } from "../shell";
import type { DeviceState, RequestOptions } from "./api";
import { ApiError, NetworkError, requestFailureFields } from "./apiErrors";
import { applyPullPage, type AppliedPage, type PullEffects, type PullPage } from "./pullPage";
import { clearPullStuckStatement, type PullStuck, pullStuckStatement, readPullStuck } from "./pullStuck";
import { retryDelay } from "./push";
import { scheduler, type TimerFunctions } from "./scheduler";
import { FoldingDebt, foldSearchIndexes, setEngineFolding } from "./searchFolding";
import { isDataFailure } from "./setAside";
import { readSyncState, syncKeys } from "./syncState";

export type PullOutcome = "done" | "rebootstrapped" | "recovering" | "offline" | "blocked" | "backoff" | "stuck";

export interface PullReport {
  outcome: PullOutcome;
  events: number;
  catalogProducts: number;
}

export interface PullApi {
  readonly deviceState: DeviceState;
  get<T = unknown>(path: string, options?: RequestOptions): Promise<T>;
}

/** Server-restore recovery, when the till has it. */
export interface RestoreWatch {
  recovering(): boolean | Promise<boolean>;
  /** True when a restore is being recovered and the cycle must stop. */
  detect(info: { server_epoch?: unknown; restore_watermark?: unknown }): Promise<boolean>;
}

export interface CatalogSyncResult {
  after: string;
  products: number;
  rescope: boolean;
}

export interface PullLoopDeps extends TimerFunctions {
  db: Db;
  api: PullApi;
  isOnline: () => boolean;
  rebootstrap: () => Promise<void>;
  reloadCatalog: () => Promise<void>;
  syncCatalog: () => Promise<CatalogSyncResult>;
  ownDeviceId: () => Promise<string | null>;
  onEffects?: (effects: PullEffects) => void;
  onCycle?: (report: PullReport) => void;
  restore?: RestoreWatch;
  now?: () => number;
  random?: () => number;
}

export interface PullLoop {
  trigger(): void;
  run(): Promise<PullReport>;
  force(): Promise<PullReport>;
  start(): void;
  stop(): void;
}

const fullPage = 200;
const catalogEveryMs = 300_000;
const longestWaitMs = 30_000;
const timerSlackMs = 50;
// A page that fails this often for its own data is applied without the records that cannot be written;
// any other failure keeps the whole page for the next try.
const failuresBeforeSetAside = 3;
// At most this many leaf pages of the folding the pages owe a search index are folded after a page (while
// the next one travels), and this many on each index when the pages are done.
const foldPagesPerPage = 256;
const foldPagesAtRest = 1024;

const isBlocked = (error: unknown): boolean =>
  error instanceof ApiError && (error.local || error.errorKey === "sync.device-revoked");
// The host refuses an answer over 16 MiB: fewer changes make a smaller one.
const tooLarge = (error: unknown): boolean => error instanceof NetworkError && error.code === "HTTP_TOO_LARGE";
const causeOf = (error: unknown): unknown =>
  error instanceof Error && "cause" in error && error.cause !== undefined ? error.cause : error;

export function pullLoop(deps: PullLoopDeps): PullLoop {
  const { db, api } = deps;
  const now = deps.now ?? Date.now;
  const random = deps.random ?? Math.random;

  let failures = 0;
  let backoffUntil = 0;
  let lastCatalogSync = 0;
  let pageFailure: { mark: string; count: number } | null = null;
  let mergingHeld = false;
  // Undefined until read from the register.
  let stuck: PullStuck | null | undefined;

  const debt = new FoldingDebt();

  /** Upkeep: a failed step is only logged, and tried again after the next page. */
  async function fold(pay: () => Promise<void>): Promise<void> {
    try {
      if (!mergingHeld) {
        await setEngineFolding(db, false);
        mergingHeld = true;
      }
      await pay();
    } catch (error) {
      log.warn("pull: could not fold the search indexes, will try after the next page", { error: errorText(error) });
    }
  }

  /** Tables loaded again whole: the engine folds the indexes inside its commits, as on the first download. */
  async function loadAgain(load: () => Promise<void>): Promise<void> {
    try {
      await setEngineFolding(db, true);
    } catch (error) {
      log.warn("pull: could not hand the search indexes' folding back to the engine", { error: errorText(error) });
    }
    mergingHeld = false;
    await load();
  }
  const rebootstrap = () => loadAgain(() => deps.rebootstrap());

  async function applyWithMend(page: PullPage, cursor: string, own: string | null): Promise<AppliedPage> {
    const mark = `${cursor}:${String(page.events?.[0]?.server_sequence ?? "")}`;
    try {
      const applied = await applyPullPage(db, page, own);
      pageFailure = null;
      return applied;
    } catch (error) {
      if (!isDataFailure(error)) throw error;
      pageFailure = pageFailure?.mark === mark ? { mark, count: pageFailure.count + 1 } : { mark, count: 1 };
      if (pageFailure.count < failuresBeforeSetAside) throw error;
      pageFailure = null;
      log.warn("pull: a page kept failing; applying it without the records that cannot be written", { cursor });
      return applyPullPage(db, page, own, { setAsideBadRecords: true });
    }
  }

  const askPage = (cursor: string, limit: number) => {
    const asked = api.get<PullPage>("/sync/pull", { query: { cursor, limit } });
    // A page asked for ahead and then dropped must not surface as an unhandled failure.
    asked.catch(() => undefined);
    return { cursor, limit, asked };
  };

  /** How the pages ended: all read, stopped by a restore recovery, or at a change too large to take. */
  type PagesEnd = { end: "done" | "recovering" } | { end: "stuck"; cursor: string };

  async function readPages(report: PullReport): Promise<PagesEnd> {
    const own = await deps.ownDeviceId();
    // Before the first page, so that its commit does not fold.
    if (!mergingHeld) await fold(() => debt.pay(db, foldPagesPerPage));
    if (stuck === undefined) stuck = await readPullStuck(db);
    const first = (await readSyncState(db, syncKeys.tenantCursor)) ?? "0";
    // Pages grow back towards the full size, but not beyond a size found too large until the changes
    // of that answer have come: a run of large changes is not asked for whole again at every page.
    let ceiling = fullPage;
    let received = 0;
    let ceilingUntil = 0;
    let next = askPage(first, stuck?.cursor === first ? 1 : fullPage);
    for (;;) {
      const { cursor } = next;
      let page: PullPage;
      try {
        page = await next.asked;
      } catch (error) {
        if (!tooLarge(error)) throw error;
        if (next.limit === 1) return { end: "stuck", cursor };
        ceiling = Math.floor(next.limit / 2);
        ceilingUntil = received + next.limit;
        log.info("pull: the server's answer was too large, asking for fewer changes", { cursor, limit: ceiling });
        next = askPage(cursor, ceiling);
        continue;
      }
      if (page?.server_epoch !== undefined && deps.restore && (await deps.restore.detect(page))) {
        return { end: "recovering" };
      }
      received += Array.isArray(page.events) ? page.events.length : 0;
      if (received >= ceilingUntil) ceiling = fullPage;
      // A server that answers the same position again would otherwise be asked without end.
      const more = Boolean(page.has_more) && Number(page.next_cursor) > Number(cursor);
      const limit = Math.min(next.limit * 2, ceiling);
      // The next page travels while this one is applied; it is asked again if the cursor lands elsewhere.
      const ahead = more ? askPage(String(Number(page.next_cursor)), limit) : null;
      const applied = await applyWithMend(page, cursor, own);
      // A page that went through is progress: a backlog over a poor line does not wait ever longer.
      failures = 0;
      if (stuck !== null) {
        await db.transaction([clearPullStuckStatement]);
        stuck = null;
      }
      deps.onEffects?.(applied.effects);
      report.events += applied.events;
      debt.add(applied.tables);
      await fold(() => debt.pay(db, foldPagesPerPage));
      if (!ahead) return { end: "done" };
      const stored =
        (applied.storedCursor !== undefined ? applied.storedCursor : await readSyncState(db, syncKeys.tenantCursor)) ??
        "0";
      next = stored === ahead.cursor ? ahead : askPage(stored, limit);
    }
  }

  async function pages(report: PullReport): Promise<PagesEnd> {
    try {
      return await readPages(report);
    } catch (error) {
      if (!(error instanceof ApiError) || error.errorKey !== "sync.cursor-invalid") throw error;
      if (deps.restore && (await deps.restore.detect((error.details ?? {}) as Record<string, unknown>))) {
        return { end: "recovering" };
      }
      log.warn("pull: the server does not know this machine's position; loading the store's tables again");
      await rebootstrap();
      report.outcome = "rebootstrapped";
      return readPages(report);
    }
  }

  /** Keeps where the pull stopped, with the time it first stopped there, and waits longer at each look. */
  async function stopAt(cursor: string): Promise<void> {
    if (stuck?.cursor !== cursor) {
      stuck = { code: "EVENT_TOO_LARGE", cursor, since: new Date(now()).toISOString() };
      await db.transaction([pullStuckStatement(stuck)]);
      log.error("pull: a change from the server is too large for this machine; the pull cannot go past it", {
        code: stuck.code,
        cursor,
      });
    }
    backoffUntil = now() + retryDelay(failures, random);
    failures += 1;
  }

  async function catalog(report: PullReport): Promise<void> {
    if (lastCatalogSync !== 0 && now() - lastCatalogSync < catalogEveryMs) return;
    let result = await deps.syncCatalog();
    if (result.rescope) {
      log.info("pull: the set of products for this store changed; loading the catalog again");
      try {
        await loadAgain(() => deps.reloadCatalog());
        result = await deps.syncCatalog();
      } catch (error) {
        if (isBlocked(causeOf(error))) throw causeOf(error);
        log.warn("pull: could not load the catalog again, will try at the next look", { error: errorText(error) });
      }
    }
    report.catalogProducts = result.products;
    lastCatalogSync = now();
  }

  async function cycle(): Promise<PullReport> {
    const report: PullReport = { outcome: "done", events: 0, catalogProducts: 0 };
    if (api.deviceState !== "ok") return { ...report, outcome: "blocked" };
    if (!deps.isOnline()) return { ...report, outcome: "offline" };
    if (now() < backoffUntil) return { ...report, outcome: "backoff" };
    if (await deps.restore?.recovering()) return { ...report, outcome: "recovering" };
    try {
      if ((await readSyncState(db, syncKeys.needsRebootstrap)) === "1") {
        log.info("pull: loading the store's tables again after an upgrade");
        await rebootstrap();
        await db.transaction([{ sql: "DELETE FROM sync_state WHERE key = ?", params: [syncKeys.needsRebootstrap] }]);
        report.outcome = "rebootstrapped";
      }
      const ended = await pages(report);
      if (ended.end === "recovering") return { ...report, outcome: "recovering" };
      // The catalogue comes by its own road and goes on while the pages cannot.
      await catalog(report);
      await fold(() => foldSearchIndexes(db, foldPagesAtRest));
      if (ended.end === "stuck") {
        await stopAt(ended.cursor);
        return { ...report, outcome: "stuck" };
      }
      failures = 0;
      return report;
    } catch (error) {
      if (isBlocked(error)) return { ...report, outcome: "blocked" };
      if (!(error instanceof ApiError) && !(error instanceof NetworkError)) throw error;
      const leastMs = error instanceof ApiError && error.retryAfterSec !== null ? error.retryAfterSec * 1000 : 0;
      const wait = Math.max(leastMs, retryDelay(failures, random));
      backoffUntil = now() + wait;
      failures += 1;
      log.warn("pull failed, will try again", { ...requestFailureFields(error), waitMs: wait });
      return { ...report, outcome: "backoff" };
    }
  }

  async function guardedCycle(): Promise<PullReport> {
    try {
      return await cycle();
    } catch (error) {
      log.error("pull cycle failed unexpectedly", { error: errorText(error) });
      failures += 1;
      backoffUntil = now() + retryDelay(failures, random);
      return { outcome: "backoff", events: 0, catalogProducts: 0 };
    }
  }

  function tell(report: PullReport): void {
    if (report.outcome !== "done" && report.outcome !== "rebootstrapped") return;
    try {
      deps.onCycle?.(report);
    } catch (error) {
      log.error("a pull report listener failed", { error: errorText(error) });
    }
  }

  const settled = (report: PullReport) => report.outcome === "done" || report.outcome === "rebootstrapped";
  const passes = scheduler<PullReport>({
    async pass() {
      const report = await guardedCycle();
      tell(report);
      return report;
    },
    mayRepeat: settled,
    waitMs() {
      const left = backoffUntil - now();
      return left > 0 ? Math.min(left + timerSlackMs, longestWaitMs) : longestWaitMs;
    },
    setTimer: deps.setTimer,
    clearTimer: deps.clearTimer,
  });

  const loop: PullLoop = {
    trigger: passes.trigger,
    run: passes.run,
    force() {
      backoffUntil = 0;
      return passes.run();
    },
    start: passes.start,
    stop: passes.stop,
  };
  return loop;
}
