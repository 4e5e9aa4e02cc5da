// Opens the customer display window on demand and pushes it each new state.
// A sale never waits for it: every failure is logged and dropped.
import { errorText, log } from "../shell";
import { displayClose, displayOpen, displayPush } from "./client";
import { defaultCustomerDisplayConfig, sameCustomerDisplayConfig, type CustomerDisplayConfig } from "./config";
import { displayPayload, type CustomerDisplayState } from "./state";

export const reopenAfterMs = 5_000;
/** The new window needs time to load its page and start listening. */
export const replayDelaysMs = [400, 1_500] as const;

export interface CustomerDisplayDeps {
  open(monitor: string | null): Promise<unknown>;
  close(): Promise<unknown>;
  push(payload: string): Promise<void>;
}

const hostDeps: CustomerDisplayDeps = { open: displayOpen, close: displayClose, push: displayPush };

export interface CustomerDisplayController {
  configure(config: CustomerDisplayConfig): Promise<void>;
  isEnabled(): boolean;
  show(state: CustomerDisplayState): Promise<void>;
  close(): Promise<void>;
}

export function createCustomerDisplayController(deps: CustomerDisplayDeps = hostDeps): CustomerDisplayController {
  let config: CustomerDisplayConfig = { ...defaultCustomerDisplayConfig };
  let last: CustomerDisplayState | null = null;
  let lastPushed: string | null = null;
  let opening: Promise<boolean> | null = null;
  let opened = false;
  let lastAttempt = Number.NEGATIVE_INFINITY;
  let replays: ReturnType<typeof setTimeout>[] = [];
  // Pushes go one at a time, in order; only the newest waiting one is sent.
  let queue: Promise<void> = Promise.resolve();
  let waiting: string | null = null;

  function cancelReplays() {
    replays.forEach(clearTimeout);
    replays = [];
  }

  function scheduleReplays() {
    cancelReplays();
    replays = replayDelaysMs.map((ms) =>
      setTimeout(() => {
        if (!last || !opened) return;
        const text = displayPayload(last);
        queue = queue.then(() =>
          deps.push(text).then(
            () => void (lastPushed = text),
            () => undefined,
          ),
        );
      }, ms),
    );
  }

  function open(force: boolean): Promise<boolean> {
    if (opened) return Promise.resolve(true);
    if (opening) return opening;
    const now = Date.now();
    if (!force && now - lastAttempt < reopenAfterMs) return Promise.resolve(false);
    lastAttempt = now;
    opening = (async () => {
      try {
        await deps.open(config.monitor || null);
        opened = true;
        lastPushed = null;
        scheduleReplays();
        return true;
      } catch (failure) {
        log.warn("customer display: could not open", { failure: errorText(failure) });
        return false;
      } finally {
        opening = null;
      }
    })();
    return opening;
  }

  function flush(): Promise<void> {
    const text = waiting;
    waiting = null;
    if (text === null || (opened && text === lastPushed)) return Promise.resolve();
    return deps.push(text).then(
      () => void (lastPushed = text),
      (failure: unknown) => {
        opened = false;
        lastPushed = null;
        log.warn("customer display: could not show", { failure: errorText(failure) });
      },
    );
  }

  async function close(): Promise<void> {
    cancelReplays();
    opened = false;
    lastPushed = null;
    try {
      await deps.close();
    } catch (failure) {
      log.warn("customer display: could not close", { failure: errorText(failure) });
    }
  }

  return {
    async configure(next) {
      // An open under the old settings finishes first, so it is closed or kept knowingly.
      if (opening) await opening;
      const previous = config;
      config = { enabled: next.enabled, monitor: next.monitor };
      if (!config.enabled) return close();
      if (opened && !sameCustomerDisplayConfig(previous, config)) await close();
      await open(true);
    },
    isEnabled: () => config.enabled,
    async show(state) {
      last = state;
      if (!config.enabled) return;
      const text = displayPayload(state);
      if (opened && text === lastPushed) return;
      if (!(await open(false)) || last !== state) return;
      waiting = text;
      queue = queue.then(flush);
      await queue;
    },
    close,
  };
}

/** The page's one customer display. */
export const customerDisplayController = createCustomerDisplayController();
