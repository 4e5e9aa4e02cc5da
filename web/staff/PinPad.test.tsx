import { act, fireEvent, render, renderHook, screen, waitFor } from "@testing-library/react";
import { useEffect, useState } from "react";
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

describe("a barcode scanned over the PIN pad", () => {
  /** A key at a time stamp of its own, in ms. */
  const keyAt = (k: string, at: number) => {
    const event = new KeyboardEvent("keydown", { key: k, cancelable: true });
    Object.defineProperty(event, "timeStamp", { value: at });
    act(() => void window.dispatchEvent(event));
  };

  it.each(["Enter", "Tab"])("is dropped, the pad cleared and nothing tried, when the burst ends with %s", (end) => {
    const submit = vi.fn();
    render(<Pad onSubmit={submit} onBack={() => undefined} />);
    keyAt("4", 1000);
    keyAt("2", 1300);
    [..."8934563138165", end].forEach((k, i) => keyAt(k, 5000 + 8 * i));
    expect(screen.getByRole("status").textContent).toBe("");
    expect(submit).not.toHaveBeenCalled();
    // The pad takes a PIN again afterwards.
    [..."246810", "Enter"].forEach((k, i) => keyAt(k, 9000 + 200 * i));
    expect(submit).toHaveBeenCalledWith("246810");
  });

  it("leaves a PIN typed at a person's pace, or fast but no longer than a PIN, to the PIN", () => {
    const submit = vi.fn();
    render(<Pad onSubmit={submit} onBack={() => undefined} />);
    [..."135790", "Enter"].forEach((k, i) => keyAt(k, 1000 + 20 * i));
    expect(submit).toHaveBeenLastCalledWith("135790");
  });
});

describe("the PIN pad at a fast typist's pace", () => {
  it("keeps every digit and submits the whole PIN when each key comes before the screen settles", async () => {
    const submit = vi.fn();
    render(<Pad onSubmit={submit} onBack={() => undefined} />);
    // Each key its own dispatch with only microtasks in between; inside act the screen renders
    // nothing until the last key is in, however fast or slow the machine runs.
    await act(async () => {
      for (const k of [..."111111", "Enter"]) {
        window.dispatchEvent(new KeyboardEvent("keydown", { key: k, cancelable: true }));
        await Promise.resolve();
        await Promise.resolve();
      }
      expect(screen.getByRole("status").textContent).toBe("");
    });
    expect(screen.getByRole("status").textContent).toBe("111111");
    expect(submit).toHaveBeenCalledWith("111111");
  });

  it("hears the first key typed as soon as the pad is on screen", async () => {
    // The pad comes with data that arrives later (the approvers' list): a key may follow its
    // commit before the screen's passive work has run.
    function Later() {
      const [shown, setShown] = useState(false);
      useEffect(() => void Promise.resolve().then(() => setShown(true)), []);
      return shown ? <Pad onSubmit={() => undefined} onBack={() => undefined} /> : null;
    }
    const { container } = render(<Later />);
    const typed = new Promise<void>((resolve) => {
      const seen = new MutationObserver(() => {
        if (!container.querySelector(".pin-pad")) return;
        seen.disconnect();
        window.dispatchEvent(new KeyboardEvent("keydown", { key: "7", cancelable: true }));
        resolve();
      });
      seen.observe(container, { childList: true, subtree: true });
    });
    await typed;
    // The key came outside act: its render runs on the scheduler's own clock.
    await waitFor(() => expect(screen.getByRole("status").textContent).toBe("7"));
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
