// Timings of print_raw and print_status through the headless host (see scripts/bench.d/devices.sh).
import { createServer } from "node:net";

import { startHost } from "../support/host_lines.mjs";

const hostPath = process.argv[2];
const runs = 30;

const listener = createServer((socket) => {
  let got = 0;
  socket.on("data", (chunk) => {
    // Answer a status request like a ready ESC/POS printer; take print data silently.
    if (got === 0 && chunk.length === 9 && chunk[0] === 0x10) socket.write(Buffer.from([0x12, 0x12, 0x12]));
    got += chunk.length;
  });
  socket.on("error", () => {});
});
await new Promise((resolve) => listener.listen(0, "127.0.0.1", resolve));
const port = listener.address().port;

const { send: call, stop } = startHost(hostPath);

async function median(label, cmd, args) {
  const times = [];
  for (let i = 0; i < runs + 3; i++) {
    const t0 = process.hrtime.bigint();
    const reply = await call(cmd, args);
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    if (reply.err !== undefined) throw new Error(`${label}: ${JSON.stringify(reply.err)}`);
    if (i >= 3) times.push(ms);
  }
  times.sort((a, b) => a - b);
  console.log(`${label}: median ${times[times.length >> 1].toFixed(2)} ms over ${runs} calls`);
}

const payload = Buffer.alloc(30 * 1024);
for (let i = 0; i < payload.length; i++) payload[i] = (i * 7) & 0xff;
const dataBase64 = payload.toString("base64");
const tcp = { kind: "tcp", host: "127.0.0.1", port };

await median("print_raw 30 KB to a TCP listener", "print_raw", { target: tcp, dataBase64 });
await median("print_raw 30 KB to a CUPS raw queue", "print_raw", { target: { kind: "spooler", printer: "receipt" }, dataBase64 });
await median("print_status against the TCP listener", "print_status", { target: tcp });

await stop();
listener.close();
