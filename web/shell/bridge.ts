// The page's one way to reach the native host: the object the host (or a test
// carrier) defines on the window before the page runs.

/** What the host delivers to the page: a channel message or an event. */
export type HostMessage = { channel: number; message: unknown } | { event: string; payload: unknown };

export interface HostBridge {
  readonly label: string;
  post(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Returns what the receiver returned for the message, when it took it at once. */
  deliver(msg: HostMessage): unknown;
  receive: ((msg: HostMessage) => unknown) | null;
}

declare global {
  var __QUILLMERE_IPC__: HostBridge | undefined;
}

const listenCommand = "plugin:event|listen";
const unlistenCommand = "plugin:event|unlisten";

function hostObject(): HostBridge | undefined {
  return globalThis.__QUILLMERE_IPC__;
}

/** True inside the native shell (or a test carrier standing in for it). */
export function isNativeRuntime(): boolean {
  return hostObject() != null;
}

/** The calling window's label as the host created it; throws outside the native shell. */
export function windowLabel(): string {
  const label = hostObject()?.label;
  if (typeof label !== "string") throw new Error("the window label is only known inside the native shell");
  return label;
}

interface ChannelEnd {
  readonly id: number;
  deliver(message: unknown): Promise<void> | undefined;
}

const channels = new Map<number, ChannelEnd>();
/** Commands that answer at once while their channel keeps streaming until a `closed` message. */
const readerCommands: ReadonlySet<string> = new Set(["scanner_serial_start", "scale_serial_start"]);
const lastingChannels = new Set<number>();
const eventHandlers = new Map<string, Set<(payload: unknown) => void>>();
let nextChannelId = 1;

// A promise returned for a channel message tells the host the page is still
// taking it: the host sends that channel only a few messages ahead of the page.
function receive(msg: HostMessage): Promise<void> | undefined {
  if ("channel" in msg) {
    const channel = channels.get(msg.channel);
    // A serial reader's channel outlives its start reply; its last message is `closed`.
    if (lastingChannels.has(msg.channel) && (msg.message as { kind?: unknown } | null)?.kind === "closed") {
      lastingChannels.delete(msg.channel);
      channels.delete(msg.channel);
    }
    return channel?.deliver(msg.message);
  } else if ("event" in msg) {
    // One failing handler must not keep the event from the others.
    for (const handler of [...(eventHandlers.get(msg.event) ?? [])]) {
      try {
        handler(msg.payload);
      } catch (e) {
        queueMicrotask(() => {
          throw e;
        });
      }
    }
  }
}

// Attached on first use as well as at load: a test carrier may be installed
// after this module was imported.
function connectedHost(): HostBridge {
  const host = hostObject();
  if (!host) throw new Error("the native host is not available in browser mode");
  if (host.receive !== receive) host.receive = receive;
  return host;
}

if (hostObject()) connectedHost();

/**
 * A callback that returns a promise holds the host back: it sends this channel
 * only a few messages more until the promise settles.
 */
export type ChannelCallback<T> = (message: T) => unknown;

function isThenable(value: unknown): value is PromiseLike<unknown> {
  return typeof (value as PromiseLike<unknown> | null)?.then === "function";
}

/**
 * A stream of messages from one command call. Pass it among the arguments;
 * its messages arrive in order on `onmessage` (held until a callback is set).
 */
export class Channel<T = unknown> {
  readonly id: number;
  #onmessage: ChannelCallback<T> | null = null;
  #held: T[] = [];

  constructor(onmessage?: ChannelCallback<T>) {
    this.id = nextChannelId++;
    if (onmessage) this.#onmessage = onmessage;
  }

  get onmessage(): ChannelCallback<T> | null {
    return this.#onmessage;
  }

  set onmessage(callback: ChannelCallback<T> | null) {
    this.#onmessage = callback;
    while (callback && this.#held.length > 0 && this.#onmessage === callback) callback(this.#held.shift() as T);
  }

  /** @internal Called by the bridge for each host message of this channel. */
  deliver(message: unknown): Promise<void> | undefined {
    if (!this.#onmessage) {
      this.#held.push(message as T);
      return undefined;
    }
    const taken = this.#onmessage(message as T);
    // Only settling matters to the host; a failure is the callback's own business.
    return isThenable(taken)
      ? Promise.resolve(taken).then(
          () => undefined,
          () => undefined,
        )
      : undefined;
  }
}

const surrogate = /[\uD800-\uDFFF]/;
const surrogates = /[\uD800-\uDBFF][\uDC00-\uDFFF]|[\uD800-\uDFFF]/g;

/**
 * A text with half a surrogate pair (JSON lets a server send "\ud800") has no UTF-8 form, and no
 * host reads it: such a half crosses as U+FFFD, so whatever text the page holds can be sent.
 */
function wellFormedText(text: string): string {
  return surrogate.test(text) ? text.replace(surrogates, (unit) => (unit.length === 2 ? unit : "\uFFFD")) : text;
}

// Channels travel as references to their page-side ids.
function wireValue(value: unknown, found: ChannelEnd[]): unknown {
  if (typeof value === "string") return wellFormedText(value);
  if (value instanceof Channel) {
    found.push(value);
    return { __channel: value.id };
  }
  if (Array.isArray(value)) return value.map((v) => wireValue(v, found));
  if (value !== null && typeof value === "object" && Object.getPrototypeOf(value) === Object.prototype) {
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [wellFormedText(k), wireValue(v, found)]));
  }
  return value;
}

/**
 * Calls a native command. Resolves with the reply; rejects with the failure
 * value as the host gave it: a {code, message} object for a command failure,
 * a plain string for a bridge failure.
 */
export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const host = connectedHost();
  const carried: ChannelEnd[] = [];
  const wire = wireValue(args, carried) as Record<string, unknown>;
  for (const channel of carried) channels.set(channel.id, channel);
  let lasting = false;
  try {
    const reply = (await host.post(command, wire)) as T;
    lasting = readerCommands.has(command);
    return reply;
  } finally {
    for (const channel of carried) {
      if (lasting && channels.has(channel.id)) lastingChannels.add(channel.id);
      else channels.delete(channel.id);
    }
  }
}

export type Unlisten = () => Promise<void>;

/**
 * Subscribes this window to a host event. Resolves, once the host has
 * recorded the subscription, with the function that ends it.
 */
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const host = connectedHost();
  const own = (payload: unknown) => handler(payload as T);
  let handlers = eventHandlers.get(event);
  if (!handlers) eventHandlers.set(event, (handlers = new Set()));
  handlers.add(own);
  try {
    await host.post(listenCommand, { event });
  } catch (failure) {
    handlers.delete(own);
    throw failure;
  }
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    const current = eventHandlers.get(event);
    current?.delete(own);
    // The host keeps one subscription per window and event.
    if (current && current.size === 0) {
      eventHandlers.delete(event);
      await host.post(unlistenCommand, { event });
    }
  };
}
