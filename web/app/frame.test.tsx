import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLanguage, t } from "../strings";
import { initialStatus, useStatusStore } from "./statusStore";
import { DeviceStateBanner } from "./DeviceStateBanner";
import { aboutLine } from "./HomePage";
import { currentNavKey } from "./navItems";
import { clockSkewMinutes, StatusBar } from "./StatusBar";
import { connectStatusSources } from "./statusSources";

beforeEach(() => {
  useStatusStore.setState(initialStatus());
  setLanguage("en");
});

describe("the status bar", () => {
  it.each([
    [null, null],
    [0, null],
    [300_000, null],
    [-300_000, null],
    [300_001, 5],
    [-420_000, 7],
    [89_999_000, 1500],
  ])("a clock skew of %s ms shows %s minutes", (skew, minutes) => {
    expect(clockSkewMinutes(skew)).toBe(minutes);
  });

  it("shows dashes and never-synced before anything is known, and the clock only when far off", () => {
    const { container } = render(<StatusBar />);
    const bar = screen.getByRole("status", { name: "Status" });
    expect(bar.textContent).toContain("Online");
    expect(bar.textContent).toContain("Pending sync —");
    expect(bar.textContent).toContain("Last sync Never synced");
    expect(bar.textContent).toContain("Cashier —");
    expect(bar.textContent).not.toContain("Clock off");
    act(() =>
      useStatusStore.getState().setStatus({
        online: false,
        pendingEvents: 1234,
        clockSkewMs: -420_000,
        cashier: "Lan",
        branch: "Chi nhánh 1",
        deviceCode: "Q01",
      }),
    );
    expect(bar.textContent).toContain("Offline");
    expect(container.querySelector(".status-dot.is-offline")).not.toBeNull();
    expect(bar.textContent).toContain("Pending sync 1,234 transactions");
    expect(bar.textContent).toContain("Clock off 7 min");
    expect(bar.textContent).toContain("Cashier Lan");
    expect(bar.textContent).toContain("Device Q01");
  });
});

describe("the navigation", () => {
  it.each([
    ["/", "home"],
    ["/nowhere", "home"],
    ["/sale", "sale"],
    ["/inventory/receive", "inventory"],
    ["/inventory/labels", "inventory"],
    ["/sales", "home"],
    ["/sync", "sync"],
  ])("%s marks %s", (path, key) => {
    expect(currentNavKey(path)).toBe(key);
  });
});

describe("the device state banner", () => {
  it("is silent while the device is fine, warns when revoked, and offers pairing again when replaced", () => {
    const { container } = render(<DeviceStateBanner />);
    expect(container.textContent).toBe("");
    act(() => useStatusStore.getState().setStatus({ deviceState: "revoked" }));
    expect(screen.getByRole("alert").textContent).toContain(t("device.revoked.title"));
    expect(screen.queryByRole("button")).toBeNull();
    act(() => useStatusStore.getState().setStatus({ deviceState: "replaced" }));
    act(() => screen.getByRole("button", { name: "Pair again" }).click());
    expect(useStatusStore.getState().repairRequested).toBe(true);
  });
});

describe("the about line", () => {
  it("says what runs, and that the core is off in a browser", () => {
    const info = { name: "Quillmere POS", version: "1.0.5", os: "linux", arch: "x86_64" };
    expect(aboutLine(t, info, true)).toBe("Version 1.0.5  ·  linux · x86_64  ·  Connected");
    expect(aboutLine(t, null, false)).toBe("Version —  ·  —  ·  Not running (browser)");
    expect(aboutLine(t, null, true)).toBe("Version —  ·  —  ·  Not running (browser)");
  });
});

describe("the status sources", () => {
  function fakeSources(count: () => Promise<number>) {
    const listeners = {
      state: [] as ((s: "ok" | "revoked" | "replaced") => void)[],
      online: [] as ((o: boolean) => void)[],
    };
    const skew: ((ms: number | null) => void)[] = [];
    const outbox: (() => void)[] = [];
    const sources = {
      api: {
        deviceState: "ok" as const,
        onDeviceState: (l: (typeof listeners.state)[0]) => (listeners.state.push(l), () => undefined),
      },
      reachability: {
        online: true,
        subscribe: (l: (o: boolean) => void) => (listeners.online.push(l), () => undefined),
      },
      clockSkewSampler: {
        skewMs: null,
        subscribe: (l: (ms: number | null) => void) => (skew.push(l), () => undefined),
      },
      onOutboxWritten: (l: () => void) => (outbox.push(l), () => undefined),
      db: { query: vi.fn(async () => [{ n: await count() }]), transaction: vi.fn() },
    };
    return { sources, listeners, skew, outbox };
  }

  afterEach(() => vi.useRealTimers());

  it("follows the device state, the reachability, the clock skew and the outbox", async () => {
    const { sources, listeners, skew, outbox } = fakeSources(async () => 3);
    const stop = connectStatusSources(sources as never);
    listeners.state[0]!("revoked");
    listeners.online[0]!(false);
    skew[0]!(-420_000);
    outbox[0]!();
    await vi.waitFor(() => expect(useStatusStore.getState().pendingEvents).toBe(3));
    expect(useStatusStore.getState()).toMatchObject({ deviceState: "revoked", online: false, clockSkewMs: -420_000 });
    stop();
  });

  it("keeps the newest outbox count when an older one answers late", async () => {
    const answers: ((n: number) => void)[] = [];
    const { sources, outbox } = fakeSources(() => new Promise<number>((resolve) => answers.push(resolve)));
    const stop = connectStatusSources(sources as never);
    outbox[0]!();
    outbox[0]!();
    await vi.waitFor(() => expect(answers).toHaveLength(2));
    answers[1]!(5);
    await vi.waitFor(() => expect(useStatusStore.getState().pendingEvents).toBe(5));
    answers[0]!(4);
    await new Promise((r) => setTimeout(r, 10));
    expect(useStatusStore.getState().pendingEvents).toBe(5);
    stop();
  });
});

describe("the staff area", () => {
  it("reads and writes the frame's status store once the routes are loaded", async () => {
    await import("./routes");
    const { statusStore } = await import("../staff");
    statusStore().getState().setStatus({ cashier: "Lan", branch: "Chi nhánh 1" });
    statusStore().getState().bumpPairing();
    expect(useStatusStore.getState()).toMatchObject({ cashier: "Lan", branch: "Chi nhánh 1", pairingVersion: 1 });
    // The first import of every page's module takes seconds on a loaded machine.
  }, 20_000);
});
