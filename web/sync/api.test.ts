import { afterEach, describe, expect, it, vi } from "vitest";
import { defineHostBridge } from "../../e2e/support/hostBridge";
import { ApiClient, type DeviceState, type SecretStatus } from "./api";
import { ApiError, ClientError, NetworkError, readEnvelope, retryAfterSeconds } from "./apiErrors";
import { ClockSkewSampler, Reachability } from "./apiState";
import {
  makeHttpTransport,
  toTransportError,
  TransportError,
  type HttpRequestRecord,
  type HttpReply,
  type Transport,
} from "./transport";

const origin = "https://shop.example";
const envelope = (metadata: unknown) => JSON.stringify({ status: "success", message: "", metadata });
const failure = (errorKey: string) => JSON.stringify({ status: "error", errorKey, message: "no" });

type Answer = Partial<HttpReply> | TransportError | ((request: HttpRequestRecord) => Promise<Partial<HttpReply>>);

/** A transport that answers from a script and records what it was asked. */
function scripted(answer: (request: HttpRequestRecord) => Answer) {
  const sent: HttpRequestRecord[] = [];
  const transport: Transport = {
    async send(request) {
      sent.push(request);
      let reply = answer(request);
      if (typeof reply === "function") reply = await reply(request);
      if (reply instanceof TransportError) throw reply;
      return { status: 200, headers: {}, body: envelope({}), elapsedMs: 1, ...reply };
    },
    async stream(request) {
      sent.push(request);
      const reply = answer(request);
      if (reply instanceof TransportError) throw reply;
      const { status = 200, body = "", headers = {} } = reply as Partial<HttpReply>;
      return { status, headers, lines: 0, bytes: body.length, elapsedMs: 1, errorBody: status < 300 ? null : body };
    },
  };
  return { sent, transport };
}

function client(transport: Transport, status: Partial<SecretStatus> = {}) {
  const tokens: string[] = [];
  const vaultReads: number[] = [];
  const reachability = new Reachability(true);
  const clockSkewSampler = new ClockSkewSampler();
  const api = new ApiClient({
    transport,
    secrets: {
      async status() {
        vaultReads.push(1);
        return { paired: true, origin: `${origin}/`, device_id: "d1", has_token: true, ...status };
      },
      async setToken(token) {
        tokens.push(token);
      },
    },
    reachability,
    clockSkewSampler,
    now: () => 1_000_000,
  });
  return { api, tokens, vaultReads, reachability, clockSkewSampler };
}

describe("the reply envelope", () => {
  it.each([
    ["a success", 200, envelope({ a: 1 }), { ok: true, metadata: { a: 1 } }],
    ["an error inside a 200", 200, failure("sale.closed"), { ok: false, key: "sale.closed" }],
    ["a 200 without metadata", 200, JSON.stringify({ status: "success" }), { ok: false, key: "http.invalid-response" }],
    ["a 200 that is not JSON", 200, "<html>", { ok: false, key: "http.invalid-response" }],
    ["a 404 with a key", 404, failure("device.pin-invalid"), { ok: false, key: "device.pin-invalid" }],
    ["a 404 without a key", 404, "nope", { ok: false, key: "http.not-found" }],
    ["a 413", 413, "", { ok: false, key: "http.too-large" }],
    ["a 429", 429, "{}", { ok: false, key: "http.rate-limited" }],
    ["a 503", 503, "down", { ok: false, key: "http.server-error" }],
    ["a 302", 302, "", { ok: false, key: "http.error" }],
    ["a 418", 418, "", { ok: false, key: "http.error" }],
  ] as [string, number, string, { ok: boolean; metadata?: unknown; key?: string }][])(
    "reads %s",
    (_name, status, body, expected) => {
      const read = readEnvelope(status, body);
      if (expected.ok) expect(read).toEqual({ ok: true, metadata: expected.metadata, message: "" });
      else expect(read.ok ? null : read.error.errorKey).toBe(expected.key);
    },
  );

  it("keeps the first 200 characters of a body that carried no key", () => {
    const read = readEnvelope(500, "x".repeat(300));
    expect(read.ok ? null : read.error.serverMessage).toBe("x".repeat(200));
  });

  it("names every error kind by its fields", () => {
    const api = new ApiError({ httpStatus: 503, errorKey: "http.server-error", serverMessage: "" });
    expect([api.message, api.name, api.retryable, api.retryAfterSec, api.local]).toEqual([
      "503 http.server-error",
      "ApiError",
      true,
      null,
      false,
    ]);
    expect(
      [408, 429, 500, 400, 404].map((s) => new ApiError({ httpStatus: s, errorKey: "k", serverMessage: "" }).retryable),
    ).toEqual([true, true, true, false, false]);
    expect(new NetworkError("timeout", "late").message).toBe("network: timeout");
    expect(new ClientError("NOT_PAIRED", "not paired").message).toBe("NOT_PAIRED: not paired");
    expect(new TransportError("HTTP_URL", "bad").message).toBe("HTTP_URL: bad");
  });

  it("keeps what a refusal that is no host failure said, never [object Object]", () => {
    expect(toTransportError({ status: 0, detail: "reset" }).message).toBe('HTTP_FAILED: {"status":0,"detail":"reset"}');
    expect(toTransportError("carrier gone").message).toBe("HTTP_FAILED: carrier gone");
  });
});

describe("retry-after", () => {
  const receivedAt = Date.parse("2026-03-01T08:00:00.000Z");
  it.each([
    ["2.5", 3],
    ["120", 120],
    ["0", 0],
    [" 7 ", 7],
    ["Sun, 01 Mar 2026 08:00:30 GMT", 30],
    ["Sun, 01 Mar 2026 08:00:29.5 GMT", 30],
    ["Sat, 28 Feb 2026 08:00:00 GMT", 0],
    ["soon", null],
    ["-1", null],
    ["", null],
    [undefined, null],
  ])("reads %j as %j", (value, seconds) => {
    expect(retryAfterSeconds(value, receivedAt)).toBe(seconds);
  });
});

describe("the clock-skew sampler", () => {
  it("takes the median of the last five samples", () => {
    const sampler = new ClockSkewSampler();
    expect(sampler.skewMs).toBeNull();
    for (const skew of [100, 300, 200, 400]) sampler.observe(10_000 + skew + 50, "server_time", 10_000, 10_100);
    expect(sampler.skewMs).toBe(250);
    sampler.observe(10_050 + 900, "server_time", 10_000, 10_100);
    expect(sampler.skewMs).toBe(300);
    sampler.observe(10_050 + 50, "server_time", 10_000, 10_100);
    expect(sampler.samples).toEqual([300, 200, 400, 900, 50]);
  });

  it("refuses a round trip over 10 s or backwards, and a server time that is not a number", () => {
    const sampler = new ClockSkewSampler();
    expect(sampler.observe(5000, "server_time", 0, 10_001)).toBe(false);
    expect(sampler.observe(5000, "server_time", 100, 99)).toBe(false);
    expect(sampler.observe(NaN, "server_time", 0, 10)).toBe(false);
    expect(sampler.observe(5000, "server_time", 0, 10_000)).toBe(true);
    expect(sampler.samples).toEqual([0]);
  });

  it("adds half a second to a date header and warns past five minutes", () => {
    const sampler = new ClockSkewSampler();
    sampler.observe(300_000, "date", 0, 0);
    expect([sampler.skewMs, sampler.warning]).toEqual([300_500, true]);
    const near = new ClockSkewSampler();
    near.observe(299_000, "date", 0, 0);
    expect(near.warning).toBe(false);
  });
});

describe("reachability", () => {
  it("is online while the system is and the last request was not lost, and tells each change", () => {
    const tracker = new Reachability(true);
    const told: boolean[] = [];
    tracker.subscribe((online) => told.push(online));
    tracker.noteRequest(false);
    expect([tracker.online, tracker.canTry]).toEqual([false, true]);
    tracker.noteRequest(false);
    tracker.setOsOnline(false);
    tracker.setOsOnline(true);
    expect([tracker.online, tracker.lastRequestOk]).toEqual([true, null]);
    expect(told).toEqual([false, true]);
  });

  it("follows the window's online and offline events", () => {
    const tracker = new Reachability(false);
    const detach = tracker.attach(window);
    expect(tracker.osOnline).toBe(true);
    window.dispatchEvent(new Event("offline"));
    expect(tracker.canTry).toBe(false);
    detach();
    window.dispatchEvent(new Event("online"));
    expect(tracker.canTry).toBe(false);
  });

  it("follows a window attached twice once, until both have stopped", () => {
    const tracker = new Reachability(true);
    const told: boolean[] = [];
    tracker.subscribe((online) => told.push(online));
    const add = vi.spyOn(window, "addEventListener");
    const page = tracker.attach(window);
    const layout = tracker.attach(window);
    expect(add.mock.calls.filter(([type]) => type === "offline")).toHaveLength(1);
    add.mockRestore();
    window.dispatchEvent(new Event("offline"));
    layout();
    layout();
    window.dispatchEvent(new Event("online"));
    expect(told).toEqual([false, true]);
    page();
    window.dispatchEvent(new Event("offline"));
    expect(tracker.online).toBe(true);
  });
});

describe("the API client", () => {
  it("builds the address under the paired origin, with the query form-encoded", async () => {
    const { sent, transport } = scripted(() => ({ body: envelope({ found: true }) }));
    const { api, vaultReads } = client(transport);
    expect(
      await api.get("/sync/pull", { query: { cursor: 5, limit: 200, page_token: undefined, q: "a b&c" } }),
    ).toEqual({
      found: true,
    });
    await api.post(
      "/devices/pair",
      { code: "123456" },
      { auth: "none", origin: "http://127.0.0.1:9//", headers: { "x-store-slug": "s" } },
    );
    expect(sent).toEqual([
      {
        method: "GET",
        url: "https://shop.example/api/v1/sync/pull?cursor=5&limit=200&q=a+b%26c",
        headers: {},
        body: null,
        auth: "device",
        timeout_ms: null,
      },
      {
        method: "POST",
        url: "http://127.0.0.1:9/api/v1/devices/pair",
        headers: { "x-store-slug": "s" },
        body: '{"code":"123456"}',
        auth: null,
        timeout_ms: null,
      },
    ]);
    await api.get("/x", { timeoutMs: 4000 });
    expect(sent.at(-1)?.timeout_ms).toBe(4000);
    expect(vaultReads).toHaveLength(1);
  });

  it("sends nothing when the till is not paired, and asks the vault again next time", async () => {
    const { sent, transport } = scripted(() => ({}));
    const { api, vaultReads } = client(transport, { paired: false, origin: null });
    for (let i = 0; i < 2; i++) {
      await expect(api.get("/devices/pin-members")).rejects.toEqual(
        new ClientError("NOT_PAIRED", "this machine is not paired with a store"),
      );
    }
    expect(sent).toEqual([]);
    expect(vaultReads).toHaveLength(2);
  });

  it.each([
    [
      "HTTP_TIMEOUT",
      new NetworkError("timeout", "HTTP_TIMEOUT: the server did not answer in time", "HTTP_TIMEOUT"),
      false,
    ],
    [
      "HTTP_STALLED",
      new NetworkError("timeout", "HTTP_STALLED: the server did not answer in time", "HTTP_STALLED"),
      false,
    ],
    [
      "HTTP_CONNECT",
      new NetworkError("unreachable", "HTTP_CONNECT: the server did not answer in time", "HTTP_CONNECT"),
      false,
    ],
    [
      "HTTP_STREAM_CUT",
      new NetworkError("failed", "HTTP_STREAM_CUT: the server did not answer in time", "HTTP_STREAM_CUT"),
      false,
    ],
    [
      "HTTP_TOO_LARGE",
      new NetworkError("failed", "HTTP_TOO_LARGE: the server did not answer in time", "HTTP_TOO_LARGE"),
      true,
    ],
    [
      "HTTP_LINE_TOO_LONG",
      new NetworkError("failed", "HTTP_LINE_TOO_LONG: the server did not answer in time", "HTTP_LINE_TOO_LONG"),
      true,
    ],
    ["HTTP_NO_CREDENTIALS", new ClientError("NOT_PAIRED", "the server did not answer in time"), null],
    ["HTTP_HEADER", new ClientError("REQUEST_REFUSED", "the server did not answer in time"), null],
    ["HTTP_SECRET", new ClientError("REQUEST_REFUSED", "the server did not answer in time"), null],
  ])("turns the host's %s into its kind", async (code, expected, reached) => {
    const { transport } = scripted(() => new TransportError(code, "the server did not answer in time"));
    const { api, reachability } = client(transport);
    const error = await api.get("/x").catch((e: unknown) => e);
    expect(error).toEqual(expected);
    expect((error as object).constructor).toBe(expected.constructor);
    expect(reachability.lastRequestOk).toBe(reached);
  });

  it("marks a 503 as not reaching the server and a 404 as reaching it, with retry-after read", async () => {
    let status = 503;
    const { transport } = scripted(() => ({ status, body: failure("sync.busy"), headers: { "retry-after": "2.5" } }));
    const { api, reachability } = client(transport);
    await expect(api.get("/x")).rejects.toMatchObject({ httpStatus: 503, errorKey: "sync.busy", retryAfterSec: 3 });
    expect(reachability.online).toBe(false);
    status = 404;
    await expect(api.get("/x")).rejects.toMatchObject({ httpStatus: 404 });
    expect(reachability.online).toBe(true);
  });

  it("samples the clock from server_time, else from the date header, failed answers included", async () => {
    let reply: Partial<HttpReply> = { body: envelope({ server_time: "1970-01-01T00:16:41.000Z" }) };
    const { transport } = scripted(() => reply);
    const { api, clockSkewSampler } = client(transport);
    await api.post("/devices/heartbeat", {});
    expect(clockSkewSampler.samples).toEqual([1000]);
    reply = { status: 500, body: "", headers: { date: "Thu, 01 Jan 1970 00:16:40 GMT" } };
    await expect(api.get("/x")).rejects.toBeInstanceOf(ApiError);
    expect(clockSkewSampler.samples).toEqual([1000, 500]);
  });

  it("refreshes a refused token once for two concurrent requests, then repeats each once", async () => {
    let token = "old";
    let release: () => void = () => undefined;
    const refreshed = new Promise<void>((resolve) => (release = resolve));
    const { sent, transport } = scripted((request) => {
      if (request.url.endsWith("/devices/token")) {
        return async () => {
          await refreshed;
          token = "new";
          return { body: envelope({ device_token: "new" }) };
        };
      }
      // The host would put the stored token in; here the script stands for it.
      return token === "old"
        ? { status: 401, body: failure("sync.device-unauthorized") }
        : { body: envelope({ n: 1 }) };
    });
    const { api, tokens } = client(transport);
    const both = Promise.all([api.get("/a"), api.get("/b")]);
    await new Promise((resolve) => setTimeout(resolve, 10));
    release();
    expect(await both).toEqual([{ n: 1 }, { n: 1 }]);
    expect(tokens).toEqual(["new"]);
    const refreshes = sent.filter((r) => r.url.endsWith("/devices/token"));
    expect(refreshes).toEqual([
      {
        method: "POST",
        url: "https://shop.example/api/v1/devices/token",
        headers: {},
        body: '{"device_key":"{{secret:device_key}}"}',
        auth: null,
        timeout_ms: null,
      },
    ]);
    expect(sent.map((r) => r.url.slice(-2))).toEqual(["/a", "/b", "en", "/a", "/b"]);
  });

  it("throws the repeat's failure as it is, without a second refresh", async () => {
    const { sent, transport } = scripted((request) =>
      request.url.endsWith("/devices/token")
        ? { body: envelope({ device_token: "t2" }) }
        : { status: 401, body: failure("sync.device-unauthorized") },
    );
    const { api } = client(transport);
    await expect(api.get("/a")).rejects.toMatchObject({ errorKey: "sync.device-unauthorized" });
    expect(sent).toHaveLength(3);
  });

  it.each([
    [403, "sync.device-revoked", "revoked"],
    [401, "device.key-invalid", "replaced"],
  ] as const)(
    "takes a refresh refused with %i %s as %s, and then blocks device requests",
    async (status, key, state) => {
      const { sent, transport } = scripted((request) =>
        request.url.endsWith("/devices/token")
          ? { status, body: failure(key) }
          : { status: 401, body: failure("sync.device-unauthorized") },
      );
      const { api } = client(transport);
      const states: DeviceState[] = [];
      api.onDeviceState((s) => states.push(s));
      await expect(api.get("/a")).rejects.toMatchObject({ httpStatus: status, errorKey: key });
      expect([api.deviceState, states]).toEqual([state, [state]]);
      const blocked = await api.post("/sync/push", { events: [] }).catch((e: unknown) => e);
      expect(blocked).toMatchObject(
        state === "revoked"
          ? { httpStatus: 403, errorKey: "sync.device-revoked", serverMessage: "this machine was revoked", local: true }
          : {
              httpStatus: 401,
              errorKey: "sync.device-replaced",
              serverMessage: "this machine was paired again elsewhere",
              local: true,
            },
      );
      expect(sent).toHaveLength(2);
      // Calls without device authentication still go out; a new pairing starts afresh.
      await api.get("/b", { auth: "none" }).catch(() => undefined);
      expect(sent).toHaveLength(3);
      api.forgetPairing();
      expect(api.deviceState).toBe("ok");
    },
  );

  it("reads a failed stream's error body with the server's key, else http.error and the body's start", async () => {
    let reply: Partial<HttpReply> = { status: 503, body: "busy", headers: { "retry-after": "30" } };
    const { transport } = scripted(() => reply);
    const { api } = client(transport);
    await expect(api.stream("/catalog/snapshot", {}, () => undefined)).rejects.toMatchObject({
      httpStatus: 503,
      errorKey: "http.error",
      serverMessage: "busy",
      retryAfterSec: 30,
    });
    reply = { status: 404, body: `<html>${"x".repeat(300)}` };
    await expect(api.stream("/catalog/snapshot", {}, () => undefined)).rejects.toMatchObject({
      errorKey: "http.error",
      serverMessage: `<html>${"x".repeat(194)}`,
    });
    reply = { status: 429, body: failure("catalog-snapshot.busy") };
    await expect(api.stream("/catalog/snapshot", {}, () => undefined)).rejects.toMatchObject({
      errorKey: "catalog-snapshot.busy",
    });
  });
});

describe("the stream transport", () => {
  afterEach(() => {
    delete globalThis.__QUILLMERE_IPC__;
  });

  /** A host that delivers `batches` on the call's channel and then counts `lines`. */
  function host(batches: string[][], lines: number) {
    defineHostBridge(globalThis, "main", async (text) => {
      const { args } = JSON.parse(text) as { args: { onLines: { __channel: number } } };
      for (const batch of batches)
        globalThis.__QUILLMERE_IPC__!.deliver({ channel: args.onLines.__channel, message: batch });
      return JSON.stringify({ ok: { status: 200, headers: {}, lines, bytes: 10, elapsed_ms: 3, error_body: null } });
    });
  }

  const request: HttpRequestRecord = {
    method: "GET",
    url: "https://shop.example/api/v1/catalog/snapshot",
    headers: {},
    body: null,
    auth: "device",
    timeout_ms: null,
  };

  it("hands the batches over one at a time, each after the previous handler finished", async () => {
    host([["a", "b"], ["c"]], 3);
    const seen: string[] = [];
    const reply = await makeHttpTransport({ pollMs: 5, limitMs: 100 }).stream(request, async (lines) => {
      seen.push(`start ${lines.join("")}`);
      await new Promise((resolve) => setTimeout(resolve, 5));
      seen.push(`end ${lines.join("")}`);
    });
    expect(seen).toEqual(["start ab", "end ab", "start c", "end c"]);
    expect(reply).toEqual({ status: 200, headers: {}, lines: 3, bytes: 10, elapsedMs: 3, errorBody: null });
  });

  it("fails when fewer lines arrived than the host counted", async () => {
    host([Array.from({ length: 999 }, (_, i) => String(i))], 1000);
    await expect(makeHttpTransport({ pollMs: 5, limitMs: 50 }).stream(request, () => undefined)).rejects.toEqual(
      new TransportError("HTTP_STREAM_CUT", "some lines never reached the page"),
    );
  });

  it.each([
    ["a plain error", new Error("bad line")],
    ["an error with a code", Object.assign(new Error("no room"), { code: "DB_FULL" })],
  ])("passes %s of the line handler to the API client's caller unmapped", async (_, failure) => {
    host([["a"]], 1);
    const { api, reachability } = client(makeHttpTransport({ pollMs: 5, limitMs: 50 }));
    const stream = api.stream("/catalog/snapshot", {}, () => {
      throw failure;
    });
    await expect(stream).rejects.toBe(failure);
    expect(reachability.online).toBe(true);
  });

  it("still maps a failure of the stream command by its code", async () => {
    defineHostBridge(globalThis, "main", async () =>
      JSON.stringify({ err: { code: "HTTP_CONNECT", message: "connection refused" } }),
    );
    const { api, reachability } = client(makeHttpTransport({ pollMs: 5, limitMs: 50 }));
    await expect(api.stream("/catalog/snapshot", {}, () => undefined)).rejects.toMatchObject({
      name: "NetworkError",
      reason: "unreachable",
    });
    expect(reachability.online).toBe(false);
  });

  it("throws a handler's failure after the wait and hands it nothing more", async () => {
    host([["a"], ["b"]], 2);
    const seen: string[] = [];
    const failing = makeHttpTransport({ pollMs: 5, limitMs: 50 }).stream(request, (lines) => {
      seen.push(...lines);
      throw new Error("bad line");
    });
    await expect(failing).rejects.toThrow("bad line");
    expect(seen).toEqual(["a"]);
  });
});
