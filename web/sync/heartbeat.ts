// The till tells the server it is alive every few minutes; the answer extends
// the staff's offline leases and says whether this version is still welcome.
import type { Db } from "../data";
import { log } from "../shell";
import type { ApiClient } from "./api";
import { ApiError } from "./apiErrors";
import { defaultClearTimer, defaultSetTimer, type TimerFunctions } from "./scheduler";
import { countUnacknowledged, syncKeys, syncStateStatement } from "./syncState";

export interface HeartbeatInfo {
  /** The server no longer speaks this till's sync protocol. */
  updateRequired: boolean;
  leaseExpiresAt: string | null;
  leaseExpiring: boolean;
}

export interface HeartbeatResult {
  pendingEvents: number;
  /** When the heartbeat started, ISO. */
  at: string;
  serverTimeMs: number | null;
  info: HeartbeatInfo;
}

/** The receipt printer settings as the heartbeat reports them. */
export interface HeartbeatPrinterConfig {
  target: { kind: string };
  paper: string;
  mode: string;
  drawerPin?: 1;
}

export interface HeartbeatPrinterCheck {
  state: string;
  at: string;
}

/** How the heartbeat reads the devices' records; given by whoever starts it. */
export interface HeartbeatHardware {
  loadPrinterConfig(db: Db): Promise<HeartbeatPrinterConfig | null>;
  loadLastCheck(db: Db): Promise<HeartbeatPrinterCheck | null>;
  saveLastCheck(db: Db, state: string, time: Date): Promise<void>;
}

export interface HeartbeatDeps extends TimerFunctions {
  db: Db;
  api: Pick<ApiClient, "post">;
  /** Null when unknown. */
  appVersion: string | null;
  schemaVersion: number;
  protocolVersion: number;
  /** The measured clock skew in milliseconds, or null. */
  skewMs(): number | null;
  hardware?: HeartbeatHardware;
  /** Asks the receipt printer for its state; without it the stored check is reported as it is. */
  probe?(target: HeartbeatPrinterConfig["target"]): Promise<{ state: string }>;
  /** Restore detection, given the server's data epoch. */
  onServerEpoch?: (serverEpoch: string, restoreWatermark: unknown) => Promise<void>;
  now?: () => number;
}

export const probeWaitMs = 4_000;
const dayMs = 86_400_000;

interface HeartbeatReply {
  offline_lease?: { days?: unknown; expires_at?: unknown } | null;
  warnings?: unknown;
  server_epoch?: unknown;
  restore_watermark?: unknown;
  min_supported_protocol_version?: unknown;
  server_time?: unknown;
}

async function probeInTime(deps: HeartbeatDeps, at: Date): Promise<void> {
  const { db, hardware, probe } = deps;
  if (!hardware || !probe) return;
  const config = await hardware.loadPrinterConfig(db).catch(() => null);
  if (!config) return;
  const setTimer = deps.setTimer ?? defaultSetTimer;
  let timer: unknown;
  const late = new Promise<null>((resolve) => (timer = setTimer(() => resolve(null), probeWaitMs)));
  try {
    const answer = await Promise.race([probe(config.target).catch(() => null), late]);
    if (answer) await hardware.saveLastCheck(db, answer.state, at).catch(() => undefined);
  } finally {
    (deps.clearTimer ?? defaultClearTimer)(timer);
  }
}

async function readHardware(deps: HeartbeatDeps): Promise<Record<string, unknown> | undefined> {
  const { db, hardware } = deps;
  if (!hardware) return undefined;
  try {
    const config = await hardware.loadPrinterConfig(db);
    const check = await hardware.loadLastCheck(db);
    return {
      printer: config
        ? {
            kind: config.target.kind,
            paper: config.paper,
            mode: config.mode,
            drawer_pin: config.drawerPin === 1 ? 1 : 0,
          }
        : null,
      printer_check: check ? { state: check.state, at: check.at } : null,
    };
  } catch {
    return undefined;
  }
}

function readInfo(reply: HeartbeatReply, protocolVersion: number): HeartbeatInfo {
  const least = reply.min_supported_protocol_version;
  const expiresAt = reply.offline_lease?.expires_at;
  const warnings = Array.isArray(reply.warnings) ? reply.warnings : [];
  return {
    updateRequired: protocolVersion < (typeof least === "number" ? least : 1),
    leaseExpiresAt: typeof expiresAt === "string" ? expiresAt : null,
    leaseExpiring: warnings.some((w) => (w as { code?: unknown } | null)?.code === "LEASE_EXPIRING"),
  };
}

/** One heartbeat: report, then record the answer in one transaction. A failed post throws. */
export async function sendHeartbeat(deps: HeartbeatDeps): Promise<HeartbeatResult> {
  const { db, protocolVersion } = deps;
  const startedMs = (deps.now ?? Date.now)();
  const at = new Date(startedMs).toISOString();
  const pendingEvents = await countUnacknowledged(db);
  const skew = deps.skewMs();

  await probeInTime(deps, new Date(startedMs));
  const hardware = await readHardware(deps);
  const body = {
    app_version: deps.appVersion,
    db_schema_version: deps.schemaVersion,
    sync_protocol_version: protocolVersion,
    pending_events: pendingEvents,
    ...(hardware === undefined ? {} : { hardware }),
    ...(skew === null || !Number.isFinite(skew) ? {} : { clock_skew_ms: Math.round(skew) }),
  };
  const reply = await deps.api.post<HeartbeatReply | null>("/devices/heartbeat", body);
  if (reply === null || typeof reply !== "object" || Array.isArray(reply)) {
    throw new ApiError({ httpStatus: 200, errorKey: "http.invalid-response", serverMessage: "no heartbeat answer" });
  }

  const days = reply.offline_lease?.days;
  const statements = [syncStateStatement(syncKeys.lastContactAt, at)];
  if (typeof days === "number" && Number.isFinite(days) && days > 0) {
    // Leases still running move on; those that have run out stay out.
    statements.push({
      sql:
        "UPDATE tenant_members SET offline_lease_expires_at = ? WHERE status = 'ACTIVE' " +
        "AND offline_lease_expires_at IS NOT NULL AND julianday(offline_lease_expires_at) > julianday(?)",
      params: [new Date(startedMs + days * dayMs).toISOString(), at],
    });
  }
  await db.transaction(statements);

  if (typeof reply.server_epoch === "string" && reply.server_epoch !== "" && deps.onServerEpoch) {
    await deps.onServerEpoch(reply.server_epoch, reply.restore_watermark);
  }
  const serverTime = typeof reply.server_time === "string" ? Date.parse(reply.server_time) : NaN;
  return {
    pendingEvents,
    at,
    serverTimeMs: Number.isFinite(serverTime) ? serverTime : null,
    info: readInfo(reply, protocolVersion),
  };
}

export interface HeartbeatLoopOptions {
  /** Whether a request is worth trying (reachability's `canTry`). */
  isOnline(): boolean;
  beat(): Promise<unknown>;
  refresh(): Promise<unknown>;
  beatEveryMs?: number;
  refreshEveryMs?: number;
}

export interface HeartbeatLoop {
  /** Beats now, under the same rules as the timer. */
  nudge(): void;
  stop(): void;
}

/** A beat at once and every 5 minutes while online; a status refresh at once and every 10 seconds. */
export function heartbeatLoop(options: HeartbeatLoopOptions): HeartbeatLoop {
  const beatEvery = options.beatEveryMs ?? 300_000;
  const refreshEvery = options.refreshEveryMs ?? 10_000;
  let stopped = false;
  let beating = false;
  let refreshing = false;
  const timers = new Set<ReturnType<typeof setTimeout>>();

  const later = (run: () => void, ms: number) => {
    const timer = setTimeout(() => {
      timers.delete(timer);
      run();
    }, ms);
    timers.add(timer);
  };

  function beat(): void {
    // A beat that would overlap the running one is dropped.
    if (stopped || beating || !options.isOnline()) return;
    beating = true;
    options
      .beat()
      .catch((error: unknown) => log.warn("heartbeat failed", { error }))
      .finally(() => (beating = false));
  }

  function refresh(): void {
    if (stopped || refreshing) return;
    refreshing = true;
    options
      .refresh()
      .catch((error: unknown) => log.warn("status refresh failed", { error }))
      .finally(() => (refreshing = false));
  }

  const beatTick = () => {
    if (stopped) return;
    beat();
    later(beatTick, beatEvery);
  };
  const refreshTick = () => {
    if (stopped) return;
    refresh();
    later(refreshTick, refreshEvery);
  };
  beatTick();
  refreshTick();

  return {
    nudge: beat,
    stop() {
      stopped = true;
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    },
  };
}
