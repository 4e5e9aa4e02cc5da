// The page's one scanner: keyboard wedge or serial reader, and the screen that currently wants scans.
import { useEffect, useLayoutEffect, useRef } from "react";
import { dbClient, type Db } from "../../data";
import { Channel, hostFailureText, invoke, log } from "../../shell";
import { describeBarcode } from "../barcodes";
import {
  loadScannerConfig,
  normalizeScannerConfig,
  scannerConfigProblem,
  stripScannerAffixes,
  type ScannerConfig,
} from "./config";
import { attachKeyboardScanner } from "./detector";
import { focusedCodeField } from "./codeField";
import { setFieldValue } from "../../ui";

export type ScanSource = "keyboard" | "serial";

export interface ScanEvent {
  code: string;
  raw: string;
  source: ScanSource;
  scale: boolean;
  at: number;
}

export type SerialState =
  | { kind: "off" }
  | { kind: "open"; port: string }
  | { kind: "failed"; port: string; reason: string };

type SerialMessage = { kind: "line"; text: string } | { kind: "closed"; reason: string };

export type ScanHandler = (scan: ScanEvent) => void;

/** The host commands and page services the controller uses; tests give their own. */
export interface ScannerDeps {
  db: Db;
  target: Window;
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  now: () => number;
}

export function createScannerController(deps: ScannerDeps) {
  let config: ScannerConfig = normalizeScannerConfig(null);
  let generation = 0;
  let reloaded = false;
  let detach: (() => void) | null = null;
  let serialOpen = false;
  let serial: SerialState = { kind: "off" };
  const handlers: { handler: ScanHandler }[] = [];
  const serialWatchers = new Set<(state: SerialState) => void>();
  const fieldWatchers = new Set<() => void>();

  const setSerial = (state: SerialState) => {
    serial = state;
    for (const watcher of [...serialWatchers]) watcher(state);
  };

  const closeReader = async () => {
    if (!serialOpen) return;
    serialOpen = false;
    await deps.invoke("scanner_serial_stop").catch(() => undefined);
  };

  const release = async () => {
    detach?.();
    detach = null;
    const wasOn = serial.kind !== "off";
    await closeReader();
    if (wasOn) setSerial({ kind: "off" });
  };

  function emitRaw(raw: string, source: ScanSource): void {
    const code = stripScannerAffixes(raw, config);
    if (!code) return;
    const field = focusedCodeField(deps.target.document);
    if (field) {
      setFieldValue(field, code);
      log.debug("a scan went into a code field", { source });
      for (const watcher of [...fieldWatchers]) watcher();
      return;
    }
    const scan: ScanEvent = { code, raw, source, scale: describeBarcode(code).scale, at: deps.now() };
    const top = handlers.at(-1);
    if (!top) {
      log.debug("a scan arrived and no screen wants it", { source });
      return;
    }
    top.handler(scan);
  }

  async function apply(next: ScannerConfig): Promise<void> {
    const mine = ++generation;
    config = next;
    await release();
    if (mine !== generation) return;
    if (next.mode === "keyboard") {
      detach = attachKeyboardScanner(deps.target, (raw) => emitRaw(raw, "keyboard"), {
        maxGapMs: next.maxGapMs,
        terminators: next.terminators,
      });
      return;
    }
    if (scannerConfigProblem(next)) {
      setSerial({ kind: "failed", port: "", reason: "SERIAL_PORT" });
      return;
    }
    const port = next.serialPort;
    const channel = new Channel<SerialMessage>((message) => {
      if (mine !== generation) return;
      if (message.kind === "line") emitRaw(message.text, "serial");
      else if (message.kind === "closed") {
        serialOpen = false;
        setSerial({ kind: "failed", port, reason: message.reason });
      }
    });
    try {
      await deps.invoke("scanner_serial_start", { port, onEvent: channel });
    } catch (failure) {
      log.warn("could not open the serial scanner", { port, failure });
      if (mine === generation) setSerial({ kind: "failed", port, reason: hostFailureText(failure) });
      return;
    }
    serialOpen = true;
    if (mine !== generation) {
      await closeReader();
      return;
    }
    setSerial({ kind: "open", port });
  }

  return {
    async start(): Promise<void> {
      reloaded = false;
      const mine = generation;
      let loaded: ScannerConfig;
      try {
        loaded = await loadScannerConfig(deps.db);
      } catch {
        loaded = normalizeScannerConfig(null);
      }
      // A reload (or a stop) meanwhile already decided what runs.
      if (reloaded || mine !== generation) return;
      await apply(loaded);
    },
    async reload(next?: ScannerConfig): Promise<void> {
      reloaded = true;
      if (next) return apply(normalizeScannerConfig(next));
      let loaded = config;
      try {
        loaded = await loadScannerConfig(deps.db);
      } catch {
        // keep the current settings
      }
      return apply(loaded);
    },
    async stop(): Promise<void> {
      generation++;
      await release();
    },
    subscribe(handler: ScanHandler): () => void {
      const entry = { handler };
      handlers.push(entry);
      return () => {
        const at = handlers.indexOf(entry);
        if (at >= 0) handlers.splice(at, 1);
      };
    },
    getConfig: (): ScannerConfig => config,
    getSerialState: (): SerialState => serial,
    watchSerial(listener: (state: SerialState) => void): () => void {
      serialWatchers.add(listener);
      return () => serialWatchers.delete(listener);
    },
    /** Told each time a scan is taken by a focused code field rather than by a screen. */
    watchFieldScans(listener: () => void): () => void {
      fieldWatchers.add(listener);
      return () => fieldWatchers.delete(listener);
    },
    emitRaw,
  };
}

export type ScannerController = ReturnType<typeof createScannerController>;

export const scannerController: ScannerController = createScannerController({
  db: dbClient,
  target: typeof window === "undefined" ? (undefined as unknown as Window) : window,
  invoke: (command, args) => invoke(command, args),
  now: () => Date.now(),
});

/** Scans go to the handler while the calling screen is mounted and `enabled`; the newest subscriber wins. */
export function useScanner(handler: ScanHandler, enabled = true, controller: ScannerController = scannerController) {
  const latest = useRef(handler);
  useLayoutEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    if (!enabled) return;
    return controller.subscribe((scan) => latest.current(scan));
  }, [enabled, controller]);
}
