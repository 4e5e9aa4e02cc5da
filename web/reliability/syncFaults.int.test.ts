// Events pushed and pulled through a proxy that breaks requests, with token expiries, server
// restores and kills of the real host mid-push: every event reaches the server once, in order.
import { expect, it } from "vitest";
import { syncFaultRun } from "../../e2e/reliability/syncFaultRun";

const print = (line: string) => process.stdout.write(`${line}\n`);
const events = Number(process.env.QPOS_SYNC_EVENTS ?? 1000);

it(`${events} events through refused connections, 5xx, time-outs, cut replies, 429, token expiry, restores and kills arrive once each, in order`, async () => {
  const report = await syncFaultRun({
    events,
    seed: process.env.QPOS_SYNC_SEED ? Number(process.env.QPOS_SYNC_SEED) : undefined,
    kills: Number(process.env.QPOS_SYNC_KILLS ?? 3),
    restores: Number(process.env.QPOS_SYNC_RESTORES ?? 2),
    tokenExpiries: Number(process.env.QPOS_SYNC_EXPIRIES ?? 4),
  });
  print(`seed ${report.seed} (replay with QPOS_SYNC_SEED=${report.seed})`);
  print(
    `${report.events} events in ${report.seconds.toFixed(1)} s, ${(report.events / report.seconds).toFixed(0)} events/s; ` +
      `server holds ${report.serverEvents}, till acknowledged ${report.acknowledged}`,
  );
  print(
    `requests: ${report.proxyRequests} through the proxy, ${report.pushRequests} pushes and ${report.pullRequests} pulls reached the server`,
  );
  print(`faults met: ${JSON.stringify(report.faults)}`);
  print(
    `kills mid-push ${report.kills}, restores ${report.restores}, token expiries ${report.tokenExpiries} ` +
      `(${report.tokenRefreshes} refreshes), server holds ${report.stops}, back-office events ${report.peerEvents}`,
  );
  expect(report.problems).toEqual([]);
}, 600_000);
