// Pushes and pulls thousands of events between the real headless host and the fake store
// server through a proxy that breaks requests on a seeded schedule, while the server's token
// expires, the server is restored from an older backup and the till is killed mid-push.
// At the end the server must hold every event once, in device order, and the till must have
// every event acknowledged and every pulled ledger entry and stock figure applied once.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { startPrivateKeyring } from "../../fixtures/store-server/keyring";
import { StoreServer } from "../../fixtures/store-server/server";
import { fillStore } from "../../fixtures/store-server/storeData";
import type { Device } from "../../fixtures/store-server/store";
import { dbClient, migrations, runMigrations, serverSchemaVersion, type Statement } from "../../web/data";
import {
  ApiClient,
  ClockSkewSampler,
  Reachability,
  buildOutboxEvent,
  detectRestore,
  httpTransport,
  pullLoop,
  pushLoop,
  raiseNextDeviceSeqStatement,
  readSyncState,
  rebootstrap,
  reloadCatalog,
  restoreInfoOf,
  restoreWatch,
  runFirstDownload,
  secrets,
  sendHeartbeat,
  syncCatalog,
  syncStateStatement,
  type PullLoop,
  type PushLoop,
  type RequestOptions,
} from "../../web/sync";
import { FaultProxy, faultKinds, type FaultKind } from "./faultProxy";
import { Till } from "./killRun";
import { seededRandom } from "./random";

export interface SyncFaultOptions {
  events: number;
  seed?: number;
  /** Share of requests the proxy breaks (default 0.15). */
  faultRate?: number;
  kills?: number;
  restores?: number;
  tokenExpiries?: number;
  /** Back-office events the server adds to the feed along the way. */
  peerEvents?: number;
}

export interface SyncFaultReport {
  seed: number;
  events: number;
  seconds: number;
  pushRequests: number;
  pullRequests: number;
  proxyRequests: number;
  faults: Record<FaultKind, number>;
  kills: number;
  restores: number;
  tokenExpiries: number;
  tokenRefreshes: number;
  /** Pushes the server answered with a hold on part of the batch. */
  stops: number;
  peerEvents: number;
  serverEvents: number;
  acknowledged: number;
  problems: string[];
}

/** Requests the loops make with this time-out, so a held reply costs a second, not twenty. */
const requestTimeoutMs = 1000;
/** QPOS_SYNC_TRACE=1 prints what each step did, to follow a replayed seed. */
const tracing = process.env.QPOS_SYNC_TRACE === "1";
const note = (line: string) => {
  if (tracing) console.log(line);
};
const peerCustomer = "c000001";
const peerProduct = "sp000001";
const peerDevice = "dev-peer";

/** What the back office has put into the feed, so the till's figures can be checked. */
class Peer {
  readonly entries = new Map<string, number>();
  lastQuantity = 0;
  count = 0;

  constructor(
    readonly server: StoreServer,
    readonly rand: () => number,
  ) {}

  add(): void {
    const n = this.count++;
    const amount = 1000 * (1 + Math.floor(this.rand() * 9));
    const quantity = 1 + Math.floor(this.rand() * 500);
    this.entries.set(`debt-${n}`, amount);
    this.lastQuantity = quantity;
    this.#publish(`peer-${n}`, `debt-${n}`, amount, quantity);
    this.#settleTables();
  }

  #publish(eventId: string, entryId: string, amount: number, quantity: number): void {
    const store = this.server.store;
    const seq = store.headSequence + 1;
    store.addFeedEvent({
      event_id: eventId,
      event_type: "CUSTOMER_DEBT_PAID",
      status: "APPLIED",
      device_id: peerDevice,
      payload: { entry: entryId },
      changes: [
        {
          table: "customer_debt_ledger",
          key: { id: entryId },
          data: {
            customer_id: peerCustomer,
            amount: `${amount}.00`,
            entry_type: "SALE",
            occurred_at: new Date().toISOString(),
          },
          seq,
        },
        {
          table: "stock_balances",
          key: { branch_id: store.branch.id, store_product_id: peerProduct },
          data: { quantity: String(quantity), avg_cost: 800 },
          seq,
        },
      ],
    });
  }

  /** The first download's rows follow the feed, as a real server's tables would. */
  #settleTables(): void {
    const tables = this.server.store.tables;
    const debt = [...this.entries.values()].reduce((a, b) => a + b, 0);
    const customer = tables.customers!.find((c) => c.id === peerCustomer)!;
    customer.debt_balance = `${debt}.00`;
    const stock = tables.stock_balances!.find((s) => s.store_product_id === peerProduct)!;
    stock.quantity = String(this.lastQuantity);
  }

  /** After a restore the other till sends again what the server lost, in its order. */
  resendLost(
    lostFeed: {
      event_id: string;
      changes: { table: string; key: Record<string, unknown>; data?: Record<string, unknown> }[];
    }[],
  ): void {
    for (const event of lostFeed) {
      const entry = event.changes.find((c) => c.table === "customer_debt_ledger")!;
      const stock = event.changes.find((c) => c.table === "stock_balances")!;
      this.#publish(
        event.event_id,
        String(entry.key.id),
        this.entries.get(String(entry.key.id))!,
        Number(stock.data!.quantity),
      );
    }
  }

  get debt(): number {
    return [...this.entries.values()].reduce((a, b) => a + b, 0);
  }
}

interface Loops {
  api: ApiClient;
  push: PushLoop;
  pull: PullLoop;
  /** One heartbeat, which also notices a restore; its failures are the heartbeat's own. */
  beat(): Promise<void>;
}

export async function syncFaultRun(options: SyncFaultOptions): Promise<SyncFaultReport> {
  const seed = options.seed ?? Date.now() % 2 ** 31;
  const rand = seededRandom(seed);
  const started = performance.now();
  const report: SyncFaultReport = {
    seed,
    events: options.events,
    seconds: 0,
    pushRequests: 0,
    pullRequests: 0,
    proxyRequests: 0,
    faults: Object.fromEntries(faultKinds.map((k) => [k, 0])) as Record<FaultKind, number>,
    kills: 0,
    restores: 0,
    tokenExpiries: 0,
    tokenRefreshes: 0,
    stops: 0,
    peerEvents: 0,
    serverEvents: 0,
    acknowledged: 0,
    problems: [],
  };
  const problem = (text: string) => report.problems.push(`seed ${seed}: ${text}`);
  const keyring = await startPrivateKeyring();
  const server = await StoreServer.start({ lifetimeMs: 3_600_000 });
  fillStore(server.store, { catalog: 3, storeProducts: 3, customers: 2 });
  const proxy = await FaultProxy.start({
    target: server.origin,
    random: rand,
    holdable: /^\/api\/v1\/(sync\/push|sync\/pull|devices\/heartbeat)/,
  });
  const dataHome = mkdtempSync(join(tmpdir(), "qpos-syncfaults-"));
  const till = new Till(dataHome, keyring.env);
  const peer = new Peer(server, rand);
  // The loops' clock: a wait they ask for passes at once, so back-off costs no real time.
  const clock = { now: Date.now() };
  const now = () => Math.max(clock.now, Date.now());
  let device: Device;

  const newLoops = (): Loops => {
    const api = new ApiClient({
      transport: httpTransport,
      secrets,
      reachability: new Reachability(true),
      clockSkewSampler: new ClockSkewSampler(),
      now,
    });
    const timed = (o: RequestOptions = {}): RequestOptions => ({ ...o, timeoutMs: requestTimeoutMs });
    const push = pushLoop({
      db: dbClient,
      api: {
        get deviceState() {
          return api.deviceState;
        },
        post: (path, body) => api.post(path, body, timed()),
      },
      isOnline: () => true,
      now,
      random: rand,
      setTimer: () => null,
      clearTimer: () => undefined,
    });
    const pull = pullLoop({
      db: dbClient,
      api: {
        get deviceState() {
          return api.deviceState;
        },
        get: (path, o) => api.get(path, timed(o)),
      },
      isOnline: () => true,
      rebootstrap: () => rebootstrap(dbClient, api, now),
      reloadCatalog: () => reloadCatalog(dbClient, api),
      syncCatalog: () => syncCatalog(dbClient, api),
      ownDeviceId: () => readSyncState(dbClient, "device_id"),
      restore: restoreWatch(dbClient),
      now,
      random: rand,
      setTimer: () => null,
      clearTimer: () => undefined,
    });
    const beat = async () => {
      await sendHeartbeat({
        db: dbClient,
        api: { post: (path, body) => api.post(path, body, timed()) },
        appVersion: "1.0.5",
        schemaVersion: serverSchemaVersion,
        protocolVersion: 1,
        skewMs: () => null,
        now,
        async onServerEpoch(server_epoch, restore_watermark) {
          const info = restoreInfoOf({ server_epoch, restore_watermark });
          if (info) await detectRestore(dbClient, info);
        },
      }).catch(() => undefined);
    };
    return { api, push, pull, beat };
  };

  try {
    await runMigrations(dbClient, migrations);
    device = server.store.addDevice("Q01");
    await secrets.storePairing({
      origin: proxy.origin,
      deviceId: device.id,
      deviceKey: device.key,
      deviceToken: device.token,
    });
    await dbClient.transaction([
      syncStateStatement("branch_id", server.store.branch.id),
      syncStateStatement("device_code", device.code),
      syncStateStatement("device_id", device.id),
      raiseNextDeviceSeqStatement(1),
    ]);
    let loops = newLoops();
    await runFirstDownload(dbClient, loops.api);
    proxy.rate = options.faultRate ?? 0.15;
    note(`set up in ${(performance.now() - started).toFixed(0)} ms`);

    const kills = options.kills ?? 0;
    const restores = options.restores ?? 0;
    const expiries = options.tokenExpiries ?? 0;
    const peers = options.peerEvents ?? Math.ceil(options.events / 20);
    let written = 0;
    let step = 0;

    const writeSome = async () => {
      const count = Math.min(options.events - written, 1 + Math.floor(rand() * 16));
      const statements: Statement[] = [];
      for (let i = 0; i < count; i++) {
        const n = written + i;
        statements.push(
          ...buildOutboxEvent({
            eventType: "CUSTOMER_CREATED",
            entityType: "CUSTOMER",
            entityId: `local-${n}`,
            actorMemberId: "m1",
            branchId: server.store.branch.id,
            occurredAt: new Date(Date.UTC(2026, 11, 15, 1, 0, 0, n)).toISOString(),
            payload: { customer: { id: `local-${n}`, name: `Khách ${n}` } },
          }).statements,
        );
      }
      await dbClient.transaction(statements);
      written += count;
    };

    interface Kill {
      fired: boolean;
      dead: Promise<void>;
    }
    /** Kills the host a moment after it starts a push. */
    const armKill = (): Kill => {
      const kill: Kill = { fired: false, dead: Promise.resolve() };
      till.watch((cmd, args) => {
        const url = (args as { request?: { url?: string } } | null)?.request?.url ?? "";
        if (kill.fired || cmd !== "http_request" || !url.includes("/sync/push")) return;
        kill.fired = true;
        kill.dead = new Promise<void>((resolve) => setTimeout(resolve, rand() * 40)).then(() => till.kill());
      });
      return kill;
    };

    const restoreServer = () => {
      const store = server.store;
      const head = store.headSequence;
      const mark = Math.max(0, head - Math.floor(rand() * Math.min(head, 400)));
      const lostPeers = store.feed.filter((e) => e.device_id === peerDevice && e.server_sequence > mark);
      note(`restore at step ${step}: head ${head}, mark ${mark}`);
      store.restore(mark);
      peer.resendLost(lostPeers);
      report.restores += 1;
    };

    // The special faults come at steps drawn from the seed, spread over the run.
    const steps = Math.ceil(options.events / 8.5);
    const specialAt = new Map<number, "kill" | "restore" | "expiry">();
    for (const [kind, count] of [
      ["kill", kills],
      ["restore", restores],
      ["expiry", expiries],
    ] as const) {
      for (let i = 0; i < count; i++) {
        let at = 2 + Math.floor(rand() * steps);
        while (specialAt.has(at)) at += 1;
        specialAt.set(at, kind);
      }
    }
    let kill: Kill | null = null;

    while (written < options.events || step < 5) {
      step += 1;
      if (report.peerEvents < peers && rand() < 0.5) {
        peer.add();
        report.peerEvents += 1;
      }
      let special = specialAt.get(step);
      // A watermark cannot tell a till that missed one restore what a second one lost as well.
      if (special === "restore" && (await readSyncState(dbClient, "server_epoch")) !== server.store.serverEpoch) {
        specialAt.set(step + 1, "restore");
        special = undefined;
      }
      if (special === "kill" && kill) {
        specialAt.set(step + 1, "kill");
        special = undefined;
      }
      if (special === "kill") kill = armKill();
      if (special === "restore") restoreServer();
      if (special === "expiry") {
        server.store.rotateToken(device);
        report.tokenExpiries += 1;
      }
      if (rand() < 0.03 && written > 0) {
        // The server holds the queue back from an event of the batch on.
        const from = Math.max(1, written - Math.floor(rand() * 80));
        server.faults.next("push", { stopped: { deviceSeq: from, retryAfterMs: 60_000 } });
        report.stops += 1;
      }
      try {
        const t0 = performance.now();
        if (written < options.events) await writeSome();
        const pushed = await loops.push.run();
        const pulled = rand() < 0.4 ? (await loops.pull.run()).outcome : "-";
        if (rand() < 0.1) await loops.beat();
        note(`step ${step}: push ${pushed.outcome}, pull ${pulled}, ${(performance.now() - t0).toFixed(0)} ms`);
      } catch (error) {
        if (!kill?.fired) throw error;
      }
      if (kill?.fired) {
        await kill.dead;
        kill = null;
        report.kills += 1;
        till.restart();
        await runMigrations(dbClient, migrations);
        // A write the kill cut short either committed whole or not at all.
        written = Number((await dbClient.query<{ n: number }>("SELECT COUNT(*) AS n FROM sync_outbox"))[0]!.n);
        loops = newLoops();
        note(`killed mid-push at step ${step}`);
      }
      if (tracing && !kill) await noteLostAcks(server, step);
      clock.now = now() + 5000 + Math.floor(rand() * 60_000);
    }
    till.watch(() => undefined);
    note(`${step} steps done at ${(performance.now() - started).toFixed(0)} ms`);

    // The faults stop; the queue must drain and the feed be read to its end.
    proxy.rate = 0;
    for (let round = 0; round < 50; round++) {
      clock.now = now() + 400_000;
      await loops.beat();
      const pushed = await loops.push.run();
      const pulled = await loops.pull.run();
      note(`drain ${round}: push ${pushed.outcome} (${pushed.sent} sent), pull ${pulled.outcome}`);
      const [left] = await dbClient.query<{ n: number }>(
        "SELECT COUNT(*) AS n FROM sync_outbox WHERE status != 'ACKNOWLEDGED'",
      );
      const cursor = Number((await readSyncState(dbClient, "tenant_cursor")) ?? 0);
      const recovering = (await readSyncState(dbClient, "restore_recovery_upto")) !== null;
      if (Number(left!.n) === 0 && cursor >= server.store.headSequence && !recovering) break;
    }

    note(`drained at ${(performance.now() - started).toFixed(0)} ms`);
    await check(report, problem, server, device, peer);
    report.pushRequests = server.requests("push").length;
    report.pullRequests = server.requests("pull").length;
    report.tokenRefreshes = server.requests("token").length;
    report.proxyRequests = proxy.requests;
    report.faults = { ...proxy.met };
    report.seconds = (performance.now() - started) / 1000;
    return report;
  } finally {
    await till.stop().catch(() => undefined);
    await proxy.close();
    await server.close();
    await keyring.stop();
    rmSync(dataHome, { recursive: true, force: true });
  }
}

async function check(
  report: SyncFaultReport,
  problem: (text: string) => void,
  server: StoreServer,
  device: Device,
  peer: Peer,
): Promise<void> {
  const store = server.store;
  const own = [...store.pushed.values()].filter((p) => p.result.server_sequence !== null);
  report.serverEvents = own.length;
  const seqs = own.map((p) => p.event.device_seq).sort((a, b) => a - b);
  if (own.length !== report.events) problem(`the server holds ${own.length} events, not ${report.events}`);
  const firstWrong = seqs.findIndex((s, i) => s !== i + 1);
  if (firstWrong >= 0) problem(`the server's device sequences break at ${firstWrong + 1}: ${seqs[firstWrong]}`);
  // The feed is what the server keeps in order: this till's events must follow their device order.
  const feedOrder = store.feed
    .filter((e) => e.device_id === device.id)
    .map((e) => store.pushed.get(e.event_id)?.event.device_seq);
  const outOfOrder = feedOrder.findIndex((s, i) => i > 0 && !((s ?? 0) > (feedOrder[i - 1] ?? 0)));
  if (outOfOrder >= 0)
    problem(`the server took device_seq ${feedOrder[outOfOrder]} after ${feedOrder[outOfOrder - 1]}`);
  if (new Set(store.feed.map((e) => e.event_id)).size !== store.feed.length) problem("an event is twice in the feed");

  const rows = await dbClient.query<{
    event_id: string;
    device_seq: number;
    status: string;
    server_sequence: number | null;
  }>("SELECT event_id, device_seq, status, server_sequence FROM sync_outbox ORDER BY device_seq");
  report.acknowledged = rows.filter((r) => r.status === "ACKNOWLEDGED").length;
  const byStatus = new Map<string, number>();
  for (const r of rows) byStatus.set(r.status, (byStatus.get(r.status) ?? 0) + 1);
  if (rows.length !== report.events || report.acknowledged !== report.events) {
    const errors = await dbClient.query("SELECT DISTINCT last_error FROM sync_outbox WHERE status != 'ACKNOWLEDGED'");
    problem(
      `the outbox holds ${JSON.stringify(Object.fromEntries(byStatus))}, ` +
        `the rest with ${errors.map((e) => String(e.last_error)).join(", ")}`,
    );
  }
  let wrongSequence = 0;
  const missing: number[] = [];
  for (const r of rows) {
    const held = store.pushed.get(r.event_id);
    if (!held) missing.push(r.device_seq);
    else if (held.result.server_sequence !== r.server_sequence) wrongSequence += 1;
  }
  if (missing.length > 0)
    problem(`${missing.length} events are not on the server, from ${missing.slice(0, 5).join(", ")}`);
  if (wrongSequence > 0) problem(`${wrongSequence} outbox rows keep a server sequence the server no longer gives them`);

  const [customer] = await dbClient.query<{ debt_balance: number }>("SELECT debt_balance FROM customers WHERE id = ?", [
    peerCustomer,
  ]);
  if (Number(customer?.debt_balance) !== peer.debt) {
    problem(`the pulled debt is ${customer?.debt_balance}, the back office's ${peer.debt}`);
  }
  const [stock] = await dbClient.query<{ quantity_milli: number }>(
    "SELECT quantity_milli FROM stock_balances WHERE store_product_id = ?",
    [peerProduct],
  );
  if (Number(stock?.quantity_milli) !== peer.lastQuantity * 1000) {
    problem(`the pulled stock is ${stock?.quantity_milli} thousandths, the back office's ${peer.lastQuantity * 1000}`);
  }
  const entries = await dbClient.query<{ id: string }>("SELECT id FROM customer_debt_ledger WHERE customer_id = ?", [
    peerCustomer,
  ]);
  const stray = entries.filter((e) => !peer.entries.has(e.id));
  if (stray.length > 0) problem(`ledger entries the back office never made: ${stray.length}`);
  const cursor = Number((await readSyncState(dbClient, "tenant_cursor")) ?? 0);
  if (cursor !== store.headSequence)
    problem(`the pull stopped at ${cursor}, the server's head is ${store.headSequence}`);
}

/** Acknowledged events that a server of the same epoch no longer holds: a restore gone unnoticed. */
async function noteLostAcks(server: StoreServer, step: number): Promise<void> {
  const acked = await dbClient.query<{ event_id: string; device_seq: number }>(
    "SELECT event_id, device_seq FROM sync_outbox WHERE status = 'ACKNOWLEDGED'",
  );
  const lost = acked.filter((r) => !server.store.pushed.has(r.event_id));
  if (lost.length > 0 && (await readSyncState(dbClient, "server_epoch")) === server.store.serverEpoch) {
    note(`step ${step}: ${lost.length} acknowledged events the server lacks, from ${lost[0]!.device_seq}`);
  }
}
