// The device key, the device token, PINs and pairing codes never reach the log
// file, an error message or a thrown error. The fake server's secrets are short,
// so the log's redaction of long runs could not hide a leak.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { staffStatements } from "../../fixtures/store-server/staff";
import { startUnpairedTill, type FreshTill } from "../../fixtures/store-server/till";
import { dbClient } from "../data";
import { api, ClockSkewSampler, syncStateStatement, TrustedClock } from "../sync";
import { makeStaffClock, staffDeps, type StaffDeps } from "./deps";
import { logPairingFailure, pairDevice } from "./pairing";
import { signInMember } from "./signIn";

let till: FreshTill;
const thrown: string[] = [];

beforeAll(async () => {
  till = await startUnpairedTill();
}, 30_000);

afterAll(async () => {
  await till?.stop();
});

async function attempt(run: () => Promise<unknown>): Promise<void> {
  try {
    await run();
  } catch (failure) {
    thrown.push(failure instanceof Error ? `${failure.name} ${failure.message} ${failure.stack ?? ""}` : String(failure));
    thrown.push(JSON.stringify(failure));
  }
}

describe("secrets in the log", () => {
  it("stay out of it through a pairing, a failed pairing, sign-ins and wrong PINs", async () => {
    const { store } = till.server;
    store.pairingCodes.clear();
    store.pairingCodes.set("750318", "Q07");
    store.members = [
      {
        member_id: "m1",
        display_name: "Lan",
        role: { code: "CASHIER", name: "Thu ngân" },
        avatar_url: null,
        pin: "654321",
        permissions: [],
        is_owner: false,
      },
    ];
    const pairing = { origin: till.server.origin, slug: store.slug, appVersion: "1.0.5" };

    await attempt(async () => {
      try {
        await pairDevice({ ...pairing, code: "313131" });
      } catch (failure) {
        logPairingFailure(failure);
        throw failure;
      }
    });
    await pairDevice({ ...pairing, code: "750318" });
    const device = [...store.devices.values()].at(-1)!;
    expect(device.key.length).toBeLessThan(32);
    expect(device.token.length).toBeLessThan(32);
    const tokens = [device.token];

    await dbClient.transaction([...staffStatements([{ id: "m1", name: "Lan", pin: "654321" }])]);
    let online = true;
    const deps: StaffDeps = {
      ...staffDeps,
      online: () => online,
      clock: makeStaffClock(new TrustedClock(dbClient), new ClockSkewSampler()),
    };
    // The token is refused once, so the refresh runs as well.
    tokens.push(store.rotateToken(device));
    await signInMember("m1", "654321", deps);
    await attempt(() => signInMember("m1", "909090", deps));
    online = false;
    await attempt(() => signInMember("m1", "909090", deps));
    await signInMember("m1", "654321", deps);
    await dbClient.transaction([syncStateStatement("pin_fail.m1", "{}")]);
    await api.post("/devices/heartbeat", {});

    await till.waitForLog("machine paired");
    await till.waitForLog("device token refreshed");
    await till.waitForLog('wrong PIN {"failures":2,"locked":false}');
    await till.waitForLog("pairing failed");
    const logText = till.logText();
    const secrets = [device.key, ...tokens, device.token, "654321", "909090", "750318", "313131"];
    for (const secret of secrets) {
      expect(logText).not.toContain(secret);
      for (const text of thrown) expect(text).not.toContain(secret);
    }
    expect(thrown.length).toBe(6);
  });
});
