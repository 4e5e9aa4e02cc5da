// Page-wide knowledge gathered from the server's answers: whether it can be
// reached, and how far the till's clock is from its clock.

type Listener<T> = (value: T) => void;

function listeners<T>() {
  const set = new Set<Listener<T>>();
  return {
    add(listener: Listener<T>): () => void {
      set.add(listener);
      return () => set.delete(listener);
    },
    tell(value: T): void {
      for (const listener of [...set]) listener(value);
    },
  };
}

function readOsOnline(): boolean {
  return typeof navigator === "undefined" || navigator.onLine !== false;
}

/** Whether the last request reached the server, and whether the system says it is online at all. */
export class Reachability {
  #osOnline: boolean;
  #lastRequestOk: boolean | null = null;
  readonly #changes = listeners<boolean>();
  readonly #attachments = new Map<Window, { holders: number; detach(): void }>();

  constructor(osOnline: boolean = readOsOnline()) {
    this.#osOnline = osOnline;
  }

  get osOnline(): boolean {
    return this.#osOnline;
  }

  get lastRequestOk(): boolean | null {
    return this.#lastRequestOk;
  }

  get online(): boolean {
    return this.#osOnline && this.#lastRequestOk !== false;
  }

  /** Worth trying a request at all. */
  get canTry(): boolean {
    return this.#osOnline;
  }

  /** Called with the new `online` each time it changes. */
  subscribe(listener: (online: boolean) => void): () => void {
    return this.#changes.add(listener);
  }

  setOsOnline(online: boolean): void {
    this.#update(() => {
      // Coming back online is a fresh start: the last failure says nothing any more.
      if (online && !this.#osOnline) this.#lastRequestOk = null;
      this.#osOnline = online;
    });
  }

  noteRequest(reachedServer: boolean): void {
    this.#update(() => (this.#lastRequestOk = reachedServer));
  }

  /**
   * Follows the window's online and offline events; returns the function that stops. The page
   * attaches at its start and the main layout again: a window is followed once, until the last stops.
   */
  attach(target: Window = window): () => void {
    let attachment = this.#attachments.get(target);
    if (!attachment) {
      const onOnline = () => this.setOsOnline(true);
      const onOffline = () => this.setOsOnline(false);
      target.addEventListener("online", onOnline);
      target.addEventListener("offline", onOffline);
      attachment = {
        holders: 0,
        detach: () => {
          target.removeEventListener("online", onOnline);
          target.removeEventListener("offline", onOffline);
        },
      };
      this.#attachments.set(target, attachment);
    }
    const held = attachment;
    held.holders += 1;
    this.setOsOnline(target.navigator.onLine !== false);
    let stopped = false;
    return () => {
      if (stopped) return;
      stopped = true;
      held.holders -= 1;
      if (held.holders > 0) return;
      held.detach();
      this.#attachments.delete(target);
    };
  }

  #update(change: () => void): void {
    const before = this.online;
    change();
    if (this.online !== before) this.#changes.tell(this.online);
  }
}

export type SkewSource = "server_time" | "date";

const keptSamples = 5;
const longestRoundTripMs = 10_000;
const warningSkewMs = 300_000;
// A `date` header carries whole seconds: on average the server's clock was half a second further.
const dateHeaderOffsetMs = 500;

/** Server time minus till time, from the last few answers. */
export class ClockSkewSampler {
  #samples: number[] = [];
  readonly #changes = listeners<number | null>();

  /** Takes one answer's server time; refuses it when the round trip says too little about it. */
  observe(serverTimeMs: number, source: SkewSource, sentAt: number, receivedAt: number): boolean {
    const roundTrip = receivedAt - sentAt;
    if (!Number.isFinite(serverTimeMs) || !(roundTrip >= 0 && roundTrip <= longestRoundTripMs)) return false;
    const server = serverTimeMs + (source === "date" ? dateHeaderOffsetMs : 0);
    this.#samples.push(Math.round(server - (sentAt + receivedAt) / 2));
    if (this.#samples.length > keptSamples) this.#samples.shift();
    this.#changes.tell(this.skewMs);
    return true;
  }

  get samples(): readonly number[] {
    return this.#samples;
  }

  get skewMs(): number | null {
    const n = this.#samples.length;
    if (n === 0) return null;
    const sorted = [...this.#samples].sort((a, b) => a - b);
    const mid = Math.floor(n / 2);
    return n % 2 === 1 ? sorted[mid]! : Math.round((sorted[mid - 1]! + sorted[mid]!) / 2);
  }

  get warning(): boolean {
    const skew = this.skewMs;
    return skew !== null && Math.abs(skew) > warningSkewMs;
  }

  /** Called with the new `skewMs` after each accepted sample. */
  subscribe(listener: (skewMs: number | null) => void): () => void {
    return this.#changes.add(listener);
  }
}
