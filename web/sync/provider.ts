// Every background contact with the server while the till is paired and downloaded:
// heartbeat, push, print jobs, pull and the realtime socket, wired to each other.
import { dbClient, serverSchemaVersion, type Db } from "../data";
import { appInfo, log } from "../shell";
import { api, clockSkewSampler, reachability } from "./api";
import { reloadCatalog, syncCatalog } from "./catalogSync";
import { trustedClock, type TrustedClock } from "./clock";
import { rebootstrap } from "./firstDownload";
import { heartbeatLoop, sendHeartbeat, type HeartbeatDeps, type HeartbeatInfo } from "./heartbeat";
import { notifyOutboxWritten } from "./outbox";
import { printJobPoller, runPrintJobs, type PrintJobPrinter, type PrintJobReceipts } from "./printJobs";
import { pullLoop } from "./pull";
import { pushLoop, retryDelay } from "./push";
import { detectRestore, restoreInfoOf, restoreWatch } from "./restore";
import { applyServerEffects, type SessionOps } from "./serverEffects";
import { socketDriver, socketLoop, type SocketDriver } from "./socket";
import { countUnacknowledged, readSyncState, syncKeys, syncStateStatement } from "./syncState";
import { syncNowRef } from "./syncNow";

/** What the provider writes into the page's status store. */
export interface SyncStatusPatch {
  heartbeat?: HeartbeatInfo;
  pendingEvents?: number;
  lastSyncAt?: string | null;
}

/** What the frame lends the provider from the staff and selling screens. */
export interface SyncProviderDeps {
  session: Omit<SessionOps, "revokeDevice"> & { actorMemberId(): string | null };
  receipts: PrintJobReceipts;
  printer: PrintJobPrinter;
  /** The receipt printer's settings and state, for the heartbeat. */
  hardware: Required<Pick<HeartbeatDeps, "hardware" | "probe">>;
  setStatus(patch: SyncStatusPatch): void;
}

export interface SyncEngineOptions extends SyncProviderDeps {
  db?: Db;
  driver?: SocketDriver;
  clock?: TrustedClock;
}

const protocolVersion = 1;
const firstPrintJobsMs = 3_000;

const iso = (ms = Date.now()) => new Date(ms).toISOString();

/** Starts everything; the returned function stops everything. */
export function startSync(options: SyncEngineOptions): () => void {
  const db = options.db ?? dbClient;
  const clock = options.clock ?? trustedClock;
  const { session, setStatus } = options;
  let ended = false;
  const stops: (() => void)[] = [];
  let wake: (() => void) | null = null;
  let retryTimer: ReturnType<typeof setTimeout> | undefined;
  const pause = (ms: number) =>
    new Promise<void>((resolve) => {
      wake = resolve;
      retryTimer = setTimeout(resolve, ms);
    });

  // The loops lean on the floor, so they wait for it; a failed read (logged by the clock) is
  // tried again with the loops' own back-off rather than never.
  async function readClockFloor(): Promise<void> {
    for (let failures = 0; !ended; failures++) {
      try {
        await clock.load();
        return;
      } catch {
        await pause(retryDelay(failures));
      }
    }
  }

  const writeTime = (key: string) => {
    db.transaction([syncStateStatement(key, iso())]).catch(() => undefined);
  };
  const refreshPending = () =>
    countUnacknowledged(db)
      .then((pendingEvents) => setStatus({ pendingEvents }))
      .catch(() => undefined);

  async function begin(): Promise<void> {
    setStatus({ lastSyncAt: await readSyncState(db, syncKeys.lastContactAt).catch(() => null) });
    await readClockFloor();
    const appVersion = (await appInfo().catch(() => null))?.version ?? null;
    if (ended) return;

    const heartbeat = heartbeatLoop({
      isOnline: () => reachability.canTry,
      async beat() {
        const result = await sendHeartbeat({
          db,
          api,
          appVersion,
          schemaVersion: serverSchemaVersion,
          protocolVersion,
          skewMs: () => clockSkewSampler.skewMs,
          ...options.hardware,
          async onServerEpoch(server_epoch, restore_watermark) {
            const info = restoreInfoOf({ server_epoch, restore_watermark });
            if (info) await detectRestore(db, info);
          },
        });
        if (result.serverTimeMs !== null) await clock.calibrate(result.serverTimeMs);
        setStatus({ heartbeat: result.info, pendingEvents: result.pendingEvents, lastSyncAt: result.at });
      },
      async refresh() {
        await clock.touch(Date.now() + (clockSkewSampler.skewMs ?? 0));
        await refreshPending();
      },
    });
    stops.push(() => heartbeat.stop());

    const push = pushLoop({
      db,
      api,
      isOnline: () => reachability.canTry,
      onCycle(report) {
        if (report.outcome === "done" || report.outcome === "stopped") {
          setStatus({ lastSyncAt: iso() });
          writeTime(syncKeys.lastPushAt);
        }
        void refreshPending();
      },
    });
    // Starting also wakes it on every outbox write.
    push.start();
    stops.push(() => push.stop());

    const poller = printJobPoller({
      async run() {
        const outcome = await runPrintJobs({
          db,
          actorMemberId: session.actorMemberId,
          receipts: options.receipts,
          printer: options.printer,
        });
        if (outcome.done + outcome.failed > 0) notifyOutboxWritten();
      },
    });
    const firstJobs = setTimeout(() => poller.trigger(), firstPrintJobsMs);
    stops.push(() => {
      clearTimeout(firstJobs);
      poller.stop();
    });

    let ownDeviceId: string | null = null;
    readSyncState(db, syncKeys.deviceId)
      .then((id) => (ownDeviceId = id))
      .catch(() => undefined);
    const pull = pullLoop({
      db,
      api,
      isOnline: () => reachability.canTry,
      rebootstrap: () => rebootstrap(db, api),
      reloadCatalog: () => reloadCatalog(db, api),
      syncCatalog: () => syncCatalog(db, api),
      ownDeviceId: async () => ownDeviceId ?? (await readSyncState(db, syncKeys.deviceId)),
      restore: restoreWatch(db),
      onEffects(effects) {
        void applyServerEffects(db, effects, { ...session, revokeDevice: () => api.markRevoked() });
      },
      onCycle() {
        poller.trigger();
        setStatus({ lastSyncAt: iso() });
        writeTime(syncKeys.lastPullAt);
      },
    });
    pull.start();
    stops.push(() => pull.stop());

    const socket = socketLoop({
      driver: options.driver ?? socketDriver,
      onChanged: () => pull.trigger(),
      ownDeviceId: () => ownDeviceId,
      canTry: () => reachability.canTry,
    });
    socket.start();
    stops.push(() => socket.stop());

    syncNowRef.current = {
      async syncNow() {
        await Promise.allSettled([push.force(), pull.force()]);
        heartbeat.nudge();
      },
    };
    stops.push(() => (syncNowRef.current = null));

    stops.push(
      reachability.subscribe((online) => {
        if (!online) return;
        heartbeat.nudge();
        push.trigger();
        pull.trigger();
      }),
    );
    log.info("background contact with the server started");
  }

  begin().catch((error: unknown) => log.error("background contact with the server could not start", { error }));
  return () => {
    ended = true;
    clearTimeout(retryTimer);
    wake?.();
    // The holder and the subscriptions go first, so nothing starts a loop being stopped.
    for (const stop of stops.reverse()) stop();
    stops.length = 0;
  };
}
