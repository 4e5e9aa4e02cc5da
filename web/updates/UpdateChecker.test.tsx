import { render } from "@testing-library/react";
import { act } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { checkEveryMs, firstCheckMs, UpdateChecker } from "./UpdateChecker";

afterEach(() => {
  vi.useRealTimers();
  delete (globalThis as { __QUILLMERE_IPC__?: unknown }).__QUILLMERE_IPC__;
});

describe("the update checker", () => {
  it("checks 20 s after mounting, then every 4 hours from the mount, and stops on unmount", async () => {
    vi.useFakeTimers();
    const calls: string[] = [];
    globalThis.__QUILLMERE_IPC__ = {
      label: "main",
      receive: null,
      deliver: () => undefined,
      post: async (cmd) => {
        calls.push(cmd);
        return { current: "1.0.5", available: false, version: null, notes: null, date: null };
      },
    };
    const view = render(<UpdateChecker required={false} />);
    await act(() => vi.advanceTimersByTimeAsync(firstCheckMs - 1));
    expect(calls).toEqual([]);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(calls).toEqual(["update_check"]);
    await act(() => vi.advanceTimersByTimeAsync(checkEveryMs - firstCheckMs));
    expect(calls).toEqual(["update_check", "update_check"]);
    view.unmount();
    await act(() => vi.advanceTimersByTimeAsync(checkEveryMs * 2));
    expect(calls).toHaveLength(2);
  });

  it("does nothing in the browser", async () => {
    vi.useFakeTimers();
    const view = render(<UpdateChecker required={false} />);
    expect(view.container.innerHTML).toBe("");
  });
});
