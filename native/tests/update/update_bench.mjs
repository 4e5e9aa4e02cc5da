// Through the real headless host, started from an installation folder:
// a diagnostics export with a 100 MB database, then the install of a 20 MB
// signed package from a local update server until the new process answers.
// Usage: node update_bench.mjs <pos-headless> <scratch folder>
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { copyFileSync, mkdirSync, readFileSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

import { startHost } from '../support/host_lines.mjs';

const [hostPath, scratch] = process.argv.slice(2);
const databaseMiB = 100;
const packageMiB = 20;
const pauseMs = 2500;
const now = () => Number(process.hrtime.bigint()) / 1e6;

// Keys, installation folder and the signed package of a "newer version".
execFileSync('minisign', ['-G', '-W', '-p', join(scratch, 'key.pub'), '-s', join(scratch, 'key.sec')], { stdio: 'ignore' });
const install = join(scratch, 'install');
mkdirSync(join(install, 'app-1.0.5'), { recursive: true });
copyFileSync(hostPath, join(install, 'app-1.0.5', 'pos-headless'));
execFileSync('chmod', ['755', join(install, 'app-1.0.5', 'pos-headless')]);
symlinkSync('app-1.0.5', join(install, 'current'));

const next = join(scratch, 'next');
mkdirSync(join(next, 'share'), { recursive: true });
writeFileSync(
  join(next, 'pos-headless'),
  `#!/bin/bash
while IFS= read -r line; do
  [[ $line =~ \\"id\\":[[:space:]]*([0-9]+) ]] || continue
  printf '{"id":%s,"ok":{"name":"Quillmere POS","version":"1.0.6"}}\\n' "\${BASH_REMATCH[1]}"
done
`,
  { mode: 0o755 },
);
writeFileSync(join(next, 'share', 'payload.bin'), randomBytes(packageMiB << 20));
const packageName = 'pos-1.0.6.tar.gz';
const packagePath = join(scratch, packageName);
execFileSync('tar', ['-czf', packagePath, '-C', next, '.']);
execFileSync('minisign', ['-S', '-s', join(scratch, 'key.sec'), '-m', packagePath, '-t', `version:1.0.6 file:${packageName}`], {
  stdio: 'ignore',
});
const packageBytes = readFileSync(packagePath);
const signature = readFileSync(`${packagePath}.minisig`).toString('base64');

const server = createServer((req, res) => {
  if (req.url === '/pos/latest.json') {
    const url = `http://127.0.0.1:${server.address().port}/pkg/${packageName}`;
    res.setHeader('content-type', 'application/json');
    res.end(JSON.stringify({ version: '1.0.6', notes: 'bench', pub_date: '2026-12-14T09:05:00Z', url, signature }));
  } else if (req.url === `/pkg/${packageName}`) {
    res.setHeader('content-length', packageBytes.length);
    res.end(packageBytes);
  } else {
    res.statusCode = 404;
    res.end();
  }
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));

const channelMessages = [];
const { child, send, ok } = startHost(join(install, 'current', 'pos-headless'), {
  env: {
    ...process.env,
    QPOS_TEST_UPDATE_ENDPOINT: `http://127.0.0.1:${server.address().port}/pos/latest.json`,
    QPOS_TEST_UPDATE_PUBKEY: readFileSync(join(scratch, 'key.pub')).toString('base64'),
  },
  onChannel: (_, message) => channelMessages.push({ at: now(), message }),
});

try {
  const status = await ok('startup_status');
  if (!status.ok) throw new Error(`database not open: ${status.code} ${status.message}`);
  await ok('db_query', { sql: 'CREATE TABLE filler(b BLOB)', params: [] });
  for (let i = 0; i < databaseMiB; i++) await ok('db_query', { sql: 'INSERT INTO filler VALUES (randomblob(1048576))', params: [] });
  const summary = JSON.stringify({ generated_at: new Date().toISOString(), app_version: '1.0.5' }, null, 2);
  let t = now();
  const exported = await ok('diagnostics_export', { summary });
  const exportMs = now() - t;
  const copy = exported.files[exported.files.length - 1];
  const copyMiB = statSync(join(exported.path, copy)).size / 1048576;
  console.log(`diagnostics export, ${copyMiB.toFixed(0)} MiB database: ${exportMs.toFixed(0)} ms (${exported.files.length} files)`);

  t = now();
  const installing = send('update_install', { onProgress: { __channel: 1 } });
  installing.then((reply) => {
    console.error(`update_install answered: ${JSON.stringify(reply)}`);
    process.exit(1);
  });
  let version = null;
  const deadline = t + 120000;
  while (version !== '1.0.6' && now() < deadline) {
    const reply = await Promise.race([send('app_info'), new Promise((r) => setTimeout(() => r(null), 20))]);
    version = reply?.ok?.version ?? version;
    if (version !== '1.0.6') await new Promise((r) => setTimeout(r, 10));
  }
  const total = now() - t;
  if (version !== '1.0.6') throw new Error('the new version never answered');
  const installAt = channelMessages.find((m) => m.message.phase === 'install')?.at ?? t;
  console.log(
    `update install, ${packageMiB} MiB package: ${(total - pauseMs).toFixed(0)} ms to the new process answering, ` +
      `less the ${pauseMs} ms pause (download and verify ${(installAt - t).toFixed(0)} ms)`,
  );
} finally {
  child.kill();
  server.close();
}
process.exit(0);
