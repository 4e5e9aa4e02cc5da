// Drives the real headless host (build/pos-headless) over its JSON-lines
// protocol, and stands its contract up behind the page's bridge object in
// Node and in a browser.
import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import type { HostBridge, HostMessage } from "../../web/shell/bridge";
import { defineHostBridge } from "./hostBridge";

export const repoRoot = fileURLToPath(new URL("../..", import.meta.url));

export type ReplyLine = { id: number; ok: unknown } | { id: number; err: unknown };
export type ChannelLine = { channel: number; message: unknown };
export type EventLine = { event: string; window: string; payload: unknown };
export type WindowOpLine = {
  window_op: string;
  window: string;
  title?: string;
  width?: number;
  height?: number;
  monitor?: string;
};
/** Everything the host writes besides replies, in the order it happens. */
export type HostLine = ChannelLine | EventLine | WindowOpLine;

export interface HeadlessOptions {
  /** Defaults to $POS_HEADLESS, else build/pos-headless. */
  executable?: string;
  env?: Record<string, string>;
  /** Reuses this data folder (left in place by `stop`), so a later host opens the same database. */
  dataHome?: string;
}

interface Waiter {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

export class HeadlessHost {
  /** The private XDG_DATA_HOME of this host; removed by `stop`. */
  readonly dataHome: string;
  /** Every non-reply line so far. */
  readonly lines: HostLine[] = [];
  readonly #child: ChildProcessWithoutNullStreams;
  readonly #waiting = new Map<number, Waiter>();
  readonly #listeners = new Set<(line: HostLine) => void>();
  readonly #exit: Promise<number | null>;
  readonly #ownsDataHome: boolean;
  #stderr = "";
  #nextId = 1;
  #ended = false;

  private constructor(options: HeadlessOptions) {
    this.#ownsDataHome = !options.dataHome;
    this.dataHome = options.dataHome ?? mkdtempSync(join(tmpdir(), "qpos-headless-"));
    const executable = options.executable ?? process.env.POS_HEADLESS ?? join(repoRoot, "build", "pos-headless");
    this.#child = spawn(executable, [], {
      env: { ...process.env, ...options.env, XDG_DATA_HOME: this.dataHome },
      stdio: ["pipe", "pipe", "pipe"],
    });
    // A write racing a kill fails with EPIPE; the exit refuses that call.
    this.#child.stdin.on("error", (error) => (this.#stderr += String(error)));
    this.#child.stderr.setEncoding("utf8");
    this.#child.stderr.on("data", (text: string) => (this.#stderr += text));
    createInterface({ input: this.#child.stdout }).on("line", (text) => this.#take(text));
    this.#exit = new Promise((resolve) => {
      this.#child.on("error", (error) => {
        this.#stderr += String(error);
        resolve(null);
      });
      this.#child.on("exit", (code) => resolve(code));
    });
    void this.#exit.then((code) => {
      this.#ended = true;
      const gone = new Error(`pos-headless ended (exit ${code}) before replying: ${this.#stderr}`);
      for (const waiter of this.#waiting.values()) waiter.reject(gone);
      this.#waiting.clear();
    });
  }

  static start(options: HeadlessOptions = {}): HeadlessHost {
    return new HeadlessHost(options);
  }

  /** Sends one call as `window`; resolves with `ok`, rejects with `err` exactly as the host wrote it. */
  call(cmd: string, args: unknown = {}, window = "main"): Promise<unknown> {
    const id = this.#nextId++;
    // A page still running after the test has stopped the host gets a refusal, not a stream error.
    if (this.#child.stdin.writableEnded || this.#ended) return Promise.reject(new Error("pos-headless was stopped"));
    return new Promise((resolve, reject) => {
      this.#waiting.set(id, { resolve, reject });
      this.#child.stdin.write(`${JSON.stringify({ id, window, cmd, args })}\n`);
    });
  }

  /** Calls `listener` with each later non-reply line; returns the function that stops it. */
  onLine(listener: (line: HostLine) => void): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  windowOps(): WindowOpLine[] {
    return this.lines.filter((line): line is WindowOpLine => "window_op" in line);
  }

  /** The first line so far or later that matches. */
  waitForLine(match: (line: HostLine) => boolean, timeoutMs = 10_000): Promise<HostLine> {
    const seen = this.lines.find(match);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        stop();
        reject(new Error(`no matching host line within ${timeoutMs} ms`));
      }, timeoutMs);
      const stop = this.onLine((line) => {
        if (!match(line)) return;
        clearTimeout(timer);
        stop();
        resolve(line);
      });
    });
  }

  get stderr(): string {
    return this.#stderr;
  }

  /** Ends input, waits for the host to exit and removes its data folder. Resolves with the exit code. */
  async stop(): Promise<number | null> {
    this.#child.stdin.end();
    const code = await this.#exit;
    if (this.#ownsDataHome) rmSync(this.dataHome, { recursive: true, force: true });
    return code;
  }

  get pid(): number | undefined {
    return this.#child.pid;
  }

  /** Sends SIGKILL and waits for the exit; calls still waiting are refused. Keeps the data folder. */
  async kill(): Promise<void> {
    this.#child.kill("SIGKILL");
    await this.#exit;
  }

  #take(text: string): void {
    if (!text.trim()) return;
    const line = JSON.parse(text) as ReplyLine | HostLine;
    if ("id" in line) {
      const waiter = this.#waiting.get(line.id);
      this.#waiting.delete(line.id);
      if ("err" in line) waiter?.reject(line.err);
      else waiter?.resolve(line.ok);
      return;
    }
    this.lines.push(line);
    for (const listener of [...this.#listeners]) listener(line);
  }
}

/** What the page's bridge object receives for a host line, if anything, in the window `label`. */
export function pageMessage(line: HostLine, label: string): HostMessage | null {
  if ("channel" in line) return { channel: line.channel, message: line.message };
  if ("event" in line && line.window === label) return { event: line.event, payload: line.payload };
  return null;
}

/**
 * The carrier's half of `post`: takes the page's JSON text {cmd, args} and
 * answers with the JSON text {"ok": …} or {"err": …}, as the native shell does.
 * `settled` runs before the answer, so earlier channel lines reach the page first.
 */
export function hostCarrier(host: HeadlessHost, label: string, settled: () => Promise<void> = async () => undefined) {
  return async (text: string): Promise<string> => {
    const { cmd, args } = JSON.parse(text) as { cmd: string; args: unknown };
    let reply: { ok: unknown } | { err: unknown };
    try {
      reply = { ok: await host.call(cmd, args, label) };
    } catch (err) {
      // The host's own refusals come as they are; the carrier's (a stopped host) as their text,
      // as the shell gives its bridge failures: an Error turned into JSON would be an empty object.
      reply = { err: err instanceof Error ? err.message : err };
    }
    await settled();
    return JSON.stringify(reply);
  };
}

/**
 * Puts a bridge object on globalThis that forwards to `host` as the window
 * `label`, so web/shell/bridge.ts runs against the real host in Node.
 * Returns the function that removes it.
 */
export function installNodeBridge(host: HeadlessHost, label = "main"): () => void {
  defineHostBridge(globalThis, label, hostCarrier(host, label));
  const bridge = (globalThis as { __QUILLMERE_IPC__?: HostBridge }).__QUILLMERE_IPC__;
  const stop = host.onLine((line) => {
    const msg = pageMessage(line, label);
    if (msg) bridge?.deliver(msg);
  });
  return () => {
    stop();
    delete (globalThis as { __QUILLMERE_IPC__?: unknown }).__QUILLMERE_IPC__;
  };
}
