// Sync socket figures through the real headless host against the real
// socket.io server on 127.0.0.1: sync_socket_run to `connected` (the host holds
// the pairing it has read; beside it a host that reads the vault on every run),
// and a server sync:changed to the `changed` message. Usage: node socket_bench.mjs <pos-headless>
import { createServer } from 'node:http';
import { Server } from 'socket.io';

import { startHost } from '../support/host_lines.mjs';

const hostPath = process.argv[2];
const rounds = 60;
const changesPerRound = 10;
const warmup = 3;

const server = createServer();
const io = new Server(server, { transports: ['websocket'] });
const sync = io.of('/v1/sync');
sync.use((socket, next) => (socket.handshake.auth?.device_token === 'bench-token' ? next() : next(new Error('refused'))));
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

const now = () => Number(process.hrtime.bigint()) / 1e6;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const channels = new Map();
const nextMessage = (channel) => new Promise((resolve) => channels.set(channel, resolve));
const onChannel = (channel, message) => channels.get(channel)?.(message);
const { send, stop } = startHost(hostPath, { onChannel });

// One run to `connected` and its stop; answers the time to `connected`.
async function connectOnce(call, channel) {
  const message = nextMessage(channel);
  const started = now();
  const run = call('sync_socket_run', { onEvent: { __channel: channel } });
  const first = await message;
  const took = now() - started;
  if (first.kind !== 'connected') throw new Error(`run ended early: ${JSON.stringify(await run)}`);
  await call('sync_socket_stop');
  const end = await run;
  if (end.ok?.reason !== 'stopped') throw new Error(`unexpected end: ${JSON.stringify(end)}`);
  return took;
}

const paired = await send('secret_store_pairing', {
  pairing: {
    origin: `http://127.0.0.1:${server.address().port}`,
    deviceId: 'bench-till',
    deviceKey: 'bench-key',
    deviceToken: 'bench-token',
  },
});
if (!('ok' in paired)) throw new Error(`pairing failed: ${JSON.stringify(paired.err)}`);

const toConnected = [];
const toChanged = [];
for (let round = 0; round < rounds + warmup; round++) {
  const channel = round + 1;
  let message = nextMessage(channel);
  const started = now();
  const run = send('sync_socket_run', { onEvent: { __channel: channel } });
  const first = await message;
  if (first.kind !== 'connected') throw new Error(`run ended early: ${JSON.stringify(await run)}`);
  if (round >= warmup) toConnected.push(now() - started);
  for (let i = 0; i < changesPerRound; i++) {
    message = nextMessage(channel);
    const emitted = now();
    sync.emit('sync:changed', { server_sequence: round * 100 + i, device_id: 'other-till' });
    await message;
    if (round >= warmup) toChanged.push(now() - emitted);
  }
  await send('sync_socket_stop');
  const end = await run;
  if (end.ok?.reason !== 'stopped') throw new Error(`unexpected end: ${JSON.stringify(end)}`);
}

// The plain approach beside it: a host that reads the vault on every run.
const plain = startHost(hostPath, { onChannel, env: { ...process.env, QPOS_TEST_VAULT_UNREMEMBERED: '1' } });
const plainRuns = [];
for (let round = 0; round < rounds + warmup; round++) {
  const took = await connectOnce(plain.send, 5000 + round);
  if (round >= warmup) plainRuns.push(took);
}
await plain.stop();

// The vault's share: secret_status reads four entries of the same store at once.
const statusTimes = [];
for (let i = 0; i < 30; i++) {
  const started = now();
  await send('secret_status');
  statusTimes.push(now() - started);
}

await stop();
io.close();
const fmt = (ms) => `${ms.toFixed(2)} ms`;
console.log(`socket: sync_socket_run to connected, median of ${toConnected.length}: ${fmt(median(toConnected))} (goal <= 5 ms)`);
console.log(`socket: sync:changed to changed message, median of ${toChanged.length}: ${fmt(median(toChanged))} (goal <= 5 ms)`);
console.log(
  `socket: plain, the vault read by every run, median of ${plainRuns.length}: ${fmt(median(plainRuns))}`,
);
console.log(`socket: for scale, secret_status (four entries in one vault read; the run reads three), median: ${fmt(median(statusTimes))}`);
process.exit(0);
