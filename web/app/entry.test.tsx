import { waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { HostBridge } from "../shell";
import { reachability } from "../sync";
import { startPage } from "./entry";
import { useStatusStore } from "./statusStore";

// A stand-in for the shell's bridge object; the real host is exercised by the
// integration and browser tests.
function fakeHost(label: () => string) {
  // The database key is gone: the start-up gate goes from busy to the fatal screen.
  const post = vi.fn<(cmd: string, args?: unknown) => Promise<unknown>>(async (cmd) =>
    cmd === "startup_status" ? { ok: false, code: "DB_KEY_MISSING", message: "gone" } : null,
  );
  const host = { post, deliver: () => undefined, receive: null } as unknown as HostBridge;
  Object.defineProperty(host, "label", { get: label });
  globalThis.__QUILLMERE_IPC__ = host;
  return post;
}

let stop: (() => void) | undefined;

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
});

afterEach(() => {
  stop?.();
  stop = undefined;
  delete globalThis.__QUILLMERE_IPC__;
});

const root = () => document.getElementById("root")!;

describe("startPage", () => {
  it("refuses to start without #root", () => {
    document.body.innerHTML = "";
    expect(() => startPage()).toThrow("#root is missing from index.html");
  });

  it("tells the host once the busy screen gives way to a real one", async () => {
    const post = fakeHost(() => "main");
    stop = startPage();
    await waitFor(() => expect(root().querySelector('main[role="alert"]')).not.toBeNull());
    await waitFor(() => expect(post).toHaveBeenCalledWith("window_ready", {}));
    expect(post.mock.calls.filter(([cmd]) => cmd === "window_ready")).toHaveLength(1);
  });

  it("asks for the start-up status as its script runs, once, and the gate takes that answer", async () => {
    const post = fakeHost(() => "main");
    stop = startPage();
    // Before React has drawn anything.
    expect(post.mock.calls.map(([cmd]) => cmd)).toContain("startup_status");
    await waitFor(() => expect(root().querySelector('main[role="alert"]')?.textContent).toContain("DB_KEY_MISSING"));
    expect(post.mock.calls.filter(([cmd]) => cmd === "startup_status")).toHaveLength(1);
  });

  it("follows the network going and coming back from its start, before any screen past the gates", async () => {
    fakeHost(() => "main");
    stop = startPage();
    await waitFor(() => expect(root().querySelector('main[role="alert"]')).not.toBeNull());
    const online = () => [reachability.online, useStatusStore.getState().online];
    window.dispatchEvent(new Event("offline"));
    expect(online()).toEqual([false, false]);
    window.dispatchEvent(new Event("online"));
    expect(online()).toEqual([true, true]);
    stop();
    stop = undefined;
    window.dispatchEvent(new Event("offline"));
    expect(reachability.osOnline).toBe(true);
  });

  it("shows the customer display page in its window and never sends window_ready", async () => {
    const post = fakeHost(() => "customer-display");
    stop = startPage();
    await waitFor(() => expect(root().querySelector("main.customer-display")).not.toBeNull());
    expect(root().querySelector(".main-layout")).toBeNull();
    await new Promise((resolve) => setTimeout(resolve, 20));
    // The display page only listens for its states.
    expect(new Set(post.mock.calls.map(([cmd]) => cmd))).toEqual(new Set(["plugin:event|listen"]));
  });

  it("falls back to the main screen when the label cannot be read", async () => {
    const post = fakeHost(() => {
      throw new Error("no label");
    });
    stop = startPage();
    await waitFor(() => expect(root().querySelector('main[role="alert"]')).not.toBeNull());
    await waitFor(() => expect(post).toHaveBeenCalledWith("window_ready", {}));
  });

  it("runs in browser mode without a host: the home page in the layout, with the browser notice", async () => {
    stop = startPage();
    await waitFor(() => expect(root().querySelector(".main-layout .home")).not.toBeNull());
    expect(root().querySelector(".browser-notice")).not.toBeNull();
  });

  it("logs escaped errors and rejections", async () => {
    const post = fakeHost(() => "main");
    stop = startPage();
    window.dispatchEvent(new ErrorEvent("error", { message: "boom", filename: "app.js", lineno: 7 }));
    const rejection = new Event("unhandledrejection") as Event & { reason: unknown };
    rejection.reason = { code: "X", token: "abc" };
    window.dispatchEvent(rejection);
    await waitFor(() =>
      expect(post).toHaveBeenCalledWith("log_write", {
        level: "error",
        message: 'unhandled promise rejection {"reason":{"code":"X","token":"[redacted]"}}',
      }),
    );
    expect(post).toHaveBeenCalledWith("log_write", {
      level: "error",
      message: 'uncaught error {"message":"boom","filename":"app.js","lineno":7}',
    });
  });
});
