import { act, fireEvent, render, renderHook, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useIdleLock } from "./idleLock";
import { PinPad } from "./PinPad";
import { useSessionStore } from "./session";

function Pad({ onSubmit, onBack }: { onSubmit(pin: string): void; onBack(): void }) {
  const [pin, setPin] = useState("");
  return (
    <>
      <output>{pin}</output>
      <PinPad pin={pin} onChange={setPin} onSubmit={onSubmit} onBack={onBack} busy={false} submitLabel="OK" />
    </>
  );
}

const key = (k: string) => fireEvent.keyDown(window, { key: k });

describe("the PIN pad", () => {
  it("takes digits from the keyboard and the keys, at most six, and erases", () => {
    const submit = vi.fn();
    render(<Pad onSubmit={submit} onBack={() => undefined} />);
    for (const k of "1234567") key(k);
    expect(screen.getByRole("status").textContent).toBe("123456");
    key("Backspace");
    fireEvent.click(screen.getByRole("button", { name: "9" }));
    expect(screen.getByRole("status").textContent).toBe("123459");
    fireEvent.click(screen.getByRole("button", { name: "OK" }));
    expect(submit).toHaveBeenCalledWith("123459");
  });

  it("signs in with Enter from four digits on, and goes back with Escape", () => {
    const submit = vi.fn();
    const back = vi.fn();
    render(<Pad onSubmit={submit} onBack={back} />);
    for (const k of "123") key(k);
    key("Enter");
    expect(submit).not.toHaveBeenCalled();
    key("4");
    key("Enter");
    expect(submit).toHaveBeenCalledWith("1234");
    expect(screen.getByRole("button", { name: "OK" })).toHaveProperty("disabled", true);
    key("Escape");
    expect(back).toHaveBeenCalledOnce();
  });
});

describe("the PIN pad at a fast typist's pace", () => {
  it("keeps every digit and submits the whole PIN when each key comes before the screen settles", async () => {
    const submit = vi.fn();
    render(<Pad onSubmit={submit} onBack={() => undefined} />);
    // Each key its own task, as a browser delivers them; only the microtasks in between run.
    for (const k of [..."111111", "Enter"]) {
      window.dispatchEvent(new KeyboardEvent("keydown", { key: k, cancelable: true }));
      await Promise.resolve();
      await Promise.resolve();
    }
    await act(async () => {});
    expect(screen.getByRole("status").textContent).toBe("111111");
    expect(submit).toHaveBeenCalledWith("111111");
  });
});

describe("the idle lock", () => {
  afterEach(() => {
    vi.useRealTimers();
    useSessionStore.setState({ session: null, reason: "start", saleInProgress: false, endAfterSale: false });
  });

  it("ends the session after five quiet minutes even mid-sale; input restarts the wait", () => {
    vi.useFakeTimers();
    const store = useSessionStore.getState();
    store.signIn({
      memberId: "m1",
      displayName: "Lan",
      roleCode: "",
      roleName: "",
      permissions: [],
      isOwner: false,
      avatarUrl: null,
      mode: "offline",
    });
    store.setSaleInProgress(true);
    renderHook(() => useIdleLock(true));
    act(() => vi.advanceTimersByTime(299_000));
    fireEvent.pointerDown(window);
    act(() => vi.advanceTimersByTime(299_000));
    expect(useSessionStore.getState().session).not.toBeNull();
    act(() => vi.advanceTimersByTime(1_000));
    expect(useSessionStore.getState()).toMatchObject({ session: null, reason: "idle", saleInProgress: false });
  });
});
