// The push loop: sends the outbox's due events in device order, one request at a time, and
// decides from each failure what happens to the batch.
import type { Db } from "../data";
import { log } from "../shell";
import type { DeviceState } from "./api";
import { ApiError, NetworkError, requestFailureFields } from "./apiErrors";
import {
  answerTooLarge,
  type AppliedCounts,
  type AppliedResults,
  applyPushResults,
  clearOutboxWaits,
  deferEvents,
  type DueEvent,
  fullBatch,
  headWaitsUntil,
  holdEvent,
  markSending,
  onOutboxWritten,
  parkEvent,
  type PushEvent,
  type PushReply,
  readPushBatch,
} from "./outbox";
import { scheduler, type TimerFunctions } from "./scheduler";

export type PushOutcome = "idle" | "done" | "offline" | "blocked" | "backoff" | "stopped";

export interface PushReport extends AppliedCounts {
  outcome: PushOutcome;
  sent: number;
  /** Epoch milliseconds when the loop should look again, or null. */
  nextAt: number | null;
}

/** The wait after n earlier failures: 2 s doubling to 5 minutes, less up to a fifth. */
export function retryDelay(n: number, random: () => number = Math.random): number {
  const base = Math.min(2000 * 2 ** Math.max(0, n), 300_000);
  return Math.round(base * (1 - 0.2 * random()));
}

/** What a failed push request means for the batch it carried. */
export type PushFailureStep =
  /** The till may not send now: the device is revoked, or the request could not be made. */
  | { step: "block" }
  /** The server found the request too large: send batches of this size. */
  | { step: "shrink"; batchSize: number }
  /** The server's answer was too large for this machine: send fewer events until it fits. */
  | { step: "shrinkAnswer"; batchSize: number }
  /** The answer to this lone event alone is too large: the server has it; the later events go on. */
  | { step: "hold" }
  /** The server refuses this lone event: park it. */
  | { step: "park"; errorKey: string }
  /** The server refuses the batch: find the refused events by sending them one at a time. */
  | { step: "oneByOne" }
  /** No answer, or a passing failure: wait and send the batch again. */
  | { step: "retry"; leastWaitMs: number | null; reason: string }
  /** Not a failure of the request: the cycle fails. */
  | { step: "raise" };

type FailureRule = (error: ApiError, batchLength: number) => PushFailureStep;

/** A passing failure, or one of the till's own that stops it sending. */
const otherFailure: FailureRule = (error) =>
  error.local
    ? { step: "block" }
    : {
        step: "retry",
        leastWaitMs: error.retryAfterSec !== null ? error.retryAfterSec * 1000 : null,
        reason: error.errorKey,
      };

// A lone event refused is refused on its own account.
const refused: FailureRule = (error, batchLength) =>
  batchLength === 1 ? { step: "park", errorKey: error.errorKey } : { step: "oneByOne" };

/** Answers known by the server's error key, whatever their status. */
const byErrorKey: ReadonlyMap<string, FailureRule> = new Map([
  ["sync.device-revoked", () => ({ step: "block" })],
  // The server lacks this till's earlier events (it was restored from an older backup and the till
  // has not noticed yet): the events are sound and wait until the earlier ones are sent again.
  ["sync.device-seq-gap", otherFailure],
]);

/** The other answers by their status. */
const byStatus: ReadonlyMap<number, FailureRule> = new Map([
  [
    413,
    (error, batchLength) =>
      batchLength > 1
        ? { step: "shrink", batchSize: Math.max(1, Math.floor(batchLength / 2)) }
        : otherFailure(error, 1),
  ],
  [400, refused],
  [422, refused],
]);

export function pushFailureStep(error: unknown, batchLength: number): PushFailureStep {
  if (error instanceof ApiError) {
    const rule = byErrorKey.get(error.errorKey) ?? byStatus.get(error.httpStatus) ?? otherFailure;
    return rule(error, batchLength);
  }
  if (error instanceof NetworkError) {
    if (error.code === answerTooLarge) {
      return batchLength > 1 ? { step: "shrinkAnswer", batchSize: Math.floor(batchLength / 2) } : { step: "hold" };
    }
    return { step: "retry", leastWaitMs: null, reason: error.reason };
  }
  return { step: "raise" };
}

export interface PushApi {
  readonly deviceState: DeviceState;
  post<T = unknown>(path: string, body: unknown): Promise<T>;
}

export interface PushLoopDeps extends TimerFunctions {
  db: Db;
  api: PushApi;
  isOnline: () => boolean;
  onCycle?: (report: PushReport) => void;
  now?: () => number;
  random?: () => number;
}

export interface PushLoop {
  trigger(): void;
  run(): Promise<PushReport>;
  force(): Promise<PushReport>;
  start(): void;
  stop(): void;
}

const longestWaitMs = 30_000;
const timerSlackMs = 50;

const iso = (ms: number) => new Date(ms).toISOString();

/** Adds the results' counts to the report; returns how many of the sent events got a result. */
function tallyResults(report: PushReport, applied: AppliedResults, sent: readonly DueEvent[]): number {
  report.acknowledged += applied.acknowledged;
  report.needsReview += applied.needsReview;
  report.failed += applied.failed;
  const ids = new Set(applied.settled);
  return sent.filter((d) => ids.has(d.event.event_id)).length;
}

export function pushLoop(deps: PushLoopDeps): PushLoop {
  const { db, api } = deps;
  const now = deps.now ?? Date.now;
  const random = deps.random ?? Math.random;

  let batchSize = fullBatch;
  // Smaller batches while an answer too large is narrowed down to the event it answers.
  let answerCap: number | null = null;
  let stopListening: (() => void) | null = null;
  // Cycles that threw in a row, and the time before which none is tried again.
  let crashes = 0;
  let crashedUntil = 0;

  const post = (events: PushEvent[]) => api.post<PushReply>("/sync/push", { events });

  /** Puts the batch off by the delay of its most-tried event, at least `leastWaitMs`; returns when. */
  async function deferBatch(batch: readonly DueEvent[], leastWaitMs: number | null): Promise<number> {
    const n = Math.max(0, ...batch.map((d) => d.retryCount));
    const at = now() + Math.max(leastWaitMs ?? 0, retryDelay(n, random));
    await deferEvents(
      db,
      batch.map((d) => d.event.event_id),
      at,
    );
    return at;
  }

  async function hold(due: DueEvent): Promise<void> {
    await holdEvent(db, due.event.event_id, now() + retryDelay(due.retryCount, random));
    answerCap = null;
    if (due.held) return;
    log.error("push: the server's answer to an event is too large for this machine; the events after it go on", {
      deviceSeq: due.event.device_seq,
      eventType: due.event.event_type,
    });
  }

  async function park(eventId: string, errorKey: string): Promise<void> {
    await parkEvent(db, eventId, errorKey);
    log.error("an event was refused by the server as a whole and was parked", { errorKey });
  }

  /** Sends a refused batch one event at a time, parking the ones refused alone; false when the cycle must end. */
  async function sendOneByOne(batch: readonly DueEvent[], report: PushReport): Promise<boolean> {
    for (const due of batch) {
      let reply: PushReply;
      try {
        reply = await post([due.event]);
      } catch (error) {
        const failure = pushFailureStep(error, 1);
        if (failure.step === "hold") await hold(due);
        else if (failure.step === "park") await park(due.event.event_id, failure.errorKey);
        else throw error;
        continue;
      }
      const applied = tallyResults(report, await applyPushResults(db, reply, now()), [due]);
      if (reply?.stopped) {
        report.outcome = "stopped";
        report.nextAt = now() + Number(reply.stopped.retry_after_ms);
        return false;
      }
      if (applied === 0) {
        // Sent again at once it would only be refused with the whole batch again.
        report.nextAt = await deferBatch([due], null);
        report.outcome = "backoff";
        return false;
      }
    }
    return true;
  }

  async function sendDueEvents(): Promise<PushReport> {
    const report: PushReport = { outcome: "idle", sent: 0, acknowledged: 0, needsReview: 0, failed: 0, nextAt: null };
    if (api.deviceState !== "ok") return { ...report, outcome: "blocked" };
    if (!deps.isOnline()) return { ...report, outcome: "offline", nextAt: await headWaitsUntil(db, now()) };
    for (;;) {
      const batch = await readPushBatch(db, Math.min(batchSize, answerCap ?? fullBatch), now());
      if (batch.length === 0) {
        report.nextAt = await headWaitsUntil(db, now());
        if (report.outcome === "idle" && report.sent > 0) report.outcome = "done";
        if (batchSize < fullBatch) batchSize = Math.min(fullBatch, batchSize * 2);
        answerCap = null;
        return report;
      }
      const events = batch.map((d) => d.event);
      await markSending(
        db,
        events.map((e) => e.event_id),
        now(),
      );
      report.sent += batch.length;
      let reply: PushReply;
      try {
        reply = await post(events);
      } catch (error) {
        const failure = pushFailureStep(error, batch.length);
        switch (failure.step) {
          case "block":
            return { ...report, outcome: "blocked" };
          case "shrink":
            batchSize = failure.batchSize;
            log.info("push: the server found the batch too large, sending smaller ones", { limit: batchSize });
            continue;
          case "shrinkAnswer":
            answerCap = failure.batchSize;
            log.info("push: the server's answer was too large, sending fewer events", { limit: answerCap });
            continue;
          case "hold":
            await hold(batch[0]!);
            continue;
          case "park":
            await park(batch[0]!.event.event_id, failure.errorKey);
            continue;
          case "oneByOne":
            if (!(await sendOneByOne(batch, report))) return report;
            continue;
          case "raise":
            throw error;
          case "retry":
            report.nextAt = await deferBatch(batch, failure.leastWaitMs);
            log.warn("push failed, will try again", {
              ...(error instanceof ApiError || error instanceof NetworkError
                ? requestFailureFields(error)
                : { error: failure.reason }),
              nextAt: iso(report.nextAt),
            });
            return { ...report, outcome: "backoff" };
        }
      }
      // Only answers for this batch count: answers for other events would send it again forever.
      const applied = tallyResults(report, await applyPushResults(db, reply, now()), batch);
      if (reply?.stopped) {
        return { ...report, outcome: "stopped", nextAt: now() + Number(reply.stopped.retry_after_ms) };
      }
      if (applied === 0) {
        report.nextAt = await deferBatch(batch, null);
        return { ...report, outcome: "backoff" };
      }
      report.outcome = "done";
    }
  }

  const waiting = (nextAt: number): PushReport => ({
    outcome: "backoff",
    sent: 0,
    acknowledged: 0,
    needsReview: 0,
    failed: 0,
    nextAt,
  });

  async function guardedCycle(): Promise<PushReport> {
    try {
      const report = await sendDueEvents();
      crashes = 0;
      return report;
    } catch (error) {
      // A cycle that keeps failing the same way waits longer each time, like any failed send.
      log.error("push cycle failed unexpectedly", { error });
      crashedUntil = now() + retryDelay(crashes, random);
      crashes += 1;
      return waiting(crashedUntil);
    }
  }

  function reportCycle(report: PushReport): void {
    try {
      deps.onCycle?.(report);
    } catch (error) {
      log.error("a push report listener failed", { error });
    }
  }

  const passes = scheduler<PushReport>({
    async pass() {
      if (now() < crashedUntil) return waiting(crashedUntil);
      const report = await guardedCycle();
      if (report.outcome !== "idle" && report.outcome !== "offline") reportCycle(report);
      return report;
    },
    mayRepeat: (report) => report.outcome !== "backoff" && report.outcome !== "blocked",
    waitMs: (report) =>
      report.nextAt === null
        ? longestWaitMs
        : Math.min(Math.max(0, report.nextAt - now()) + timerSlackMs, longestWaitMs),
    setTimer: deps.setTimer,
    clearTimer: deps.clearTimer,
  });

  const loop: PushLoop = {
    trigger: passes.trigger,
    run: passes.run,
    async force() {
      crashedUntil = 0;
      await clearOutboxWaits(db);
      return passes.run();
    },
    start() {
      stopListening ??= onOutboxWritten(() => passes.trigger());
      passes.start();
    },
    stop() {
      passes.stop();
      stopListening?.();
      stopListening = null;
    },
  };
  return loop;
}
