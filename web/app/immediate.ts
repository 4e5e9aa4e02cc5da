// React's scheduler posts each piece of its work through a MessageChannel unless the page has a
// `setImmediate`. In this web view a message port's messages pass through the host process, so
// every render after a host reply waited for a visit there and for the host's main loop. A
// message the window posts to itself stays in the web process and still yields to input and
// painting, as the scheduler needs.

type Task = () => void;

export interface ImmediateTarget {
  setImmediate?: unknown;
  clearImmediate?: unknown;
  postMessage(message: string, targetOrigin: string): void;
  addEventListener(type: "message", listener: (event: MessageEvent) => void, capture: boolean): void;
}

/** Gives `target` a `setImmediate`/`clearImmediate` pair on messages to itself, unless it has one. */
export function installImmediate(target: ImmediateTarget): void {
  if (typeof target.setImmediate === "function") return;
  const tag = "qpos-immediate:";
  const tasks = new Map<number, Task>();
  let nextId = 1;
  target.addEventListener(
    "message",
    (event) => {
      if (event.source !== target || typeof event.data !== "string" || !event.data.startsWith(tag)) return;
      event.stopImmediatePropagation();
      const id = Number(event.data.slice(tag.length));
      const task = tasks.get(id);
      if (!task) return;
      tasks.delete(id);
      task();
    },
    true,
  );
  target.setImmediate = (callback: (...args: unknown[]) => void, ...args: unknown[]): number => {
    const id = nextId++;
    tasks.set(id, () => callback(...args));
    target.postMessage(tag + id, "*");
    return id;
  };
  target.clearImmediate = (id: number): void => {
    tasks.delete(id);
  };
}

// Installed on import: the scheduler reads `setImmediate` once, when its module is evaluated.
if (typeof window !== "undefined") installImmediate(window as unknown as ImmediateTarget);
