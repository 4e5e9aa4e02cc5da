// An HTTP proxy on 127.0.0.1 that stands in front of a server and breaks requests on a
// seeded schedule: refused connections, resets, 5xx before or after the server saw the
// request, 429 with retry-after, replies held past the client's time-out, bodies cut short.
import { createServer, request as forward, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo, Socket } from "node:net";

export type FaultKind =
  "refuse" | "reset" | "error-before" | "error-after" | "rate-limited" | "hold-before" | "hold-after" | "cut";

export const faultKinds: readonly FaultKind[] = [
  "refuse",
  "reset",
  "error-before",
  "error-after",
  "rate-limited",
  "hold-before",
  "hold-after",
  "cut",
];

export interface FaultProxyOptions {
  /** The server's origin, e.g. http://127.0.0.1:1234. */
  target: string;
  random: () => number;
  /** Share of requests that meet a fault (0 to 1). */
  rate?: number;
  /** Requests whose path matches may be held past the client's time-out; others never are. */
  holdable?: RegExp;
  /** How long the listener stays closed after a refusal. */
  refuseMs?: [number, number];
}

interface Upstream {
  status: number;
  headers: Record<string, string>;
  body: Buffer;
}

const envelope = (errorKey: string, message: string) => JSON.stringify({ status: "error", errorKey, message });

export class FaultProxy {
  /** Faults met so far, by kind. */
  readonly met: Record<FaultKind, number> = Object.fromEntries(faultKinds.map((k) => [k, 0])) as Record<
    FaultKind,
    number
  >;
  /** Requests seen, faulted or not. */
  requests = 0;
  rate: number;
  readonly #options: FaultProxyOptions;
  readonly #server: Server;
  readonly #sockets = new Set<Socket>();
  #port = 0;
  #reopen: ReturnType<typeof setTimeout> | null = null;
  #closed = false;

  private constructor(options: FaultProxyOptions) {
    this.#options = options;
    this.rate = options.rate ?? 0;
    this.#server = createServer((req, res) => void this.#serve(req, res));
    this.#server.on("connection", (socket) => {
      this.#sockets.add(socket);
      socket.on("close", () => this.#sockets.delete(socket));
    });
  }

  static async start(options: FaultProxyOptions): Promise<FaultProxy> {
    const proxy = new FaultProxy(options);
    await proxy.#listen(0);
    proxy.#port = (proxy.#server.address() as AddressInfo).port;
    return proxy;
  }

  get origin(): string {
    return `http://127.0.0.1:${this.#port}`;
  }

  async close(): Promise<void> {
    this.#closed = true;
    if (this.#reopen) clearTimeout(this.#reopen);
    for (const socket of this.#sockets) socket.destroy();
    await new Promise<void>((resolve) => (this.#server.listening ? this.#server.close(() => resolve()) : resolve()));
  }

  #listen(port: number): Promise<void> {
    return new Promise((resolve, reject) => {
      this.#server.once("error", reject);
      this.#server.listen(port, "127.0.0.1", () => {
        this.#server.off("error", reject);
        resolve();
      });
    });
  }

  /** Closes the listener for a while, so new connections are refused. */
  #refuseFor(ms: number): void {
    if (!this.#server.listening) return;
    this.#server.close();
    for (const socket of this.#sockets) socket.destroy();
    this.#reopen = setTimeout(() => {
      this.#reopen = null;
      if (!this.#closed) void this.#listen(this.#port).catch(() => undefined);
    }, ms);
  }

  #draw(path: string): FaultKind | null {
    const random = this.#options.random;
    if (random() >= this.rate) return null;
    const holdable = this.#options.holdable?.test(path) ?? false;
    const kinds = faultKinds.filter((k) => holdable || !k.startsWith("hold"));
    return kinds[Math.floor(random() * kinds.length)]!;
  }

  async #serve(req: IncomingMessage, res: ServerResponse): Promise<void> {
    this.requests += 1;
    const body = await readAll(req);
    const fault = this.#draw(req.url ?? "/");
    if (fault) this.met[fault] += 1;
    const random = this.#options.random;
    switch (fault) {
      case "refuse": {
        const [lo, hi] = this.#options.refuseMs ?? [50, 300];
        req.socket.destroy();
        this.#refuseFor(lo + random() * (hi - lo));
        return;
      }
      case "reset":
        req.socket.destroy();
        return;
      case "error-before":
        return reply(res, 500 + Math.floor(random() * 4), envelope("http.server-error", "the server failed"));
      case "rate-limited": {
        // As seconds or as an HTTP date, both of which a server may send.
        const retryAfter = random() < 0.5 ? "1" : new Date(Date.now() + 2000).toUTCString();
        res.writeHead(429, { "content-type": "application/json", "retry-after": retryAfter });
        res.end(envelope("http.rate-limited", "slow down"));
        return;
      }
      case "hold-before":
        return holdUntilGone(res);
    }
    let upstream: Upstream;
    try {
      upstream = await this.#forward(req, body);
    } catch {
      req.socket.destroy();
      return;
    }
    switch (fault) {
      case "error-after":
        return reply(res, 502, envelope("http.bad-gateway", "the gateway lost the answer"));
      case "hold-after":
        return holdUntilGone(res);
      case "cut": {
        res.writeHead(upstream.status, { ...upstream.headers, "content-length": String(upstream.body.length) });
        res.write(upstream.body.subarray(0, Math.floor(upstream.body.length * random())));
        setTimeout(() => res.socket?.destroy(), 5);
        return;
      }
    }
    res.writeHead(upstream.status, { ...upstream.headers, "content-length": String(upstream.body.length) });
    res.end(upstream.body);
  }

  #forward(req: IncomingMessage, body: Buffer): Promise<Upstream> {
    const target = new URL(this.#options.target);
    const headers = { ...req.headers, host: target.host, "content-length": String(body.length) };
    return new Promise((resolve, reject) => {
      const out = forward(
        { host: target.hostname, port: target.port, method: req.method, path: req.url, headers },
        (answer) => {
          readAll(answer)
            .then((data) => {
              const kept: Record<string, string> = {};
              for (const [name, value] of Object.entries(answer.headers)) {
                if (value === undefined || name === "content-length" || name === "transfer-encoding") continue;
                if (name === "connection" || name === "keep-alive") continue;
                kept[name] = Array.isArray(value) ? value.join(", ") : value;
              }
              resolve({ status: answer.statusCode ?? 502, headers: kept, body: data });
            })
            .catch(reject);
        },
      );
      out.on("error", reject);
      out.end(body);
    });
  }
}

function readAll(stream: IncomingMessage): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    stream.on("data", (chunk: Buffer) => chunks.push(chunk));
    stream.on("end", () => resolve(Buffer.concat(chunks)));
    stream.on("error", reject);
  });
}

function reply(res: ServerResponse, status: number, text: string): void {
  const bytes = Buffer.from(text, "utf8");
  res.writeHead(status, { "content-type": "application/json", "content-length": String(bytes.length) });
  res.end(bytes);
}

/** Answers nothing until the client gives up (or 30 s pass). */
function holdUntilGone(res: ServerResponse): void {
  const give = setTimeout(() => res.socket?.destroy(), 30_000);
  res.socket?.once("close", () => clearTimeout(give));
}
