// The store server's reply envelope and the error kinds of the API client.
import { CodedError, HostCommandError } from "../shell";

export interface ApiErrorFields {
  httpStatus: number;
  errorKey: string;
  serverMessage: string;
  details?: unknown;
  retryAfterSec?: number | null;
  /** Made on the till without a request. */
  local?: boolean;
}

/** The server answered with an error, or with something that is not an envelope. */
export class ApiError extends Error {
  readonly httpStatus: number;
  readonly errorKey: string;
  readonly serverMessage: string;
  readonly details: unknown;
  readonly retryAfterSec: number | null;
  readonly local: boolean;

  constructor(fields: ApiErrorFields) {
    super(`${fields.httpStatus} ${fields.errorKey}`);
    this.name = "ApiError";
    this.httpStatus = fields.httpStatus;
    this.errorKey = fields.errorKey;
    this.serverMessage = fields.serverMessage;
    this.details = fields.details;
    this.retryAfterSec = fields.retryAfterSec ?? null;
    this.local = fields.local ?? false;
  }

  get retryable(): boolean {
    return this.httpStatus === 429 || this.httpStatus === 408 || this.httpStatus >= 500;
  }
}

export type NetworkReason = "timeout" | "unreachable" | "failed";

/** The request got no answer. */
export class NetworkError extends Error {
  readonly reason: NetworkReason;
  readonly detail: string;
  /** The host's `HTTP_` code, when the host gave one. */
  readonly code: string | null;

  constructor(reason: NetworkReason, detail: string, code: string | null = null) {
    super(`network: ${reason}`);
    this.name = "NetworkError";
    this.reason = reason;
    this.detail = detail;
    this.code = code;
  }
}

// Enough of a server's message, or of the page a proxy sent in its place, to tell it by.
const loggedMessageLength = 300;

/**
 * What a log line says of a request that failed: the server's key with the status and the start of its
 * message, or the reason with the host's code and message.
 */
export function requestFailureFields(error: ApiError | NetworkError): Record<string, string | number> {
  if (error instanceof ApiError) {
    const message = error.serverMessage.slice(0, loggedMessageLength);
    return { error: error.errorKey, status: error.httpStatus, ...(message === "" ? {} : { message }) };
  }
  const prefix = error.code === null ? "" : `${error.code}: `;
  const message = prefix && error.detail.startsWith(prefix) ? error.detail.slice(prefix.length) : error.detail;
  return { error: error.reason, ...(error.code === null ? {} : { code: error.code }), message };
}

export type ClientErrorCode = "NOT_PAIRED" | "REQUEST_REFUSED";

/** The till could not make the request at all. */
export class ClientError extends CodedError<ClientErrorCode> {
  override name = "ClientError";
}

/** A failure of one of the vault commands. */
export class VaultError extends HostCommandError {
  override name = "VaultError";
}

/** The key the till gives an error reply that carries none of its own. */
export function fallbackErrorKey(status: number): string {
  switch (status) {
    case 400:
      return "http.bad-request";
    case 401:
      return "http.unauthorized";
    case 403:
      return "http.forbidden";
    case 404:
      return "http.not-found";
    case 409:
      return "http.conflict";
    case 413:
      return "http.too-large";
    case 429:
      return "http.rate-limited";
  }
  if (status >= 500) return "http.server-error";
  if (status >= 200 && status < 300) return "http.invalid-response";
  return "http.error";
}

export type Envelope = { ok: true; metadata: unknown; message: string } | { ok: false; error: ApiErrorFields };

function parseObject(body: string): Record<string, unknown> | null {
  try {
    const value: unknown = JSON.parse(body);
    return value !== null && typeof value === "object" && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

/** Reads a reply body as the server's envelope: the call's `metadata`, or the error it stands for. */
export function readEnvelope(status: number, body: string): Envelope {
  const json = parseObject(body);
  const success = status >= 200 && status < 300;
  if (success && json && json.status !== "error" && "metadata" in json) {
    return { ok: true, metadata: json.metadata, message: typeof json.message === "string" ? json.message : "" };
  }
  if (success && json?.status !== "error") return { ok: false, error: fallbackError(status, body) };
  return { ok: false, error: errorOf(status, body, json) };
}

/** The error a failed stream's collected body stands for: the server's own key, else `http.error`. */
export function readStreamError(status: number, body: string): ApiErrorFields {
  return errorOf(status, body, parseObject(body), "http.error");
}

function errorOf(
  status: number,
  body: string,
  json: Record<string, unknown> | null,
  fallbackKey = fallbackErrorKey(status),
): ApiErrorFields {
  if (json && typeof json.errorKey === "string") {
    return {
      httpStatus: status,
      errorKey: json.errorKey,
      serverMessage: typeof json.message === "string" ? json.message : "",
      details: json.details,
    };
  }
  return fallbackError(status, body, fallbackKey);
}

function fallbackError(status: number, body: string, errorKey = fallbackErrorKey(status)): ApiErrorFields {
  return { httpStatus: status, errorKey, serverMessage: body.slice(0, 200) };
}

const httpDate = /^(Mon|Tue|Wed|Thu|Fri|Sat|Sun)/;

/** Whole seconds a `retry-after` header asks for, from the time the answer arrived; null when unreadable. */
export function retryAfterSeconds(value: string | undefined, receivedAt: number): number | null {
  if (value === undefined) return null;
  const text = value.trim();
  if (/^\d+(\.\d+)?$/.test(text)) return Math.ceil(Number(text));
  if (!httpDate.test(text)) return null;
  const at = Date.parse(text);
  if (!Number.isFinite(at)) return null;
  return Math.max(0, Math.ceil((at - receivedAt) / 1000));
}
