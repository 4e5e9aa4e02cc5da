import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { builtinEnvironments } from "vitest/environments";
import { HeadlessHost, installNodeBridge } from "../../e2e/support/headless";
import { dbClient, migrations, runMigrations } from "../data";
import { i18n, t } from "../strings";
import { onOutboxWritten } from "../sync";
import { pairedStore, testBranch, wipeStore } from "../../e2e/support/testStore";
import type { CashMoveDialogProps } from "./CashMoveDialog";
import { openShift } from "./shifts";

// A simulated DOM in a Node test: the page's own transform would rewrite the host support's file paths.
const dom = await builtinEnvironments["happy-dom"].setup(globalThis, {});
const { cleanup, fireEvent, render, screen, waitFor } = await import("@testing-library/react");
const { createElement } = await import("react");
const { CashMoveDialog } = await import("./CashMoveDialog");
const { useSessionStore } = await import("../staff");

let host: HeadlessHost;
let remove: () => void;

beforeAll(async () => {
  host = HeadlessHost.start();
  remove = installNodeBridge(host);
  await runMigrations(dbClient, migrations);
  i18n.changeLanguage("vi");
});

afterAll(async () => {
  remove();
  await host.stop();
  await dom.teardown(globalThis);
});

beforeEach(async () => {
  await dbClient.transaction([...wipeStore(), ...pairedStore()]);
  useSessionStore.getState().signIn({
    memberId: "m1",
    displayName: "Minh",
    roleCode: "CASHIER",
    roleName: "Thu ngân",
    permissions: ["cash.session"],
    isOwner: false,
    avatarUrl: null,
    mode: "online",
  });
});

afterEach(cleanup);

function show(props: Partial<CashMoveDialogProps> = {}) {
  const onDone = vi.fn();
  const onClose = vi.fn();
  render(
    createElement(CashMoveDialog, {
      type: "CASH_OUT",
      expectedCash: 300_000,
      language: "vi",
      onDone,
      onClose,
      ...props,
    }),
  );
  const amount = screen.getByLabelText<HTMLInputElement>(t("cash.moves.amount"));
  const reason = screen.getByLabelText<HTMLInputElement>(t("cash.moves.reason"));
  const save = screen.getByRole("button", { name: t("cash.moves.save") });
  return { onDone, onClose, amount, reason, save };
}

const moves = () => dbClient.query("SELECT type, amount, reason, actor_member_id, actor_name FROM cash_transactions");

describe("CashMoveDialog", () => {
  it("records a take-out once, warns when it is more than expected, and tells the push loop", async () => {
    await openShift(dbClient, { memberId: "m1", branchId: testBranch, deviceId: "dev-1", openingCash: 300_000 });
    const written = vi.fn();
    const stop = onOutboxWritten(written);
    const { onDone, amount, reason, save } = show();
    expect(screen.getByRole("dialog", { name: t("cash.moves.takeOut") })).toBeTruthy();
    expect(document.activeElement).toBe(amount);
    expect(reason.placeholder).toBe(t("cash.moves.reasonPlaceholderOut"));

    fireEvent.change(amount, { target: { value: "500000" } });
    expect(amount.value).toBe("500.000");
    expect(screen.getByRole("status").textContent).toBe(t("cash.moves.overdrawn", { amount: "300.000" }));
    fireEvent.change(reason, { target: { value: "Nộp ngân hàng" } });
    fireEvent.click(save);
    fireEvent.click(save);
    await waitFor(() => expect(onDone).toHaveBeenCalledTimes(1));
    stop();
    expect(written).toHaveBeenCalledTimes(1);
    expect(await moves()).toEqual([
      { type: "CASH_OUT", amount: 500_000, reason: "Nộp ngân hàng", actor_member_id: "m1", actor_name: "Minh" },
    ]);
    expect(
      await dbClient.query("SELECT branch_id, event_type FROM sync_outbox WHERE event_type = 'CASH_OUT_RECORDED'"),
    ).toEqual([{ branch_id: "b1", event_type: "CASH_OUT_RECORDED" }]);
  });

  it("refuses an amount that does not parse without calling anything", async () => {
    await openShift(dbClient, { memberId: "m1", branchId: testBranch, deviceId: "dev-1" });
    const { onDone, amount, reason, save } = show({ type: "CASH_IN" });
    expect(reason.placeholder).toBe(t("cash.moves.reasonPlaceholderIn"));
    fireEvent.change(amount, { target: { value: "0" } });
    fireEvent.change(reason, { target: { value: "Thêm tiền lẻ" } });
    fireEvent.click(save);
    expect((await screen.findByRole("alert")).textContent).toBe(t("cash.moves.errors.INVALID_AMOUNT"));
    expect(screen.queryByRole("status")).toBeNull();
    expect(onDone).not.toHaveBeenCalled();
    expect(await moves()).toEqual([]);
  });

  it("shows the move's own failure and stays open for another try", async () => {
    const { onDone, amount, reason, save } = show();
    fireEvent.change(amount, { target: { value: "100000" } });
    fireEvent.change(reason, { target: { value: "   " } });
    fireEvent.click(save);
    expect((await screen.findByRole("alert")).textContent).toBe(t("cash.moves.errors.REASON_REQUIRED"));
    fireEvent.change(reason, { target: { value: "Trả tiền điện" } });
    fireEvent.click(save);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(t("cash.moves.errors.NO_SHIFT")));
    expect(onDone).not.toHaveBeenCalled();
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("records nothing while nobody is signed in", async () => {
    await openShift(dbClient, { memberId: "m1", branchId: testBranch, deviceId: "dev-1" });
    useSessionStore.getState().end("locked");
    const { onDone, amount, reason, save } = show();
    fireEvent.change(amount, { target: { value: "100000" } });
    fireEvent.change(reason, { target: { value: "Trả tiền điện" } });
    fireEvent.click(save);
    expect((await screen.findByRole("alert")).textContent).toBe(t("cash.moves.errors.OTHER"));
    expect(onDone).not.toHaveBeenCalled();
    expect(await moves()).toEqual([]);
  });

  it("closes on Cancel and on Escape", () => {
    const { onClose, amount } = show();
    fireEvent.keyDown(amount, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: t("cash.moves.cancel") }));
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});
