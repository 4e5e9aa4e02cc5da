import { render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { MigrationError, resetMigrationForTests, runMigrations } from "../data";
import { i18n } from "../strings";
import type { HostBridge } from "../shell";
import { StartupGate } from "./StartupGate";

// The runner itself runs against the real host in the integration tests; here
// only its outcomes matter.
vi.mock("../data/migrate", async (original) => ({
  ...(await original<typeof import("../data/migrate")>()),
  runMigrations: vi.fn(),
}));
const runner = vi.mocked(runMigrations);

function fakeHost(status: unknown) {
  const post = vi.fn(async (cmd: string) => {
    if (cmd === "startup_status") {
      if (status instanceof Error) throw { code: "X", message: status.message };
      return status;
    }
    return null;
  });
  globalThis.__QUILLMERE_IPC__ = {
    label: "main",
    post,
    deliver: () => undefined,
    receive: null,
  } as unknown as HostBridge;
  return post;
}

const logged = (post: ReturnType<typeof fakeHost>) =>
  post.mock.calls.filter(([cmd]) => cmd === "log_write").map((call) => (call as unknown[])[1] as { message: string });

const ok = { ok: true, code: null, message: null };
const done = { from: 22, to: 23, applied: ["v23"] };

beforeEach(() => {
  resetMigrationForTests();
  runner.mockReset();
  i18n.changeLanguage("en");
});

afterEach(() => {
  delete globalThis.__QUILLMERE_IPC__;
});

const gate = () =>
  render(
    <StartupGate>
      <p>children</p>
    </StartupGate>,
  );

describe("StartupGate", () => {
  it.each([
    ["DB_KEY_MISSING", "no longer in the system keyring"],
    ["DB_SQL", "The machine's database could not be opened."],
    [null, "The machine's database could not be opened."],
  ])("shows the fatal screen for %s without migrating", async (code, explanation) => {
    fakeHost({ ok: false, code, message: "m" });
    gate();
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain(explanation);
    expect(alert.textContent).toContain(`Error code: ${code ?? "other"}`);
    expect(alert.textContent).toContain("Do not delete the data folder");
    expect(runner).not.toHaveBeenCalled();
    expect(screen.queryByText("children")).toBeNull();
  });

  it("shows a busy screen, then the children once migrated, and logs the upgrade", async () => {
    const post = fakeHost(ok);
    runner.mockResolvedValue(done);
    const { container } = gate();
    expect(container.querySelector('main[aria-busy="true"]')).not.toBeNull();
    await screen.findByText("children");
    expect(logged(post).some((l) => l.message.startsWith("database schema updated"))).toBe(true);
  });

  it("retries a conflict once, immediately", async () => {
    const post = fakeHost(ok);
    runner
      .mockRejectedValueOnce(new MigrationError("MIGRATION_CONFLICT", "busy"))
      .mockResolvedValueOnce({ ...done, applied: [] });
    gate();
    await screen.findByText("children");
    expect(runner).toHaveBeenCalledTimes(2);
    expect(logged(post).some((l) => l.message.startsWith("database schema updated"))).toBe(false);
  });

  it.each([
    [
      "two conflicts",
      [new MigrationError("MIGRATION_CONFLICT", "a"), new MigrationError("MIGRATION_CONFLICT", "b")],
      "MIGRATION_CONFLICT",
    ],
    ["a runner error", [new MigrationError("DB_TOO_NEW", "newer")], "DB_TOO_NEW"],
    ["an unexpected error", [new TypeError("boom")], "MIGRATION_FAILED"],
  ])("ends start-up on %s", async (_, failures, code) => {
    const post = fakeHost(ok);
    for (const f of failures) runner.mockRejectedValueOnce(f);
    gate();
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain(`Error code: ${code}`);
    await waitFor(() => expect(logged(post).some((l) => l.message.startsWith("start-up failed"))).toBe(true));
  });

  it("treats a refused status call as other", async () => {
    fakeHost(new Error("refused"));
    gate();
    expect((await screen.findByRole("alert")).textContent).toContain("Error code: other");
  });

  it("migrates once per page even when the gate is mounted twice", async () => {
    fakeHost(ok);
    runner.mockResolvedValue(done);
    gate();
    gate();
    await waitFor(() => expect(screen.getAllByText("children")).toHaveLength(2));
    expect(runner).toHaveBeenCalledTimes(1);
  });

  it("lets the browser mode through at once", () => {
    gate();
    expect(screen.getByText("children")).toBeTruthy();
    expect(runner).not.toHaveBeenCalled();
  });
});
