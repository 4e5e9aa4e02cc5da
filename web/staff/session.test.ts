import { afterEach, describe, expect, it } from "vitest";
import { worksAtBranch } from "./members";
import { hasPermission, useSessionStore, type Session } from "./session";
import { statusStore } from "./status";

const session = (fields: Partial<Session> = {}): Session => ({
  memberId: "m1",
  displayName: "Lan",
  roleCode: "CASHIER",
  roleName: "Thu ngân",
  permissions: ["sale.create"],
  isOwner: false,
  avatarUrl: null,
  mode: "online",
  ...fields,
});

afterEach(() => {
  useSessionStore.setState({ session: null, lastMemberId: null, reason: "start", saleInProgress: false, endAfterSale: false });
});

describe("the sign-in store", () => {
  it("signs in, shows the cashier, and keeps the member after the end", () => {
    const store = useSessionStore.getState();
    store.signIn(session());
    expect(statusStore().getState().cashier).toBe("Lan");
    store.end("locked");
    expect(useSessionStore.getState()).toMatchObject({ session: null, lastMemberId: "m1", reason: "locked" });
    expect(statusStore().getState().cashier).toBeNull();
  });

  it("waits for the open sale before a forced end", () => {
    const store = useSessionStore.getState();
    store.signIn(session());
    store.setSaleInProgress(true);
    store.forceEnd();
    expect(useSessionStore.getState()).toMatchObject({ endAfterSale: true, session: { memberId: "m1" } });
    store.setSaleInProgress(false);
    expect(useSessionStore.getState()).toMatchObject({ session: null, reason: "revoked", endAfterSale: false });
  });

  it("ends at once without a sale, and does nothing without a session", () => {
    const store = useSessionStore.getState();
    store.forceEnd();
    expect(useSessionStore.getState().reason).toBe("start");
    store.signIn(session());
    store.forceEnd();
    expect(useSessionStore.getState()).toMatchObject({ session: null, reason: "revoked" });
  });

  it("changes fields of the current session only", () => {
    const store = useSessionStore.getState();
    store.updateSession({ roleName: "x" });
    expect(useSessionStore.getState().session).toBeNull();
    store.signIn(session());
    store.updateSession({ permissions: ["sale.cancel"] });
    expect(useSessionStore.getState().session?.permissions).toEqual(["sale.cancel"]);
  });
});

describe("permissions", () => {
  it.each([
    ["no session", null, false],
    ["a cashier with it", session(), true],
    ["a cashier without it", session({ permissions: [] }), false],
    ["an owner without it", session({ permissions: [], isOwner: true }), true],
  ])("%s", (_name, s, allowed) => {
    expect(hasPermission(s, "sale.create")).toBe(allowed);
  });
});

describe("the branch rule", () => {
  it.each([
    ["an empty list", "[]", "b1", true],
    ["a list with the branch", '["b2","b1"]', "b1", true],
    ["a list without it", '["b2"]', "b1", false],
    ["a value that is not a list", '{"b1":true}', "b1", true],
    ["null", "null", "b1", true],
    ["an unreadable list", "[b1", "b1", false],
    ["a list on an unpaired till", '["b1"]', null, false],
  ])("%s", (_name, list, branch, allowed) => {
    expect(worksAtBranch(list, branch)).toBe(allowed);
  });
});
