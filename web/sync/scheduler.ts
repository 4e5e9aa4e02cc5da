// The timing every background loop shares: one pass at a time, one more pass when asked
// during a pass, and one timer set after each run.

export interface TimerFunctions {
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
}

export interface SchedulerOptions<T> extends TimerFunctions {
  pass(): Promise<T>;
  /** Whether a pass asked for during this one may run at once (default: always). */
  mayRepeat?: (report: T) => boolean;
  /** The wait before the loop looks again by itself, or null for no look. */
  waitMs(report: T): number | null;
}

export interface Scheduler<T> {
  run(): Promise<T>;
  trigger(): void;
  /** Clears the stop and runs at once. */
  start(): void;
  stop(): void;
  readonly stopped: boolean;
}

export const defaultSetTimer = (run: () => void, ms: number): unknown => setTimeout(run, ms);
export const defaultClearTimer = (timer: unknown): void => clearTimeout(timer as ReturnType<typeof setTimeout>);

export function scheduler<T>(options: SchedulerOptions<T>): Scheduler<T> {
  const setTimer = options.setTimer ?? defaultSetTimer;
  const clearTimer = options.clearTimer ?? defaultClearTimer;
  let inFlight: Promise<T> | null = null;
  let again = false;
  let stopped = false;
  let timer: unknown = null;

  function cancelTimer(): void {
    if (timer !== null) clearTimer(timer);
    timer = null;
  }

  function schedule(report: T): void {
    cancelTimer();
    if (stopped) return;
    const wait = options.waitMs(report);
    if (wait === null) return;
    timer = setTimer(() => {
      timer = null;
      self.trigger();
    }, wait);
  }

  async function passes(): Promise<T> {
    let report: T;
    do {
      again = false;
      report = await options.pass();
    } while (again && !stopped && (options.mayRepeat?.(report) ?? true));
    schedule(report);
    return report;
  }

  const self: Scheduler<T> = {
    run() {
      if (inFlight) {
        again = true;
        return inFlight;
      }
      inFlight = passes().finally(() => (inFlight = null));
      return inFlight;
    },
    trigger() {
      void self.run().catch(() => undefined);
    },
    start() {
      stopped = false;
      self.trigger();
    },
    stop() {
      stopped = true;
      again = false;
      cancelTimer();
    },
    get stopped() {
      return stopped;
    },
  };
  return self;
}
