// The bridge object as the native shell's injected script defines it, for
// carriers other than the shell: Node tests, browser tests, unit tests.

/**
 * Defines `__QUILLMERE_IPC__` on `target` the way the native shell's injected
 * script does. Self-contained, so its source can be shipped into a page.
 */
export function defineHostBridge(target: object, label: string, send: (text: string) => Promise<string>): void {
  type Message = { channel: number; message: unknown } | { event: string; payload: unknown };
  const held: Message[] = [];
  let receiver: ((msg: Message) => void) | null = null;
  const bridge = {
    label,
    post(cmd: string, args: unknown): Promise<unknown> {
      return send(JSON.stringify({ cmd, args })).then((text) => {
        const reply = JSON.parse(text) as { ok?: unknown; err?: unknown };
        if ("err" in reply) return Promise.reject(reply.err);
        return reply.ok;
      });
    },
    deliver(msg: Message): void {
      if (receiver) receiver(msg);
      else held.push(msg);
    },
    get receive() {
      return receiver;
    },
    set receive(fn: ((msg: Message) => void) | null) {
      receiver = fn;
      while (receiver && held.length > 0) receiver(held.shift() as Message);
    },
  };
  Object.defineProperty(target, "__QUILLMERE_IPC__", { value: bridge, configurable: true, enumerable: false });
}
