// Median cost of http_request through the real headless host, against a plain
// local request to the same server. Usage: node http_bench.mjs <pos-headless>
import http from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { startHost } from '../support/host_lines.mjs';

const hostPath = process.argv[2];
const rounds = 300;
const warmup = 20;
const body = JSON.stringify({ metadata: { ok: true, items: Array.from({ length: 20 }, (_, i) => ({ id: i })) } });

const server = http.createServer((req, res) => {
  req.resume();
  req.on('end', () => {
    res.writeHead(200, { 'content-type': 'application/json', 'x-request-id': 'bench' });
    res.end(body);
  });
});
let accepted = 0;
server.on('connection', () => (accepted += 1));
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/api/v1/heartbeat`;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};
const now = () => Number(process.hrtime.bigint()) / 1e6;

const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
const direct = () =>
  new Promise((resolve, reject) => {
    http
      .get(url, { agent }, (res) => {
        res.resume();
        res.on('end', resolve);
      })
      .on('error', reject);
  });

const data = mkdtempSync(join(tmpdir(), 'qpos-http-bench-'));
const { send: call, stop } = startHost(hostPath, { env: { ...process.env, XDG_DATA_HOME: data } });

try {
  await call('app_info', {});
  const request = { method: 'GET', url, headers: { accept: 'application/json' } };
  const viaHost = [];
  const elapsed = [];
  for (let i = 0; i < warmup + rounds; i++) {
    const t = now();
    const reply = await call('http_request', { request });
    const took = now() - t;
    if (!reply.ok || reply.ok.status !== 200) throw new Error(`http_request failed: ${JSON.stringify(reply)}`);
    if (i >= warmup) {
      viaHost.push(took);
      elapsed.push(reply.ok.elapsed_ms);
    }
  }
  const hostConnections = accepted;
  const plain = [];
  for (let i = 0; i < warmup + rounds; i++) {
    const t = now();
    await direct();
    if (i >= warmup) plain.push(now() - t);
  }
  const hostMs = median(viaHost);
  const plainMs = median(plain);
  console.log(`http_request round trip through the headless host: median ${hostMs.toFixed(3)} ms (${rounds} calls)`);
  console.log(`same request made directly from Node: median ${plainMs.toFixed(3)} ms`);
  console.log(`connections the server accepted for the host's ${warmup + rounds} calls: ${hostConnections}`);
  console.log(`http_request overhead: median ${(hostMs - plainMs).toFixed(3)} ms; host-reported elapsed_ms median ${median(elapsed)}`);

  // With the device credentials: the host holds the pairing it read; beside it
  // a host that reads the vault for every request.
  const paired = await call('secret_store_pairing', {
    pairing: { origin: new URL(url).origin, deviceId: 'bench-till', deviceKey: 'bench-key', deviceToken: 'bench-token' },
  });
  if (!('ok' in paired)) {
    console.log(`http_request with device credentials: skipped, no pairing could be stored (${JSON.stringify(paired.err)})`);
  } else {
    const authRequest = { ...request, auth: 'device' };
    const timed = async (send) => {
      const times = [];
      for (let i = 0; i < warmup + rounds; i++) {
        const t = now();
        const reply = await send('http_request', { request: authRequest });
        if (!reply.ok || reply.ok.status !== 200) throw new Error(`http_request failed: ${JSON.stringify(reply)}`);
        if (i >= warmup) times.push(now() - t);
      }
      return median(times);
    };
    const ours = await timed(call);
    const plainData = mkdtempSync(join(tmpdir(), 'qpos-http-bench-'));
    const unremembered = startHost(hostPath, {
      env: { ...process.env, XDG_DATA_HOME: plainData, QPOS_TEST_VAULT_UNREMEMBERED: '1' },
    });
    try {
      const everyTime = await timed(unremembered.send);
      console.log(
        `http_request with device credentials: median ${ours.toFixed(3)} ms; ` +
          `plain, the vault read for every request: ${everyTime.toFixed(3)} ms`,
      );
    } finally {
      await unremembered.stop();
      rmSync(plainData, { recursive: true, force: true });
    }
  }
} finally {
  await stop();
  agent.destroy();
  server.close();
  rmSync(data, { recursive: true, force: true });
}
