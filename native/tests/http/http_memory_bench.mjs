// The headless host's memory for large answers: four 15 MB pages of 300 KB records taken through
// http_request, one after another and then two at a time (the pull asks for the next page while it
// applies one), beside the answer's own size. Usage: node http_memory_bench.mjs <pos-headless>
import http from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { startHost } from '../support/host_lines.mjs';

const hostPath = process.argv[2];
const MB = 1024 * 1024;

// A back-office import's page: 50 events, each one product whose description runs to 300 KB of
// Vietnamese text with quotes, so the page's text needs escaping on its way to the page.
const record = (i) => ({
  server_sequence: 9000 + i,
  event_id: `ev-import-${String(i).padStart(4, '0')}`,
  event_type: 'PRODUCT_UPDATED',
  changes: [
    {
      table: 'products',
      key: { id: `p${String(i).padStart(6, '0')}` },
      data: { name: `Nước mắm "Nam Ngư" ${i}`, description: 'Hàng "chính hãng", giao nhanh. '.repeat(8_500) },
      seq: 9000 + i,
    },
  ],
});
const body = JSON.stringify({
  status: 'success',
  message: '',
  metadata: { events: Array.from({ length: 50 }, (_, i) => record(i)), has_more: true, next_cursor: 9050 },
});
const answerMB = Buffer.byteLength(body) / MB;

const server = http.createServer((req, res) => {
  req.resume();
  req.on('end', () => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(req.url === '/small' ? '{"status":"success","metadata":{}}' : body);
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

const data = mkdtempSync(join(tmpdir(), 'qpos-http-memory-'));
const { child, ok, stop } = startHost(hostPath, { env: { ...process.env, XDG_DATA_HOME: data } });
const status = () => readFileSync(`/proc/${child.pid}/status`, 'utf8');
const kb = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status())[1]) / 1024;
const get = async (path) => {
  const reply = await ok('http_request', { request: { method: 'GET', url: origin + path } });
  if (reply.status !== 200 || reply.body.length < 10) throw new Error(`unexpected answer ${reply.status}`);
};

try {
  await ok('app_info', {});
  await get('/small');
  const before = kb('VmRSS');
  for (let i = 0; i < 4; i++) await get('/page');
  const oneByOne = kb('VmHWM');
  for (let i = 0; i < 2; i++) await Promise.all([get('/page'), get('/page')]);
  const twoAtATime = kb('VmHWM');
  const rise = (peak) => `${(peak - before).toFixed(0)} MB over its ${before.toFixed(0)} MB before (${((peak - before) / answerMB).toFixed(1)}× the answer)`;
  console.log(`http_request memory: one answer of ${answerMB.toFixed(1)} MB (300 KB records)`);
  console.log(`  host peak, four answers one after another: ${rise(oneByOne)}`);
  console.log(`  host peak, two answers at a time: ${rise(twoAtATime)}`);
  console.log(`  host after them: ${kb('VmRSS').toFixed(0)} MB`);
} finally {
  await stop();
  server.close();
  rmSync(data, { recursive: true, force: true });
}
