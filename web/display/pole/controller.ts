// The page's pole display: turns each customer display state into frames and
// writes them to its COM port one at a time, never holding up a sale.
import { poleItemHoldMs, serialPortSender } from "../../devices";
import { errorText, log } from "../../shell";
import type { CustomerDisplayState } from "../state";
import {
  defaultVfdConfig,
  vfdConfigProblem,
  vfdFrameBytes,
  vfdInitBytes,
  vfdLabels,
  vfdLayout,
  vfdPort,
  type VfdConfig,
  type VfdFrame,
} from "./vfd";

/** A failing port is logged at most this often. */
export const vfdFailureLogEveryMs = 10_000;

export interface PoleSender {
  send(port: string, bytes: ArrayLike<number>): Promise<unknown>;
}

export interface VfdController {
  configure(config: VfdConfig): void;
  isReady(): boolean;
  show(state: CustomerDisplayState): void;
  /** Resolves once nothing is waiting or being written. */
  idle(): Promise<void>;
}

function itemSignature(state: CustomerDisplayState): string {
  const line = state.mode === "cart" ? state.lines.at(-1) : undefined;
  return line ? [state.lines.length, line.name, line.quantity, line.total].join("|") : "";
}

export function createVfdController(sender: PoleSender = serialPortSender): VfdController {
  let config: VfdConfig = { ...defaultVfdConfig };
  let needsInit = true;
  let lastFrame: string | null = null;
  let lastState: string | null = null;
  let signature = "";
  let pendingMain: ReturnType<typeof setTimeout> | null = null;
  let waiting: VfdFrame | null = null;
  let writing: Promise<void> | null = null;
  let lastFailureLog = Number.NEGATIVE_INFINITY;
  // A newer configuration voids what an older write finds out.
  let generation = 0;

  const ready = () => config.enabled && vfdConfigProblem(config) === null;

  function cancelPendingMain() {
    if (pendingMain !== null) clearTimeout(pendingMain);
    pendingMain = null;
  }

  async function drain() {
    while (waiting) {
      const frame = waiting;
      waiting = null;
      const { protocol, width } = config;
      const started = generation;
      const bytes = [...(needsInit ? vfdInitBytes(protocol) : []), ...vfdFrameBytes(frame, protocol, width)];
      try {
        await sender.send(vfdPort(config.port), bytes);
        if (started !== generation) continue;
        needsInit = false;
        lastFrame = JSON.stringify(frame);
      } catch (failure) {
        if (started !== generation) continue;
        lastFrame = null;
        needsInit = true;
        const now = Date.now();
        if (now - lastFailureLog >= vfdFailureLogEveryMs) {
          lastFailureLog = now;
          log.warn("pole display: could not write", { failure: errorText(failure) });
        }
      }
    }
  }

  function write(frame: VfdFrame) {
    if (JSON.stringify(frame) === lastFrame && !waiting) return;
    waiting = frame;
    if (writing) return;
    writing = drain().finally(() => {
      writing = null;
    });
  }

  return {
    configure(next) {
      config = { ...next, port: next.port.trim() };
      generation += 1;
      waiting = null;
      needsInit = true;
      lastFrame = null;
      lastState = null;
      signature = "";
      cancelPendingMain();
    },
    isReady: ready,
    show(state) {
      if (!ready()) return;
      const text = JSON.stringify(state);
      if (text === lastState) return;
      lastState = text;
      const layout = vfdLayout(state, vfdLabels(state.language), config.width, config.greeting);
      const next = itemSignature(state);
      const isNew = next !== "" && next !== signature;
      signature = next;
      cancelPendingMain();
      if (isNew && layout.item) {
        write(layout.item);
        pendingMain = setTimeout(() => {
          pendingMain = null;
          write(layout.main);
        }, poleItemHoldMs);
      } else {
        write(layout.main);
      }
    },
    async idle() {
      while (writing) await writing;
    },
  };
}

/** The page's one pole display. */
export const vfdController = createVfdController();
