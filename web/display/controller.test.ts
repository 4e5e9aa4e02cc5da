import { afterEach, beforeEach, expect, test, vi } from "vitest";
import { log } from "../shell";
import { createCustomerDisplayController, type CustomerDisplayDeps } from "./controller";
import { idleDisplayState, type CustomerDisplayState } from "./state";

const idle = idleDisplayState({ storeName: "Minh An" });
const cart = (total: number): CustomerDisplayState => ({ mode: "cart", storeName: "Minh An", lines: [], total });

function fakeHost() {
  const calls: string[] = [];
  const faults = { open: false, push: false };
  const deps: CustomerDisplayDeps = {
    open: vi.fn(async (monitor: string | null) => {
      calls.push(`open ${monitor}`);
      if (faults.open) throw new Error("DISPLAY_WINDOW: no");
    }),
    close: vi.fn(async () => void calls.push("close")),
    push: vi.fn(async (payload: string) => {
      calls.push(`push ${(JSON.parse(payload) as CustomerDisplayState).total}`);
      if (faults.push) throw new Error("DISPLAY_CLOSED: the customer display is not open");
    }),
  };
  return { deps, calls, faults };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(log, "warn").mockImplementation(() => undefined);
});
afterEach(() => vi.useRealTimers());

test("while disabled show only remembers; enabling opens and replays after 400 and 1500 ms", async () => {
  const { deps, calls } = fakeHost();
  const display = createCustomerDisplayController(deps);
  await display.show(cart(5));
  expect(calls).toEqual([]);
  await display.configure({ enabled: true, monitor: "HDMI-1" });
  expect(calls).toEqual(["open HDMI-1"]);
  await vi.advanceTimersByTimeAsync(399);
  expect(calls).toEqual(["open HDMI-1"]);
  await vi.advanceTimersByTimeAsync(1);
  await vi.advanceTimersByTimeAsync(1_100);
  expect(calls).toEqual(["open HDMI-1", "push 5", "push 5"]);
  // The same state again sends nothing; another one is sent once.
  await display.show(cart(5));
  await display.show(cart(6));
  await display.show(cart(6));
  expect(calls).toEqual(["open HDMI-1", "push 5", "push 5", "push 6"]);
});

test("a failed open is retried by show only 5 s after the last attempt; configure retries at once", async () => {
  const { deps, calls, faults } = fakeHost();
  const display = createCustomerDisplayController(deps);
  faults.open = true;
  await display.configure({ enabled: true, monitor: "" });
  await display.show(idle);
  await vi.advanceTimersByTimeAsync(4_999);
  await display.show(cart(1));
  expect(calls).toEqual(["open null"]);
  expect(log.warn).toHaveBeenCalledWith("customer display: could not open", { failure: "DISPLAY_WINDOW: no" });
  await vi.advanceTimersByTimeAsync(1);
  await display.show(cart(2));
  expect(calls).toEqual(["open null", "open null"]);
  await display.configure({ enabled: true, monitor: "" });
  faults.open = false;
  await display.configure({ enabled: true, monitor: "" });
  expect(calls).toEqual(["open null", "open null", "open null", "open null"]);
  await display.show(cart(3));
  expect(calls.at(-1)).toBe("push 3");
});

test("a failed push marks the display closed; the next show after 5 s opens it again", async () => {
  const { deps, calls, faults } = fakeHost();
  const display = createCustomerDisplayController(deps);
  await display.configure({ enabled: true, monitor: "" });
  await display.show(cart(1));
  faults.push = true;
  await display.show(cart(2));
  expect(log.warn).toHaveBeenCalledWith("customer display: could not show", {
    failure: "DISPLAY_CLOSED: the customer display is not open",
  });
  faults.push = false;
  await display.show(cart(3));
  expect(calls).toEqual(["open null", "push 1", "push 2"]);
  await vi.advanceTimersByTimeAsync(5_000);
  await display.show(cart(4));
  expect(calls).toEqual(["open null", "push 1", "push 2", "open null", "push 4"]);
});

test("configure closes for a new monitor and when disabled; close stops the replays", async () => {
  const { deps, calls } = fakeHost();
  const display = createCustomerDisplayController(deps);
  await display.configure({ enabled: true, monitor: "A" });
  await display.configure({ enabled: true, monitor: "A" });
  await display.configure({ enabled: true, monitor: "B" });
  await display.show(cart(1));
  await display.configure({ enabled: false, monitor: "B" });
  expect(display.isEnabled()).toBe(false);
  await vi.advanceTimersByTimeAsync(2_000);
  await display.show(cart(2));
  expect(calls).toEqual(["open A", "close", "open B", "push 1", "close"]);
});

test("pushes go one at a time and only the newest waiting one is sent", async () => {
  const { deps, calls } = fakeHost();
  let release: () => void = () => undefined;
  deps.push = vi.fn(async (payload: string) => {
    calls.push(`push ${(JSON.parse(payload) as CustomerDisplayState).total}`);
    await new Promise<void>((resolve) => (release = resolve));
  });
  const display = createCustomerDisplayController(deps);
  await display.configure({ enabled: true, monitor: "" });
  const shown = [display.show(cart(1))];
  await vi.advanceTimersByTimeAsync(0);
  shown.push(display.show(cart(2)), display.show(cart(3)));
  await vi.advanceTimersByTimeAsync(0);
  release();
  await vi.advanceTimersByTimeAsync(0);
  release();
  await Promise.all(shown);
  expect(calls).toEqual(["open null", "push 1", "push 3"]);
});
