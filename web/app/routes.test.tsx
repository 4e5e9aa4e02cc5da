import { render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { HostBridge } from "../shell";
import { AppRoutes } from "./routes";

// A host whose database the app refuses, as after the migration probe.
function refusingHost() {
  globalThis.__QUILLMERE_IPC__ = {
    label: "main",
    post: async (cmd: string) =>
      cmd === "startup_status" ? { ok: false, code: "DB_TOO_NEW", message: "newer than this app" } : null,
    deliver: () => undefined,
    receive: null,
  } as unknown as HostBridge;
}

afterEach(() => {
  delete globalThis.__QUILLMERE_IPC__;
  vi.unstubAllEnvs();
});

const open = (path: string) =>
  render(
    <MemoryRouter initialEntries={[path]}>
      <AppRoutes />
    </MemoryRouter>,
  );

describe("the /spike route", () => {
  it("opens the benchmark outside the start-up gate in a development build", async () => {
    vi.stubEnv("QPOS_DEVELOPMENT_BUILD", "1");
    refusingHost();
    open("/spike");
    expect((await screen.findByRole("heading")).textContent).toContain("POS-SPIKE");
    expect(screen.queryByText(/DB_TOO_NEW/)).toBeNull();
  });

  it("is only another path behind the gate otherwise", async () => {
    refusingHost();
    open("/spike");
    expect((await screen.findByRole("alert")).textContent).toContain("DB_TOO_NEW");
    expect(screen.queryByText(/POS-SPIKE/)).toBeNull();
  });
});

describe("the developer device pages", () => {
  it.each([
    ["/spike/print", "Xem trước hóa đơn"],
    ["/spike/devices", "Thử thiết bị"],
  ])("open %s outside the gates in a development build and not otherwise", async (path, heading) => {
    vi.stubEnv("QPOS_DEVELOPMENT_BUILD", "1");
    refusingHost();
    const { unmount } = open(path);
    expect((await screen.findByRole("heading", { level: 1 })).textContent).toBe(heading);
    unmount();
    vi.unstubAllEnvs();
    open(path);
    expect((await screen.findByRole("alert")).textContent).toContain("DB_TOO_NEW");
    expect(screen.queryByText(heading)).toBeNull();
  });
});
