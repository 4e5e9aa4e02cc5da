// The page-wide counter scale: its reader, its state, the silence watchdog and the wait for a settled weight.
import { useSyncExternalStore } from "react";
import { Channel, hostFailureText, invoke, log } from "../../shell";
import type { ScaleConfig } from "./config";
import { parseScaleLine } from "./parser";
import { StabilityTracker } from "./stability";

export type ScaleStatus = "OFF" | "CONNECTING" | "READY" | "NO_SIGNAL" | "ERROR";

export interface ScaleState {
  status: ScaleStatus;
  milliKg: number;
  stable: boolean;
  /** The last 8 raw lines, oldest first. */
  lines: readonly string[];
  error: string | null;
}

export const initialScaleState: ScaleState = Object.freeze({ status: "OFF", milliKg: 0, stable: false, lines: [], error: null });

export const silenceLimitMs = 3000;
export const watchdogMs = 1000;
export const pollIntervalMs = 300;
export const keptLines = 8;

type ScaleMessage = { kind: "line"; text: string } | { kind: "closed"; reason: string };

export interface ScaleDeps {
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  now: () => number;
  channel: (onMessage: (message: ScaleMessage) => void) => unknown;
}

export function createScaleController(deps: ScaleDeps) {
  let state: ScaleState = initialScaleState;
  let config: ScaleConfig | null = null;
  let generation = 0;
  let lastWeightAt = 0;
  let connectingSince = 0;
  let closer: (() => Promise<void>) | null = null;
  let watchdog: ReturnType<typeof setInterval> | undefined;
  const tracker = new StabilityTracker();
  const listeners = new Set<() => void>();

  const set = (next: Partial<ScaleState>) => {
    state = { ...state, ...next };
    for (const listener of [...listeners]) listener();
  };

  const stopWatchdog = () => {
    clearInterval(watchdog);
    watchdog = undefined;
  };

  function fail(reason: string) {
    log.warn("scale: the port is not usable", { reason });
    stopWatchdog();
    closer = null;
    set({ status: "ERROR", milliKg: 0, stable: false, error: reason });
  }

  function onLine(text: string, mine: number) {
    if (mine !== generation || !config) return;
    const lines = [...state.lines, text].slice(-keptLines);
    const reading = parseScaleLine(text, config.protocol, config.unit);
    if (!reading) {
      set({ lines });
      return;
    }
    lastWeightAt = deps.now();
    set({ lines, status: "READY", milliKg: reading.milliKg, stable: tracker.feed(reading, lastWeightAt), error: null });
  }

  function tick() {
    const now = deps.now();
    if (state.status === "READY" && now - lastWeightAt > silenceLimitMs) set({ status: "NO_SIGNAL", stable: false });
    else if (state.status === "CONNECTING" && now - connectingSince > silenceLimitMs) set({ status: "NO_SIGNAL" });
  }

  async function stop(): Promise<void> {
    generation++;
    stopWatchdog();
    config = null;
    const close = closer;
    closer = null;
    if (close) await close().catch(() => undefined);
    if (state !== initialScaleState && state.status !== "OFF") {
      state = initialScaleState;
      for (const listener of [...listeners]) listener();
    }
  }

  async function start(next: ScaleConfig): Promise<void> {
    if (!next.enabled) {
      await stop();
      return;
    }
    // A running reader is not stopped first: the host's start replaces it once the new port is open, so
    // starting again on the port it already reads never finds that port busy.
    generation++;
    stopWatchdog();
    const replacing = closer !== null;
    closer = null;
    config = next;
    tracker.reset();
    const mine = ++generation;
    connectingSince = deps.now();
    set({ status: "CONNECTING", milliKg: 0, stable: false, lines: [], error: null });
    const channel = deps.channel((message) => {
      if (message.kind === "line") onLine(message.text, mine);
      else if (message.kind === "closed" && mine === generation) fail(message.reason);
    });
    const request = next.request.trim();
    try {
      await deps.invoke("scale_serial_start", {
        port: next.port.trim(),
        settings: { baud: next.baud, data_bits: next.dataBits, parity: next.parity, stop_bits: next.stopBits },
        request: request === "" ? null : request,
        intervalMs: pollIntervalMs,
        onEvent: channel,
      });
    } catch (failure) {
      // The reader this one was to replace must not keep running.
      if (replacing) await deps.invoke("scale_serial_stop").catch(() => undefined);
      if (mine === generation) fail(hostFailureText(failure));
      return;
    }
    const close = () => deps.invoke("scale_serial_stop").then(() => undefined);
    if (mine !== generation) {
      await close().catch(() => undefined);
      return;
    }
    closer = close;
    lastWeightAt = deps.now();
    watchdog = setInterval(tick, watchdogMs);
  }

  const isActive = () => state.status !== "OFF" && state.status !== "ERROR";

  function awaitStable(timeoutMs = 3000): Promise<number | null> {
    const settled = () => state.status === "READY" && state.stable && state.milliKg > 0;
    if (settled()) return Promise.resolve(state.milliKg);
    if (!isActive()) return Promise.resolve(null);
    return new Promise((resolve) => {
      const done = (value: number | null) => {
        clearTimeout(timer);
        listeners.delete(listener);
        resolve(value);
      };
      const listener = () => {
        if (settled()) done(state.milliKg);
        else if (!isActive()) done(null);
      };
      const timer = setTimeout(() => done(null), timeoutMs);
      listeners.add(listener);
    });
  }

  return {
    snapshot: (): ScaleState => state,
    subscribe(listener: () => void): () => void {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start,
    stop,
    isActive,
    awaitStable,
  };
}

export type ScaleController = ReturnType<typeof createScaleController>;

export const scaleController: ScaleController = createScaleController({
  invoke: (command, args) => invoke(command, args),
  now: () => Date.now(),
  channel: (onMessage) => new Channel<ScaleMessage>(onMessage),
});

export function useScaleState(controller: ScaleController = scaleController): ScaleState {
  return useSyncExternalStore(controller.subscribe, controller.snapshot);
}
