// What the log tells support of a server that refused and of an answer the till could not take whole,
// against the real host's log file and a local server.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { queueSale, startPairedTill, tillApi, tillPullLoop, type PairedTill } from "../../fixtures/store-server/till";
import { dbClient } from "../data";
import { pushLoop } from "./push";
import { raiseNextDeviceSeqStatement, syncStateStatement } from "./syncState";

let till: PairedTill;

beforeAll(async () => {
  till = await startPairedTill();
  await dbClient.transaction([
    syncStateStatement("device_id", till.device.id),
    syncStateStatement("branch_id", "b1"),
    raiseNextDeviceSeqStatement(1),
  ]);
}, 30_000);

afterAll(async () => {
  await till?.stop();
});

const linesOf = (text: string) =>
  till
    .logText()
    .split("\n")
    .filter((line) => line.includes(text));

const refusals = [
  [
    "a 503 for maintenance with the server's message",
    { status: 503, errorKey: "server.maintenance", message: "Hệ thống đang bảo trì đến 23:00, vui lòng thử lại sau." },
    '"error":"server.maintenance","status":503,"message":"Hệ thống đang bảo trì đến 23:00, vui lòng thử lại sau."',
  ],
  [
    "a 500 whose body is a proxy's HTML page, cut short",
    {
      status: 500,
      rawBody: `<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body>${"x".repeat(5000)}`,
    },
    '"error":"http.server-error","status":500,"message":"<!DOCTYPE html><html><head><title>502 Bad Gateway</title>',
  ],
] as const;

let saleNo = 100;

const tillPush = () =>
  pushLoop({ db: dbClient, api: tillApi(), isOnline: () => true, random: () => 0, setTimer: () => null });

const loops = [
  {
    name: "pull",
    route: "pull",
    line: "pull failed, will try again",
    failOnce: async () => (await tillPullLoop(tillApi(), { random: () => 0 }).run()).outcome,
  },
  {
    name: "push",
    route: "push",
    line: "push failed, will try again",
    failOnce: async () => {
      await queueSale(++saleNo);
      const push = tillPush();
      const outcome = (await push.run()).outcome;
      // The sale goes once the server answers again, so no later test meets it.
      expect(await push.force()).toMatchObject({ outcome: "done", acknowledged: 1 });
      return outcome;
    },
  },
] as const;

describe.each(loops.map((loop) => [loop.name, loop] as const))(
  "the %s's line",
  (_name, { route, line: failedLine, failOnce }) => {
    it.each(refusals)("for %s names the status and the server's message", async (_what, fault, expected) => {
      const before = linesOf(failedLine).length;
      till.server.faults.next(route, fault);
      expect(await failOnce()).toBe("backoff");
      const line = () =>
        linesOf(failedLine)
          .slice(before)
          .find((l) => l.includes(expected));
      await expect.poll(line, { timeout: 5000 }).toBeDefined();
      // The server's text is bounded: a whole error page does not go into the log.
      expect(line()!.length).toBeLessThan(600);
    });
  },
);

it("shows the id mapping the till could not store", async () => {
  await queueSale(7);
  till.server.pushOutcome = () =>
    ({
      mappings: [{ entity_type: "CUSTOMER", local_id: "c-le", server_id: null }],
    }) as never;
  expect(await tillPush().run()).toMatchObject({ outcome: "done", acknowledged: 1 });
  await till.waitForLog("push: an id mapping the till cannot store was left out");
  expect(linesOf("push: an id mapping the till cannot store was left out").at(-1)).toContain(
    '{\\"entity_type\\":\\"CUSTOMER\\",\\"local_id\\":\\"c-le\\",\\"server_id\\":null}',
  );
});
