import { act, render } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import { cashierSession as member } from "../../e2e/support/members";
import { useSessionStore } from "../staff";
import { deviceStartup } from "./deviceStartup";
import { MainLayout } from "./MainLayout";

vi.mock("../shell", async (original) => ({
  ...(await original<typeof import("../shell")>()),
  isNativeRuntime: () => true,
}));

afterEach(() => act(() => useSessionStore.getState().end("start")));

describe("the main layout", () => {
  it("starts the devices for each new member, not for a new name", () => {
    const signIn = vi.spyOn(deviceStartup, "onSignIn").mockImplementation(() => undefined);
    vi.spyOn(deviceStartup, "startScanner").mockImplementation(() => () => undefined);
    act(() => useSessionStore.getState().signIn(member("m1", "Lan")));
    render(
      <MemoryRouter>
        <MainLayout />
      </MemoryRouter>,
    );
    expect(signIn).toHaveBeenCalledTimes(1);
    // The server renames the member: the same person, the devices stay as they are.
    act(() => useSessionStore.getState().updateSession({ displayName: "Lan Nguyễn" }));
    expect(signIn).toHaveBeenCalledTimes(1);
    // Another member of the same name signs in straight after.
    act(() => useSessionStore.getState().signIn(member("m2", "Lan Nguyễn")));
    expect(signIn).toHaveBeenCalledTimes(2);
  });
});
