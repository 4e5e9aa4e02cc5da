// The store server's realtime socket for the till's tests: the real socket.io
// server on 127.0.0.1 with the namespace /v1/sync and a device check. It is
// driven by JSON lines on standard input and reports on standard output.
//
//   node sio_peer.mjs [--tls DIR] [--ping-interval MS] [--ping-timeout MS]
//
// Input: {"changed": data} emits sync:changed to every joined device,
// {"emit": [name, data]} any other event, {"nested": n} a sync:changed event
// whose data is n arrays inside each other (written raw: the encoder would
// recurse), {"close": true} disconnects them.
// Output: {"port": n} once listening, then {"tcp": true} for every connection
// and {"upgrade": url} for every WebSocket request, {"joining": auth},
// {"joined": id} and {"gone": reason} as devices come and go.
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createTlsServer } from 'node:https';
import { createInterface } from 'node:readline';
import { Server } from 'socket.io';

const option = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};
const tls = option('--tls', null);
const out = (value) => process.stdout.write(JSON.stringify(value) + '\n');

const acceptedToken = 'good-token';

const server = tls
  ? createTlsServer({ key: readFileSync(`${tls}/server.key`), cert: readFileSync(`${tls}/server.pem`) })
  : createServer();
const io = new Server(server, {
  transports: ['websocket'],
  pingInterval: Number(option('--ping-interval', 25000)),
  pingTimeout: Number(option('--ping-timeout', 20000)),
});
const sync = io.of('/v1/sync');
sync.use((socket, next) => {
  out({ joining: socket.handshake.auth });
  if (socket.handshake.auth?.device_token === acceptedToken) next();
  else next(new Error('the device token was refused'));
});
sync.on('connection', (socket) => {
  out({ joined: socket.id });
  socket.on('disconnect', (reason) => out({ gone: reason }));
});

createInterface({ input: process.stdin }).on('line', (line) => {
  const command = JSON.parse(line);
  if ('changed' in command) sync.emit('sync:changed', command.changed);
  if ('emit' in command) sync.emit(...command.emit);
  if ('nested' in command) {
    const data = '['.repeat(command.nested) + ']'.repeat(command.nested);
    for (const socket of sync.sockets.values()) socket.conn.write(`2/v1/sync,["sync:changed",${data}]`);
  }
  if (command.close) sync.disconnectSockets(true);
  out({ done: Object.keys(command)[0] });
});
process.stdin.on('end', () => process.exit(0));

server.on('connection', () => out({ tcp: true }));
server.on('upgrade', (request) => out({ upgrade: request.url }));
server.listen(0, '127.0.0.1', () => out({ port: server.address().port }));
