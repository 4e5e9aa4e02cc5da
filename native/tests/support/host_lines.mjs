// The headless host as the benchmarks drive it: one JSON line per call,
// replies matched by id, channel messages handed to `onChannel`.
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';

export function startHost(path, { env, onChannel } = {}) {
  const child = spawn(path, [], { stdio: ['pipe', 'pipe', 'inherit'], ...(env ? { env } : {}) });
  const waiting = new Map();
  createInterface({ input: child.stdout }).on('line', (line) => {
    const msg = JSON.parse(line);
    if ('channel' in msg) return onChannel?.(msg.channel, msg.message);
    const done = waiting.get(msg.id);
    if (done) {
      waiting.delete(msg.id);
      done(msg);
    }
  });
  let nextId = 1;
  const send = (cmd, args = {}) => {
    const id = nextId++;
    const reply = new Promise((resolve) => waiting.set(id, resolve));
    child.stdin.write(JSON.stringify({ id, window: 'main', cmd, args }) + '\n');
    return reply;
  };
  const ok = async (cmd, args) => {
    const reply = await send(cmd, args);
    if (!('ok' in reply)) throw new Error(`${cmd} failed: ${JSON.stringify(reply.err)}`);
    return reply.ok;
  };
  // Ends the host the way the page's process would: its input closes.
  const stop = () => {
    child.stdin.end();
    return new Promise((resolve) => child.on('exit', resolve));
  };
  return { child, send, ok, stop };
}
