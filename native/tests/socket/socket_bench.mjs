// Sync socket figures through the real headless host against the real
// socket.io server on 127.0.0.1: sync_socket_run to `connected`, and a server
// sync:changed to the `changed` message. Usage: node socket_bench.mjs <pos-headless>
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
const { send, stop } = startHost(hostPath, { onChannel: (channel, message) => channels.get(channel)?.(message) });
const nextMessage = (channel) => new Promise((resolve) => channels.set(channel, resolve));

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
console.log(`socket: for scale, secret_status (four entries in one vault read; the run reads three), median: ${fmt(median(statusTimes))}`);
process.exit(0);
