import { describe, expect, it, vi } from "vitest";
import type { Db } from "../data";
import { noEffects, type PullEffects } from "./pullPage";
import { applyServerEffects, type SessionOps, type SyncSession } from "./serverEffects";

const session: SyncSession = {
  memberId: "m1",
  displayName: "Lan",
  roleCode: "CASHIER",
  roleName: "Thu ngân",
  isOwner: false,
  permissions: ["sale.create"],
};

function ops(current: SyncSession | null = session) {
  return { current: () => current, forceEnd: vi.fn(), update: vi.fn(), revokeDevice: vi.fn() } satisfies SessionOps;
}

const dbWith = (rows: Record<string, unknown>[]): Db => ({
  query: async <T>() => rows as T[],
  transaction: async () => [],
});

const effects = (patch: Partial<PullEffects>): PullEffects => ({ ...noEffects(), ...patch });
const member = { display_name: "Lan Anh", status: "ACTIVE", is_owner: 0, role_code: "MANAGER", role_name: "Quản lý" };

describe("carrying a page's effects out on screen", () => {
  it("tells the client the device was revoked, then ends a session whose member must leave", async () => {
    const o = ops();
    await applyServerEffects(dbWith([]), effects({ deviceRevoked: true, endSessionsOf: new Set(["m1"]) }), o);
    expect(o.revokeDevice).toHaveBeenCalledOnce();
    expect(o.forceEnd).toHaveBeenCalledOnce();
    expect(o.update).not.toHaveBeenCalled();
  });

  it.each<[string, Record<string, unknown>[], Partial<SyncSession> | "ended"]>([
    [
      "takes the new role and its permissions",
      [{ ...member, permissions: '["sale.create","sale.cancel", 5]' }],
      { displayName: "Lan Anh", roleCode: "MANAGER", permissions: ["sale.create", "sale.cancel"] },
    ],
    [
      "keeps the old list when the stored one is not a list",
      [{ ...member, permissions: "{}" }],
      { permissions: ["sale.create"] },
    ],
    [
      "has no permissions and keeps the old role names without a role",
      [{ ...member, role_code: null, role_name: null, permissions: null }],
      { roleCode: "CASHIER", permissions: [] },
    ],
    ["ends the session of a member no longer active", [{ ...member, status: "DISABLED", permissions: "[]" }], "ended"],
    ["ends the session of a member no longer there", [], "ended"],
  ])("on changed roles %s", async (_name, rows, expected) => {
    const o = ops();
    await applyServerEffects(dbWith(rows), effects({ rolesChanged: true }), o);
    if (expected === "ended") {
      expect(o.forceEnd).toHaveBeenCalledOnce();
      expect(o.update).not.toHaveBeenCalled();
    } else {
      expect(o.update).toHaveBeenCalledWith(expect.objectContaining(expected));
    }
  });

  it("leaves another member's session alone", async () => {
    const o = ops();
    await applyServerEffects(
      dbWith([member]),
      effects({ refreshSessionsOf: new Set(["m2"]), endSessionsOf: new Set(["m2"]) }),
      o,
    );
    expect(o.forceEnd).not.toHaveBeenCalled();
    expect(o.update).not.toHaveBeenCalled();
  });
});
