// Keeps the host's realtime socket connected and turns its notices into pulls. The host
// never reconnects by itself, so reconnecting with back-off is done here.
import { Channel, invoke, log } from "../shell";
import { retryDelay } from "./push";
import { scheduler, type TimerFunctions } from "./scheduler";

export type SocketMessage =
  | { kind: "connected" }
  | { kind: "changed"; server_sequence: number | null; device_id: string | null; origin: string | null };

export interface SocketEnd {
  reason: "closed" | "stopped" | "rejected" | string;
  detail: string | null;
}

export interface SocketDriver {
  run(onMessage: (message: SocketMessage) => void): Promise<SocketEnd>;
  stop(): Promise<void>;
}

export const socketDriver: SocketDriver = {
  run(onMessage) {
    const onEvent = new Channel<SocketMessage>(onMessage);
    return invoke<SocketEnd>("sync_socket_run", { onEvent });
  },
  async stop() {
    await invoke("sync_socket_stop").catch(() => undefined);
  },
};

export interface SocketLoopDeps extends TimerFunctions {
  driver: SocketDriver;
  onChanged(): void;
  ownDeviceId(): string | null;
  canTry(): boolean;
  onRejected?: () => void;
  random?: () => number;
}

export interface SocketLoop {
  start(): void;
  stop(): void;
}

type Attempt = "offline" | "connected" | "failed" | "ended";

const offlineLookMs = 5_000;

export function socketLoop(deps: SocketLoopDeps): SocketLoop {
  const random = deps.random ?? Math.random;
  let failures = 0;

  async function attempt(): Promise<Attempt> {
    if (!deps.canTry()) return "offline";
    let connected = false;
    let end: SocketEnd;
    try {
      end = await deps.driver.run((message) => {
        // A stop sent before the host had started this run reaches no run: send it again.
        if (passes.stopped) void deps.driver.stop();
        if (message.kind === "connected") {
          connected = true;
          failures = 0;
          deps.onChanged();
        } else if (message.kind === "changed") {
          const own = deps.ownDeviceId();
          if (!(message.device_id && own !== null && message.device_id === own)) deps.onChanged();
        }
      });
    } catch (error) {
      log.info("the realtime socket is not available", { error: String((error as Error)?.message ?? error) });
      end = { reason: "closed", detail: null };
    }
    if (end.reason === "rejected") {
      log.warn("the realtime socket was refused", { detail: end.detail });
      passes.stop();
      deps.onRejected?.();
      return "ended";
    }
    if (end.reason === "stopped" || passes.stopped) return "ended";
    if (!connected) failures += 1;
    return connected ? "connected" : "failed";
  }

  const passes = scheduler<Attempt>({
    pass: attempt,
    // A start while a run goes on only keeps it running.
    mayRepeat: () => false,
    waitMs(outcome) {
      if (outcome === "ended") return null;
      if (outcome === "offline") return offlineLookMs;
      return retryDelay(Math.max(0, failures - 1), random);
    },
    setTimer: deps.setTimer,
    clearTimer: deps.clearTimer,
  });

  return {
    start: passes.start,
    stop() {
      passes.stop();
      void deps.driver.stop();
    },
  };
}
