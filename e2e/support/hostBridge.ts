// The bridge object as the native shell's injected script defines it, for
// carriers other than the shell: Node tests, browser tests, unit tests.

/**
 * Defines `__QUILLMERE_IPC__` on `target` the way the native shell's injected
 * script does. Self-contained, so its source can be shipped into a page.
 */
export function defineHostBridge(target: object, label: string, send: (text: string) => Promise<string>): void {
  type Message = { channel: number; message: unknown } | { event: string; payload: unknown };
  const queue: Message[] = [];
  let receive: ((msg: Message) => unknown) | null = null;
  // A throwing receiver surfaces as an uncaught error and does not stall the queue.
  const flush = () => {
    while (queue.length > 0 && typeof receive === "function") {
      const msg = queue.shift() as Message;
      try {
        receive(msg);
      } catch (e) {
        queueMicrotask(() => {
          throw e;
        });
      }
    }
  };
  const bridge = {
    label,
    post(cmd: string, args: unknown): Promise<unknown> {
      return send(JSON.stringify({ cmd, args: args === undefined ? {} : args })).then((text) => {
        const reply = JSON.parse(text) as { ok?: unknown; err?: unknown };
        if ("err" in reply) return Promise.reject(reply.err);
        return reply.ok;
      });
    },
    // What the receiver returns for a message handed over at once goes back to
    // the carrier, which may wait for it before sending more.
    deliver(msg: Message): unknown {
      if (queue.length > 0 || typeof receive !== "function") {
        queue.push(msg);
        flush();
        return undefined;
      }
      try {
        return receive(msg);
      } catch (e) {
        queueMicrotask(() => {
          throw e;
        });
        return undefined;
      }
    },
    get receive() {
      return receive;
    },
    set receive(fn: ((msg: Message) => unknown) | null) {
      receive = fn;
      flush();
    },
  };
  Object.defineProperty(target, "__QUILLMERE_IPC__", { value: bridge, configurable: true, enumerable: false });
}
