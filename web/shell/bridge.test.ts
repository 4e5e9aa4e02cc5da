import { afterEach, describe, expect, it } from "vitest";
import { defineHostBridge } from "../../e2e/support/hostBridge";
import { Channel, invoke, isNativeRuntime, listen, windowLabel, type HostMessage } from "./bridge";

type Sent = { cmd: string; args: Record<string, unknown> };

// A scripted carrier: `answer` may deliver host messages before it replies,
// the way the host writes channel lines ahead of the reply.
function carrier(answer: (sent: Sent) => Promise<{ ok: unknown } | { err: unknown }>) {
  const sent: string[] = [];
  defineHostBridge(globalThis, "main", async (text) => {
    sent.push(text);
    return JSON.stringify(await answer(JSON.parse(text) as Sent));
  });
  const deliver = (msg: HostMessage) => globalThis.__QUILLMERE_IPC__!.deliver(msg);
  return { sent, deliver };
}

afterEach(() => {
  delete globalThis.__QUILLMERE_IPC__;
});

describe("bridge", () => {
  it("is in browser mode without the host object", async () => {
    expect(isNativeRuntime()).toBe(false);
    expect(() => windowLabel()).toThrow();
    await expect(invoke("app_info")).rejects.toThrow("browser mode");
  });

  it("sends a channel as a reference and hands its messages over in order", async () => {
    const received: unknown[] = [];
    const channel = new Channel<number>((n) => received.push(n));
    const host = carrier(async ({ args }) => {
      const { __channel: id } = args.onEvent as { __channel: number };
      for (const n of [1, 2, 3]) host.deliver({ channel: id, message: n });
      return { ok: { reason: "stopped" } };
    });
    const { sent, deliver } = host;
    expect(await invoke("sync_socket_run", { onEvent: channel, nested: [{ ch: channel }] })).toEqual({
      reason: "stopped",
    });
    expect(JSON.parse(sent[0]!)).toEqual({
      cmd: "sync_socket_run",
      args: { onEvent: { __channel: channel.id }, nested: [{ ch: { __channel: channel.id } }] },
    });
    expect(received).toEqual([1, 2, 3]);

    // Once the call has settled the channel is closed.
    deliver({ channel: channel.id, message: 4 });
    expect(received).toEqual([1, 2, 3]);
  });

  it("sends half a surrogate pair as U+FFFD, in texts and keys at any depth, and whole pairs as they are", async () => {
    const { sent } = carrier(async () => ({ ok: null }));
    await invoke("db_transaction", {
      statements: [{ sql: "INSERT", params: ["Nguy\ud800n", "\udc00x\ud83d\ude00", 7, null, "Nguyễn"] }],
      "k\udbff": { deep: [["\ud800\ud800\udc00"]] },
    });
    expect(sent[0]).not.toMatch(/\\ud[89ab]/i);
    expect(JSON.parse(sent[0]!)).toEqual({
      cmd: "db_transaction",
      args: {
        statements: [{ sql: "INSERT", params: ["Nguy\uFFFDn", "\uFFFDx\ud83d\ude00", 7, null, "Nguyễn"] }],
        "k\uFFFD": { deep: [["\uFFFD\ud800\udc00"]] },
      },
    });
  });

  it("tells the carrier when the page has taken a channel message", async () => {
    let release = () => {};
    const pending = new Promise<void>((resolve) => (release = resolve));
    const taken: unknown[] = [];
    const slow = new Channel<number>((n) => (n === 1 ? pending : void taken.push(n)));
    const failing = new Channel<number>(() => Promise.reject(new Error("handler failed")));
    let results: unknown[] = [];
    const host = carrier(async ({ args }) => {
      const [a, b] = [args.slow, args.failing] as { __channel: number }[];
      results = [
        host.deliver({ channel: a!.__channel, message: 1 }),
        host.deliver({ channel: a!.__channel, message: 2 }),
        host.deliver({ channel: b!.__channel, message: 3 }),
        host.deliver({ event: "display:update", payload: 1 }),
      ];
      return { ok: null };
    });
    await invoke("http_stream_lines", { slow, failing });
    expect(results[0]).toBeInstanceOf(Promise);
    expect([results[1], results[3]]).toEqual([undefined, undefined]);
    let settled = false;
    void (results[0] as Promise<void>).then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    release();
    await expect(results[0]).resolves.toBeUndefined();
    // A failing handler still counts as taken, and its failure stays in the page.
    await expect(results[2]).resolves.toBeUndefined();
    expect(taken).toEqual([2]);
  });

  it("holds a channel's messages until a callback is set", async () => {
    const channel = new Channel<string>();
    const host = carrier(async ({ args }) => {
      const id = (args.onLines as { __channel: number }).__channel;
      host.deliver({ channel: id, message: "a" });
      host.deliver({ channel: id, message: "b" });
      return { ok: null };
    });
    await invoke("http_stream_lines", { onLines: channel });
    const received: string[] = [];
    channel.onmessage = (line) => received.push(line);
    expect(received).toEqual(["a", "b"]);
  });

  it("rejects with the failure value as it is", async () => {
    carrier(async ({ cmd }) => ({
      err: cmd === "db_query" ? { code: "DB_UNAVAILABLE", message: "the database is not open" } : "invalid args",
    }));
    await expect(invoke("db_query", { sql: "SELECT 1", params: [] })).rejects.toStrictEqual({
      code: "DB_UNAVAILABLE",
      message: "the database is not open",
    });
    await expect(invoke("print_raw")).rejects.toBe("invalid args");
  });

  it("listens to events and ends the subscription with the last handler", async () => {
    const { sent, deliver } = carrier(async () => ({ ok: null }));
    const first: unknown[] = [];
    const second: unknown[] = [];
    const stopFirst = await listen("display:update", (p) => first.push(p));
    const stopSecond = await listen("display:update", (p) => second.push(p));
    deliver({ event: "display:update", payload: { mode: "cart" } });
    deliver({ event: "other", payload: 1 });
    await stopFirst();
    await stopFirst();
    deliver({ event: "display:update", payload: { mode: "thanks" } });
    await stopSecond();
    deliver({ event: "display:update", payload: { mode: "idle" } });
    expect(first).toEqual([{ mode: "cart" }]);
    expect(second).toEqual([{ mode: "cart" }, { mode: "thanks" }]);
    expect(sent.map((text) => JSON.parse(text) as Sent)).toEqual([
      { cmd: "plugin:event|listen", args: { event: "display:update" } },
      { cmd: "plugin:event|listen", args: { event: "display:update" } },
      { cmd: "plugin:event|unlisten", args: { event: "display:update" } },
    ]);
  });

  it("drops the handler when the host refuses the subscription", async () => {
    const { deliver } = carrier(async () => ({ err: "plugin:event|listen not allowed" }));
    const heard: unknown[] = [];
    await expect(listen("display:update", (p) => heard.push(p))).rejects.toBe("plugin:event|listen not allowed");
    deliver({ event: "display:update", payload: 1 });
    expect(heard).toEqual([]);
  });
});
