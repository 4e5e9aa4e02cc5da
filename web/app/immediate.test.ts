import { describe, expect, it } from "vitest";
import { type ImmediateTarget, installImmediate } from "./immediate";

type Listener = (event: MessageEvent) => void;

// A window stand-in whose messages to itself arrive on a later task, as a browser's do; `foreign`
// delivers a message that another window sent.
function fakeWindow() {
  const listeners: Listener[] = [];
  const deliver = (data: unknown, source: unknown) => {
    let stopped = false;
    const event = { data, source, stopImmediatePropagation: () => (stopped = true) } as unknown as MessageEvent;
    for (const listener of listeners) {
      if (stopped) break;
      listener(event);
    }
    return stopped;
  };
  const target: ImmediateTarget & {
    setImmediate?: (fn: (...a: unknown[]) => void, ...a: unknown[]) => number;
    clearImmediate?: (id: number) => void;
  } = {
    postMessage: (message) => void setTimeout(() => deliver(message, target), 0),
    addEventListener: (_type, listener) => void listeners.push(listener),
  };
  return { target, listeners, foreign: (data: unknown) => deliver(data, {}) };
}

// Timers of one delay run in the order they were set, so every message posted before has arrived.
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("installImmediate", () => {
  it("runs tasks on later tasks in the order they were set, with their arguments, and clears them", async () => {
    const { target } = fakeWindow();
    installImmediate(target);
    const ran: string[] = [];
    target.setImmediate!((a, b) => ran.push(`first ${String(a)} ${String(b)}`), 1, 2);
    const dropped = target.setImmediate!(() => ran.push("cleared"));
    target.setImmediate!(() => ran.push("third"));
    target.clearImmediate!(dropped);
    expect(ran).toEqual([]);
    await settle();
    expect(ran).toEqual(["first 1 2", "third"]);
  });

  it("leaves other messages to the page and ignores its own tag from another window", async () => {
    const { target, listeners, foreign } = fakeWindow();
    installImmediate(target);
    const pageSaw: unknown[] = [];
    listeners.push((event) => pageSaw.push(event.data));
    let ran = 0;
    target.setImmediate!(() => (ran += 1));
    expect(foreign("qpos-immediate:1")).toBe(false);
    expect(ran).toBe(0);
    foreign({ kind: "hello" });
    await settle();
    expect(ran).toBe(1);
    // The page's own listener saw the foreign messages but not the scheduler's.
    expect(pageSaw).toEqual(["qpos-immediate:1", { kind: "hello" }]);
  });

  it("keeps a setImmediate the page already has", () => {
    const own = () => 0;
    const { target } = fakeWindow();
    target.setImmediate = own;
    installImmediate(target);
    expect(target.setImmediate).toBe(own);
  });
});
