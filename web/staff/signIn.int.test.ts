import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { roles, staffStatements, type TestMember } from "../../fixtures/store-server/staff";
import { startPairedTill, type PairedTill } from "../../fixtures/store-server/till";
import { dbClient } from "../data";
import {
  ApiClient,
  ClockSkewSampler,
  httpTransport,
  Reachability,
  readSyncState,
  secrets,
  syncStateStatement,
  TrustedClock,
} from "../sync";
import { makeStaffClock, type StaffDeps } from "./deps";
import { pinVerify } from "./pin";
import { approveAction, listApprovers, listMembers, LoginError, signInMember } from "./signIn";

let till: PairedTill;

beforeAll(async () => {
  till = await startPairedTill();
  await dbClient.transaction([syncStateStatement("branch_id", "b1")]);
}, 30_000);

afterAll(async () => {
  await till?.stop();
});

const hourAgo = () => new Date(Date.now() - 3_600_000).toISOString();

const local: TestMember[] = [
  { id: "m1", name: "Lan", pin: "123456" },
  { id: "m2", name: "Bình", pin: "654321", leaseExpiresAt: hourAgo() },
  { id: "mgr", name: "Quản Lý Hà", role: roles.manager, pin: "111111" },
  { id: "own", name: "Chủ Tâm", role: roles.owner, owner: true, pin: "222222" },
  { id: "off", name: "Đã Nghỉ", status: "DISABLED" },
  { id: "nopin", name: "Chưa PIN", pin: null },
  { id: "b2only", name: "Chi Nhánh Hai", branchIds: '["b2"]' },
  { id: "b1list", name: "An Chi Nhánh Một", branchIds: '["b2","b1"]' },
];

let online: boolean;
let verify: ReturnType<typeof vi.fn<typeof pinVerify>>;
let deps: StaffDeps;

beforeEach(async () => {
  till.server.faults.clear();
  till.server.journal.length = 0;
  till.server.store.pinFailures.clear();
  till.server.store.members = [
    {
      member_id: "m1",
      display_name: "Lan",
      role: { code: "CASHIER", name: "Thu ngân" },
      avatar_url: null,
      pin: "123456",
      permissions: ["sale.create"],
      is_owner: false,
    },
  ];
  await dbClient.transaction([
    { sql: "DELETE FROM tenant_members" },
    { sql: "DELETE FROM sync_state WHERE key LIKE 'pin_fail.%'" },
    ...staffStatements(local),
  ]);
  online = true;
  verify = vi.fn(pinVerify);
  const sampler = new ClockSkewSampler();
  const reachability = new Reachability(true);
  deps = {
    db: dbClient,
    api: new ApiClient({ transport: httpTransport, secrets, reachability, clockSkewSampler: sampler }),
    online: () => online,
    clock: makeStaffClock(new TrustedClock(dbClient), sampler),
    pinVerify: verify,
  };
});

const failureOf = (promise: Promise<unknown>) =>
  promise.then(
    () => null,
    (e: unknown) => e,
  );

async function failureRecord(memberId: string) {
  return JSON.parse((await readSyncState(dbClient, `pin_fail.${memberId}`)) ?? "null") as {
    failures: number;
    lockedUntil: string | null;
  } | null;
}

async function lease(memberId: string): Promise<string | null> {
  const [row] = await dbClient.query<{ at: string | null }>(
    "SELECT offline_lease_expires_at AS at FROM tenant_members WHERE id = ?",
    [memberId],
  );
  return row!.at;
}

describe("signing in online", () => {
  it("asks the server, keeps its lease and clears the failures", async () => {
    await dbClient.transaction([syncStateStatement("pin_fail.m1", '{"failures":3,"lockedUntil":null}')]);
    const session = await signInMember("m1", "123456", deps);
    expect(session).toEqual({
      memberId: "m1",
      displayName: "Lan",
      roleCode: "CASHIER",
      roleName: "Thu ngân",
      permissions: ["sale.create"],
      isOwner: false,
      avatarUrl: null,
      mode: "online",
    });
    expect(JSON.parse(till.server.requests("pin-login")[0]!.body)).toEqual({ member_id: "m1", pin: "123456" });
    expect(Date.parse((await lease("m1"))!)).toBeGreaterThan(Date.now() + 6 * 86_400_000);
    expect(await failureRecord("m1")).toEqual({ failures: 0, lockedUntil: null });
    expect(verify).not.toHaveBeenCalled();
  });

  it("counts the server's wrong PIN, and mirrors its lock so the offline path honours it", async () => {
    const wrong = (await failureOf(signInMember("m1", "000000", deps))) as LoginError;
    expect(wrong).toMatchObject({ code: "WRONG_PIN", extra: { attemptsLeft: 4 } });

    till.server.faults.next("pin-login", { status: 429, errorKey: "device.pin-locked", retryAfter: "120" });
    const locked = (await failureOf(signInMember("m1", "123456", deps))) as LoginError;
    expect(locked).toMatchObject({ code: "LOCKED", message: "LOCKED: locked by the server", extra: { retryAfterSec: 120 } });
    const record = await failureRecord("m1");
    expect(record!.failures).toBe(0);
    expect(Date.parse(record!.lockedUntil!) - Date.now()).toBeGreaterThan(115_000);

    online = false;
    const offline = (await failureOf(signInMember("m1", "123456", deps))) as LoginError;
    expect(offline).toMatchObject({ code: "LOCKED" });
    expect(offline.extra.retryAfterSec).toBeGreaterThan(115);
    expect(verify).not.toHaveBeenCalled();
  });

  it("signs in on this machine when the server cannot be reached and the lease runs", async () => {
    till.server.faults.next("pin-login", { cutAfterBytes: 0 });
    const session = await signInMember("m1", "123456", deps);
    expect(session).toMatchObject({ memberId: "m1", mode: "offline", roleCode: "CASHIER", permissions: ["sale.create", "cash.session"] });
    expect(verify).toHaveBeenCalledOnce();
    await till.waitForLog("sign-in: server not reachable, checking on this machine");
  });

  it("needs the network when the lease has run out", async () => {
    till.server.faults.next("pin-login", { cutAfterBytes: 0 });
    expect(await failureOf(signInMember("m2", "654321", deps))).toMatchObject({
      code: "NEEDS_NETWORK",
      message: "NEEDS_NETWORK: the offline sign-in has expired",
    });
    expect(verify).not.toHaveBeenCalled();
  });

  it("fails with the key of any other refusal, and with a plain error on a reply without a member", async () => {
    till.server.faults.next("pin-login", { status: 403, errorKey: "device.member-disabled" });
    expect(await failureOf(signInMember("m1", "123456", deps))).toMatchObject({
      code: "FAILED",
      message: "FAILED: device.member-disabled",
    });
    till.server.faults.next("pin-login", { rawBody: JSON.stringify({ status: "success", metadata: { member: null } }) });
    const odd = await failureOf(signInMember("m1", "123456", deps));
    expect(odd).not.toBeInstanceOf(LoginError);
    expect(await lease("m1")).not.toBeNull();
  });
});

describe("signing in offline", () => {
  beforeEach(() => {
    online = false;
  });

  it("locks the member for exactly 300 s at the fifth wrong PIN; a right PIN then is refused unchecked", async () => {
    for (const left of [4, 3, 2, 1]) {
      expect(await failureOf(signInMember("m1", "999999", deps))).toMatchObject({
        code: "WRONG_PIN",
        extra: { attemptsLeft: left },
      });
    }
    const before = Date.now();
    expect(await failureOf(signInMember("m1", "999999", deps))).toMatchObject({
      code: "LOCKED",
      message: "LOCKED: too many wrong PINs",
      extra: { retryAfterSec: 300 },
    });
    const record = await failureRecord("m1");
    expect(record!.failures).toBe(0);
    const until = Date.parse(record!.lockedUntil!);
    expect(until - before).toBeGreaterThanOrEqual(300_000);
    expect(until - Date.now()).toBeLessThanOrEqual(300_000);
    verify.mockClear();
    expect(await failureOf(signInMember("m1", "123456", deps))).toMatchObject({ code: "LOCKED" });
    expect(verify).not.toHaveBeenCalled();
    await till.waitForLog('wrong PIN {"failures":5,"locked":true}');
  });

  it("refuses a PIN that is not six digits before anything else", async () => {
    expect(await failureOf(signInMember("m1", "1234", deps))).toMatchObject({ code: "PIN_FORMAT" });
    expect(await failureRecord("m1")).toBeNull();
  });

  it.each([
    ["an empty branch list", "m1", "123456", "signed in"],
    ["a list with this branch", "b1list", "123456", "signed in"],
    ["a list without it", "b2only", "123456", "NOT_AVAILABLE"],
    ["a disabled member", "off", "123456", "NOT_AVAILABLE"],
    ["a member without PIN", "nopin", "123456", "NOT_AVAILABLE"],
    ["an unknown member", "nobody", "123456", "NOT_AVAILABLE"],
  ])("with %s", async (_name, id, pin, expected) => {
    const outcome = await signInMember(id, pin, deps).then(
      () => "signed in",
      (e: LoginError) => e.code,
    );
    expect(outcome).toBe(expected);
  });

  it("turns a broken stored hash into FAILED without counting a wrong PIN", async () => {
    await dbClient.transaction(staffStatements([{ id: "m1", name: "Lan", pin: { hash: "$2b$04$broken" } }]));
    expect(await failureOf(signInMember("m1", "123456", deps))).toMatchObject({
      code: "FAILED",
      message: "FAILED: the stored PIN could not be read",
    });
    expect(await failureRecord("m1")).toBeNull();
  });
});

describe("the people list", () => {
  it("comes from the server when online, and the platform logo is kept", async () => {
    till.server.store.platformLogoUrl = "https://cdn.example/logo.png";
    expect(await listMembers(deps)).toEqual([
      { id: "m1", name: "Lan", roleName: "Thu ngân", avatarUrl: null, needsNetwork: false },
    ]);
    expect(await readSyncState(dbClient, "platform_logo_url")).toBe("https://cdn.example/logo.png");
  });

  it("comes from the till when the server fails: active members with a PIN at this branch, by name", async () => {
    till.server.faults.next("pin-members", { status: 500 });
    const list = await listMembers(deps);
    expect(list.map((m) => [m.name, m.needsNetwork])).toEqual([
      ["An Chi Nhánh Một", false],
      ["Bình", true],
      ["Chủ Tâm", false],
      ["Lan", false],
      ["Quản Lý Hà", false],
    ]);
    await till.waitForLog("pin-members failed; using the local list");
  });
});

describe("manager approval", () => {
  beforeEach(() => {
    online = false;
  });

  it("lists the managers and owners who may approve, never the cashier", async () => {
    expect(await listApprovers("sale.cancel", "m1", deps)).toEqual([
      { id: "own", name: "Chủ Tâm", roleName: "Chủ cửa hàng" },
      { id: "mgr", name: "Quản Lý Hà", roleName: "Quản lý" },
    ]);
    expect(await listApprovers("sale.cancel", "mgr", deps)).toEqual([
      { id: "own", name: "Chủ Tâm", roleName: "Chủ cửa hàng" },
    ]);
    await dbClient.transaction([{ sql: "DELETE FROM tenant_members WHERE id = 'own'" }]);
    expect(await listApprovers("sale.cancel", "mgr", deps)).toEqual([]);
  });

  it("approves by another manager's PIN, and refuses one who lacks the right", async () => {
    expect(await approveAction("mgr", "111111", "sale.cancel", deps)).toEqual({
      id: "mgr",
      name: "Quản Lý Hà",
      roleName: "Quản lý",
    });
    expect(await failureOf(approveAction("m1", "123456", "sale.cancel", deps))).toMatchObject({
      name: "ApprovalError",
      code: "NOT_ALLOWED",
    });
    expect(await failureOf(approveAction("mgr", "000000", "sale.cancel", deps))).toMatchObject({ code: "WRONG_PIN" });
  });
});
