import { hostCommandFailure, invoke, log } from "../shell";
import {
  ApiError,
  ClientError,
  NetworkError,
  readEnvelope,
  readStreamError,
  retryAfterSeconds,
  VaultError,
} from "./apiErrors";
import type { ApiErrorFields } from "./apiErrors";
import { ClockSkewSampler, Reachability } from "./apiState";
import { httpTransport, TransportError } from "./transport";
import type { HttpRequestRecord, LineHandler, StreamReply, Transport } from "./transport";

export interface PairingRecord {
  origin: string;
  deviceId: string;
  deviceKey: string;
  deviceToken: string;
}

export interface SecretStatus {
  paired: boolean;
  origin: string | null;
  device_id: string | null;
  has_token: boolean;
}

export interface Secrets {
  status(): Promise<SecretStatus>;
  storePairing(pairing: PairingRecord): Promise<void>;
  setToken(token: string): Promise<void>;
  clear(): Promise<void>;
}

async function vault<T>(command: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(command, args);
  } catch (reason) {
    throw hostCommandFailure(reason, VaultError);
  }
}

/** The vault commands; the key and the token go in and never come back. */
export const secrets: Secrets = {
  status: () => vault<SecretStatus>("secret_status"),
  storePairing: (pairing) => vault<void>("secret_store_pairing", { pairing: { ...pairing } }),
  setToken: (token) => vault<void>("secret_set_token", { token }),
  clear: () => vault<void>("secret_clear_pairing"),
};

export type DeviceState = "ok" | "revoked" | "replaced";

export interface RequestOptions {
  /** `device` unless said otherwise. */
  auth?: "device" | "none";
  /** An explicit server origin; otherwise the paired one. */
  origin?: string;
  query?: Record<string, string | number | boolean | null | undefined>;
  headers?: Record<string, string>;
  timeoutMs?: number;
}

export interface ApiClientDeps {
  transport: Transport;
  secrets: Pick<Secrets, "status" | "setToken">;
  reachability: Reachability;
  clockSkewSampler: ClockSkewSampler;
  now?: () => number;
}

const apiPath = "/api/v1";
// The host puts the stored device key here; the page never holds it.
const deviceKeyPlaceholder = "{{secret:device_key}}";

const blockedBy: Record<Exclude<DeviceState, "ok">, ApiErrorFields> = {
  revoked: { httpStatus: 403, errorKey: "sync.device-revoked", serverMessage: "this machine was revoked", local: true },
  replaced: {
    httpStatus: 401,
    errorKey: "sync.device-replaced",
    serverMessage: "this machine was paired again elsewhere",
    local: true,
  },
};

function networkReason(code: string): "timeout" | "unreachable" | "failed" | null {
  switch (code) {
    case "HTTP_TIMEOUT":
    case "HTTP_STALLED":
      return "timeout";
    case "HTTP_CONNECT":
      return "unreachable";
    case "HTTP_FAILED":
    case "HTTP_STREAM_CUT":
    case "HTTP_LINE_TOO_LONG":
    case "HTTP_TOO_LARGE":
      return "failed";
  }
  return null;
}

// The host refused these answers for their size once they came: the server was reached.
const answeredCodes: ReadonlySet<string> = new Set(["HTTP_TOO_LARGE", "HTTP_LINE_TOO_LONG"]);

function queryText(query: RequestOptions["query"]): string {
  const entries = Object.entries(query ?? {}).filter(([, value]) => value !== undefined);
  return entries.length ? `?${new URLSearchParams(entries.map(([k, v]) => [k, String(v)])).toString()}` : "";
}

type Exchange<T> = (request: HttpRequestRecord, sentAt: number) => Promise<T>;

/** The one way the page talks to its store server. */
export class ApiClient {
  readonly #deps: ApiClientDeps;
  readonly #now: () => number;
  #state: DeviceState = "ok";
  #origin: string | null = null;
  #refresh: Promise<void> | null = null;
  // Bumped by every refresh that stored a token: a refusal of a request sent before it needs no new one.
  #tokenGeneration = 0;
  readonly #stateListeners = new Set<(state: DeviceState) => void>();

  constructor(deps: ApiClientDeps) {
    this.#deps = deps;
    this.#now = deps.now ?? Date.now;
  }

  get deviceState(): DeviceState {
    return this.#state;
  }

  /** Called with the new device state on every change. */
  onDeviceState(listener: (state: DeviceState) => void): () => void {
    this.#stateListeners.add(listener);
    return () => this.#stateListeners.delete(listener);
  }

  markRevoked(): void {
    this.#setState("revoked");
  }

  /** After pairing or unpairing: the origin is read again and the device starts afresh. */
  forgetPairing(): void {
    this.#origin = null;
    this.#setState("ok");
  }

  /** The paired origin, or null when the till is not paired. */
  async serverOrigin(): Promise<string | null> {
    if (this.#origin !== null) return this.#origin;
    const status = await this.#deps.secrets.status();
    if (!status.paired || !status.origin) return null;
    this.#origin = status.origin.replace(/\/+$/, "");
    return this.#origin;
  }

  async get<T = unknown>(path: string, options: RequestOptions = {}): Promise<T> {
    return (await this.#call("GET", path, undefined, options, (r, t) => this.#send(r, t))) as T;
  }

  async post<T = unknown>(path: string, body: unknown, options: RequestOptions = {}): Promise<T> {
    return (await this.#call("POST", path, body, options, (r, t) => this.#send(r, t))) as T;
  }

  /** A streamed answer, one line at a time; not an envelope unless it failed. */
  stream(path: string, options: RequestOptions, onLines: LineHandler): Promise<StreamReply> {
    return this.#call("GET", path, undefined, options, (r, t) => this.#receiveStream(r, t, onLines));
  }

  async #call<T>(
    method: HttpRequestRecord["method"],
    path: string,
    body: unknown,
    options: RequestOptions,
    exchange: Exchange<T>,
  ): Promise<T> {
    const request = await this.#build(method, path, body, options);
    if (request.auth !== "device") return this.#attempt(request, exchange);
    const generation = this.#tokenGeneration;
    try {
      return await this.#attempt(request, exchange);
    } catch (error) {
      if (!(error instanceof ApiError) || error.errorKey !== "sync.device-unauthorized") throw error;
      if (generation === this.#tokenGeneration) {
        log.info("device token refused; refreshing it");
        await this.#refreshToken();
      }
      return this.#attempt(request, exchange);
    }
  }

  async #build(
    method: HttpRequestRecord["method"],
    path: string,
    body: unknown,
    options: RequestOptions,
  ): Promise<HttpRequestRecord> {
    let origin: string | null;
    if (options.origin !== undefined) {
      origin = options.origin.replace(/\/+$/, "");
    } else {
      origin = await this.serverOrigin();
      if (origin === null) throw new ClientError("NOT_PAIRED", "this machine is not paired with a store");
    }
    return {
      method,
      url: `${origin}${apiPath}${path}${queryText(options.query)}`,
      headers: { ...options.headers },
      body: body === undefined ? null : JSON.stringify(body),
      auth: options.auth === "none" ? null : "device",
      timeout_ms: options.timeoutMs ?? null,
    };
  }

  async #attempt<T>(request: HttpRequestRecord, exchange: Exchange<T>): Promise<T> {
    if (request.auth === "device" && this.#state !== "ok") throw new ApiError(blockedBy[this.#state]);
    try {
      return await exchange(request, this.#now());
    } catch (error) {
      if (request.auth === "device" && error instanceof ApiError && error.errorKey === "sync.device-revoked") {
        this.#setState("revoked");
      }
      throw error;
    }
  }

  async #send(request: HttpRequestRecord, sentAt: number): Promise<unknown> {
    const reply = await this.#transported(() => this.#deps.transport.send(request));
    const receivedAt = this.#now();
    this.#noteStatus(reply.status);
    const envelope = readEnvelope(reply.status, reply.body);
    const serverTime = envelope.ok ? serverTimeOf(envelope.metadata) : undefined;
    if (serverTime !== undefined) {
      this.#deps.clockSkewSampler.observe(serverTime, "server_time", sentAt, receivedAt);
    } else {
      this.#observeDate(reply.headers, sentAt, receivedAt);
    }
    if (!envelope.ok) throw this.#apiError(envelope.error, reply.headers, receivedAt);
    return envelope.metadata;
  }

  async #receiveStream(request: HttpRequestRecord, sentAt: number, onLines: LineHandler): Promise<StreamReply> {
    const reply = await this.#transported(() => this.#deps.transport.stream(request, onLines));
    const receivedAt = this.#now();
    this.#noteStatus(reply.status);
    this.#observeDate(reply.headers, sentAt, receivedAt);
    if (reply.status < 200 || reply.status >= 300) {
      throw this.#apiError(readStreamError(reply.status, reply.errorBody ?? ""), reply.headers, receivedAt);
    }
    return reply;
  }

  async #transported<T>(call: () => Promise<T>): Promise<T> {
    try {
      return await call();
    } catch (error) {
      // Only the HTTP commands' failures are mapped; a stream's line handler failure is the caller's own.
      if (!(error instanceof TransportError)) throw error;
      const network = networkReason(error.code);
      if (network) {
        this.#deps.reachability.noteRequest(answeredCodes.has(error.code));
        throw new NetworkError(network, error.message, error.code);
      }
      if (error.code === "HTTP_NO_CREDENTIALS") {
        this.#origin = null;
        throw new ClientError("NOT_PAIRED", error.hostMessage);
      }
      throw new ClientError("REQUEST_REFUSED", error.hostMessage);
    }
  }

  #noteStatus(status: number): void {
    this.#deps.reachability.noteRequest(status !== 502 && status !== 503 && status !== 504);
  }

  #observeDate(headers: Record<string, string>, sentAt: number, receivedAt: number): void {
    const date = headers["date"];
    if (date === undefined) return;
    const at = Date.parse(date);
    if (Number.isFinite(at)) this.#deps.clockSkewSampler.observe(at, "date", sentAt, receivedAt);
  }

  #apiError(fields: ApiErrorFields, headers: Record<string, string>, receivedAt: number): ApiError {
    return new ApiError({ ...fields, retryAfterSec: retryAfterSeconds(headers["retry-after"], receivedAt) });
  }

  #refreshToken(): Promise<void> {
    this.#refresh ??= this.#doRefresh().finally(() => (this.#refresh = null));
    return this.#refresh;
  }

  async #doRefresh(): Promise<void> {
    let reply: unknown;
    try {
      reply = await this.post("/devices/token", { device_key: deviceKeyPlaceholder }, { auth: "none" });
    } catch (error) {
      if (error instanceof ApiError) {
        if (error.httpStatus === 403 && error.errorKey === "sync.device-revoked") this.#setState("revoked");
        else if (error.httpStatus === 401) this.#setState("replaced");
      }
      throw error;
    }
    const token = (reply as { device_token?: unknown } | null)?.device_token;
    if (typeof token !== "string") {
      throw new ApiError({ httpStatus: 200, errorKey: "http.invalid-response", serverMessage: "no device_token" });
    }
    await this.#deps.secrets.setToken(token);
    this.#tokenGeneration += 1;
    log.info("device token refreshed");
  }

  #setState(state: DeviceState): void {
    if (state === this.#state) return;
    this.#state = state;
    log.warn("device state changed", { state });
    for (const listener of [...this.#stateListeners]) listener(state);
  }
}

// The server's clock in milliseconds (NaN when unreadable, so the sample is refused), or undefined when not given.
function serverTimeOf(metadata: unknown): number | undefined {
  if (metadata === null || typeof metadata !== "object") return undefined;
  const value = (metadata as { server_time?: unknown }).server_time;
  if (value === undefined || value === null) return undefined;
  return typeof value === "string" ? Date.parse(value) : NaN;
}

export const reachability = new Reachability();
export const clockSkewSampler = new ClockSkewSampler();
export const api = new ApiClient({ transport: httpTransport, secrets, reachability, clockSkewSampler });
