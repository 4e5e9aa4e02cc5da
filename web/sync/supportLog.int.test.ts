// What the log tells support of a server that refused and of an answer the till could not take whole,
// against the real host's log file and a local server.
import { afterAll, beforeAll, expect, it } from "vitest";
import { startPairedTill, tillApi, tillPullLoop, type PairedTill } from "../../fixtures/store-server/till";
import { dbClient } from "../data";
import { buildOutboxEvent } from "./outbox";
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

it.each([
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
])("the pull's line for %s names the status and the server's message", async (_what, fault, expected) => {
  const before = linesOf("pull failed, will try again").length;
  till.server.faults.next("pull", fault);
  expect((await tillPullLoop(tillApi(), { random: () => 0 }).run()).outcome).toBe("backoff");
  await till.waitForLog(expected);
  const line = linesOf("pull failed, will try again")
    .slice(before)
    .find((l) => l.includes(expected))!;
  // The server's text is bounded: a whole error page does not go into the log.
  expect(line.length).toBeLessThan(600);
});

it("shows the id mapping the till could not store", async () => {
  const sale = buildOutboxEvent({
    eventType: "SALE_CREATED",
    entityType: "SALES_ORDER",
    entityId: "o-ban-7",
    actorMemberId: "m1",
    branchId: "b1",
    occurredAt: "2026-03-01T08:00:00.000Z",
    payload: { order: { id: "o-ban-7", order_no: "HD-Q01-260301-000007", total: "27000.00" } },
  });
  await dbClient.transaction(sale.statements);
  till.server.pushOutcome = () =>
    ({
      mappings: [{ entity_type: "CUSTOMER", local_id: "c-le", server_id: null }],
    }) as never;
  const push = pushLoop({ db: dbClient, api: tillApi(), isOnline: () => true, random: () => 0, setTimer: () => null });
  expect(await push.run()).toMatchObject({ outcome: "done", acknowledged: 1 });
  await till.waitForLog("push: an id mapping the till cannot store was left out");
  expect(linesOf("push: an id mapping the till cannot store was left out").at(-1)).toContain(
    '{\\"entity_type\\":\\"CUSTOMER\\",\\"local_id\\":\\"c-le\\",\\"server_id\\":null}',
  );
});
