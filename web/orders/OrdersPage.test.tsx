import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { defineHostBridge } from "../../e2e/support/hostBridge";
import { useSessionStore, type Session } from "../staff";
import { setLanguage } from "../strings";
import { OrdersPage } from "./OrdersPage";

const member = (permissions: string[], isOwner = false): Session => ({
  memberId: "m1",
  displayName: "Lan",
  roleCode: "CASHIER",
  roleName: "Thu ngân",
  permissions,
  isOwner,
  avatarUrl: null,
  mode: "online",
});

// Inside the native shell, with a host whose database holds no sales.
beforeEach(() => {
  setLanguage("en");
  defineHostBridge(globalThis, "main", async () => JSON.stringify({ ok: [] }));
});

afterEach(() => {
  cleanup();
  delete (globalThis as { __QUILLMERE_IPC__?: unknown }).__QUILLMERE_IPC__;
  useSessionStore.getState().end("locked");
});

describe("who sees the sales", () => {
  it.each([
    [["sale.view"], false],
    [["sale.create"], false],
    [["sale.cancel"], false],
    [[], true],
  ])("a member with %j (owner %s) sees the list", async (permissions, owner) => {
    useSessionStore.getState().signIn(member(permissions, owner));
    render(<OrdersPage />);
    expect(await screen.findByText("No sales.")).toBeTruthy();
    expect(screen.queryByText("You are not allowed to see sales.")).toBeNull();
  });

  it("tells a member without any sales permission that they may not see them", () => {
    useSessionStore.getState().signIn(member(["sale.refund", "cash.session"]));
    render(<OrdersPage />);
    expect(screen.getByRole("heading", { name: "Sales" })).toBeTruthy();
    expect(screen.getByText("You are not allowed to see sales.")).toBeTruthy();
    expect(screen.queryByRole("list", { name: "Sales list" })).toBeNull();
  });
});
