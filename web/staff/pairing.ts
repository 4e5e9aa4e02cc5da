// Pairing the till with one store: the server hands out the device's identity,
// which goes into the register, and its credentials, which go into the vault.
import { dbClient, serverSchemaVersion, type Db, type Statement } from "../data";
import { CodedError, log } from "../shell";
import {
  api,
  ApiError,
  countUnsynced,
  NetworkError,
  raiseNextDeviceSeqStatement,
  readAllSyncState,
  readNextDeviceSeq,
  readSyncState,
  secrets,
  syncKeys,
  syncStateStatement,
  type ApiClient,
  type Secrets,
} from "../sync";
import { storeAddressDomain } from "./buildSettings";
import { useSessionStore } from "./session";
import { statusStore, type DeviceFields } from "./status";

export type PairingErrorCode =
  | "INVALID_SLUG"
  | "INVALID_CODE"
  | "INVALID_ORIGIN"
  | "BAD_RESPONSE"
  | "OTHER_DEVICE_HAS_UNSENT"
  | "LOCAL_WRITE_FAILED"
  | "SECRET_WRITE_FAILED";

export class PairingError extends CodedError<PairingErrorCode> {
  override name = "PairingError";
}

export const syncProtocolVersion = 1;

export interface PairingInput {
  origin: string;
  slug: string;
  code: string;
  /** Null when unknown. */
  appVersion: string | null;
}

export interface PairedDevice {
  id: string;
  code: string;
  name: string;
  branch: { id: string; code: string; name: string };
}

export interface PairingResult {
  device: PairedDevice;
  lastDeviceSeq: number;
  nextDeviceSeq: number | null;
  clearedOtherDeviceData: boolean;
}

export interface PairingDeps {
  db: Db;
  api: Pick<ApiClient, "post" | "forgetPairing">;
  secrets: Pick<Secrets, "storePairing">;
  now(): number;
}

const defaultDeps: PairingDeps = { db: dbClient, api, secrets, now: Date.now };

const slugPattern = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/;

/** The store's slug from what was typed, a bare slug or the store's web address; null when it is not one. */
export function normaliseSlug(typed: string, domain: string = storeAddressDomain): string | null {
  let slug = typed.trim().toLowerCase();
  slug = slug.replace(/^https?:\/\//, "");
  slug = slug.replace(/[/?#].*$/s, "");
  const suffix = `.${domain.toLowerCase()}`;
  if (domain !== "" && slug.endsWith(suffix)) slug = slug.slice(0, -suffix.length);
  slug = slug.replace(/\.localhost(?::\d*)?$/, "");
  return slugPattern.test(slug) ? slug : null;
}

/** Six digits, with any spaces and hyphens between them dropped; null otherwise. */
export function normaliseCode(typed: string): string | null {
  const code = typed.replace(/[\s-]/g, "");
  return /^\d{6}$/.test(code) ? code : null;
}

function isThisMachine(host: string): boolean {
  return host === "localhost" || host.endsWith(".localhost") || host === "127.0.0.1" || host === "[::1]";
}

/** The server's origin when it is https, or http to this machine, with nothing after it; null otherwise. */
export function checkOrigin(typed: string): string | null {
  let url: URL;
  try {
    url = new URL(typed.trim());
  } catch {
    return null;
  }
  if (url.pathname !== "/" && url.pathname !== "") return null;
  if (url.search !== "" || url.hash !== "" || url.username !== "" || url.password !== "") return null;
  if (url.protocol === "https:") return url.origin;
  if (url.protocol === "http:" && isThisMachine(url.hostname)) return url.origin;
  return null;
}

const isFilled = (value: unknown): value is string => typeof value === "string" && value.trim() !== "";
const textOf = (value: unknown): string => (typeof value === "string" ? value : "");

interface Credentials {
  device: PairedDevice;
  deviceKey: string;
  deviceToken: string;
  lastDeviceSeq: number;
}

/** The pairing reply's fields, or null when it is not a pairing. */
export function readPairingReply(reply: unknown): Credentials | null {
  if (reply === null || typeof reply !== "object") return null;
  const r = reply as Record<string, unknown>;
  const device = r.device as Record<string, unknown> | null | undefined;
  if (device === null || typeof device !== "object") return null;
  if (!isFilled(device.id) || !isFilled(r.device_key) || !isFilled(r.device_token)) return null;
  const seq = r.last_device_seq;
  if (typeof seq !== "number" || !Number.isSafeInteger(seq) || seq < 0) return null;
  const branch = (device.branch ?? {}) as Record<string, unknown>;
  return {
    device: {
      id: device.id,
      code: textOf(device.code),
      name: textOf(device.name),
      branch: { id: textOf(branch?.id), code: textOf(branch?.code), name: textOf(branch?.name) },
    },
    deviceKey: r.device_key,
    deviceToken: r.device_token,
    lastDeviceSeq: seq,
  };
}

const quoted = (name: string) => `"${name.replaceAll('"', '""')}"`;

// Document numbers only ever go on: a till paired again the same day under its old code
// would otherwise number its next documents as the ones the store already holds.
const keptThroughWipe = new Set(["document_counters"]);

/** Empties every table but the schema and the document counters, inside the caller's transaction. */
export async function localWipeStatements(db: Db): Promise<Statement[]> {
  const rows = await db.query<{ name: string }>("SELECT name FROM sqlite_master WHERE type = 'table'");
  const tables = rows
    .map((r) => r.name)
    .filter((name) => !name.startsWith("sqlite_") && !name.includes("_fts") && !keptThroughWipe.has(name))
    .sort();
  return [
    { sql: "PRAGMA defer_foreign_keys = ON" },
    // The outbox only lets settled events go.
    { sql: "UPDATE sync_outbox SET status = 'ACKNOWLEDGED' WHERE status = 'NEEDS_REVIEW'" },
    ...tables.map((name) => ({ sql: `DELETE FROM ${quoted(name)}` })),
  ];
}

function registerStatements(credentials: Credentials, slug: string, pairedAt: string): Statement[] {
  const { device, lastDeviceSeq } = credentials;
  return [
    syncStateStatement(syncKeys.deviceId, device.id),
    syncStateStatement(syncKeys.deviceCode, device.code),
    syncStateStatement(syncKeys.deviceName, device.name),
    syncStateStatement(syncKeys.branchId, device.branch.id),
    syncStateStatement(syncKeys.branchCode, device.branch.code),
    syncStateStatement(syncKeys.branchName, device.branch.name),
    syncStateStatement(syncKeys.storeSlug, slug),
    syncStateStatement(syncKeys.pairedAt, pairedAt),
    syncStateStatement(syncKeys.syncProtocolVersion, String(syncProtocolVersion)),
    raiseNextDeviceSeqStatement(lastDeviceSeq + 1),
  ];
}

const detailOf = (error: unknown): string => (error instanceof Error ? error.message : String(error));

/** Pairs the till with a store by its one-time code. */
export async function pairDevice(input: PairingInput, deps: PairingDeps = defaultDeps): Promise<PairingResult> {
  const slug = normaliseSlug(input.slug);
  if (slug === null) throw new PairingError("INVALID_SLUG", "the store address is not valid");
  const code = normaliseCode(input.code);
  if (code === null) throw new PairingError("INVALID_CODE", "the pairing code is six digits");
  const origin = checkOrigin(input.origin);
  if (origin === null) {
    throw new PairingError("INVALID_ORIGIN", "the server address must be https (or http to this machine)");
  }

  const reply = await deps.api.post(
    "/devices/pair",
    {
      code,
      ...(input.appVersion ? { app_version: input.appVersion } : {}),
      db_schema_version: serverSchemaVersion,
      sync_protocol_version: syncProtocolVersion,
    },
    { auth: "none", origin, headers: { "x-store-slug": slug } },
  );
  const credentials = readPairingReply(reply);
  if (!credentials) throw new PairingError("BAD_RESPONSE", "the server's answer does not look like a pairing");

  const { db } = deps;
  const storedId = await readSyncState(db, syncKeys.deviceId);
  const otherDevice = storedId !== null && storedId !== credentials.device.id;
  if (otherDevice && (await countUnsynced(db)) > 0) {
    throw new PairingError(
      "OTHER_DEVICE_HAS_UNSENT",
      "this machine still holds sales of another device that were never sent",
    );
  }

  try {
    const wipe = otherDevice ? await localWipeStatements(db) : [];
    const pairedAt = new Date(deps.now()).toISOString();
    await db.transaction([...wipe, ...registerStatements(credentials, slug, pairedAt)]);
  } catch (error) {
    log.error("pairing: the database refused", { error });
    throw new PairingError("LOCAL_WRITE_FAILED", detailOf(error));
  }

  try {
    await deps.secrets.storePairing({
      origin,
      deviceId: credentials.device.id,
      deviceKey: credentials.deviceKey,
      deviceToken: credentials.deviceToken,
    });
  } catch (error) {
    log.error("pairing: the Credential Manager refused", { error });
    throw new PairingError("SECRET_WRITE_FAILED", detailOf(error));
  }

  deps.api.forgetPairing();
  // The member's rights came with the old pairing (and, for another device, its wiped staff).
  useSessionStore.getState().end("start");
  const nextDeviceSeq = await readNextDeviceSeq(db);
  log.info("machine paired", {
    deviceCode: credentials.device.code,
    branchCode: credentials.device.branch.code,
    lastDeviceSeq: credentials.lastDeviceSeq,
    nextDeviceSeq,
    clearedOtherDeviceData: otherDevice,
  });

  const status = statusStore().getState();
  status.setStatus({
    deviceCode: credentials.device.code || null,
    deviceName: credentials.device.name || null,
    branch: credentials.device.branch.name || null,
    storeSlug: slug,
    deviceState: "ok",
  });
  status.setRepairRequested(false);
  status.bumpPairing();
  return {
    device: credentials.device,
    lastDeviceSeq: credentials.lastDeviceSeq,
    nextDeviceSeq,
    clearedOtherDeviceData: otherDevice,
  };
}

export interface DeviceInfo {
  deviceCode: string | null;
  deviceName: string | null;
  branchName: string | null;
  storeSlug: string | null;
  pairedAt: string | null;
}

/** The paired device as the register holds it, blank values as null. */
export async function readDeviceInfo(db: Db = dbClient): Promise<DeviceInfo> {
  const all = await readAllSyncState(db);
  const value = (key: string) => (all[key]?.trim() ? all[key] : null);
  return {
    deviceCode: value(syncKeys.deviceCode),
    deviceName: value(syncKeys.deviceName),
    branchName: value(syncKeys.branchName),
    storeSlug: value(syncKeys.storeSlug),
    pairedAt: value(syncKeys.pairedAt),
  };
}

/** The status store's device fields from the register's device info. */
export function deviceFieldsOf(info: DeviceInfo): DeviceFields {
  return {
    deviceCode: info.deviceCode,
    deviceName: info.deviceName,
    branch: info.branchName,
    storeSlug: info.storeSlug,
  };
}

/** The page's record of a failed pairing: the kind and its message, which carry no secret. */
export function logPairingFailure(failure: unknown): void {
  const name = failure instanceof Error ? failure.name : "Error";
  const message = failure instanceof Error ? failure.message : String(failure);
  log.warn("pairing failed", { name, message });
}

export type PairingErrorKey =
  | "invalidCode"
  | "locked"
  | "storeNotFound"
  | "badRequest"
  | "serverTrouble"
  | "network"
  | "badSlug"
  | "badCode"
  | "badOrigin"
  | "otherDeviceUnsent"
  | "localFailed"
  | "secretFailed"
  | "other";

const pairingErrorKeys: Record<PairingErrorCode, PairingErrorKey> = {
  INVALID_SLUG: "badSlug",
  INVALID_CODE: "badCode",
  INVALID_ORIGIN: "badOrigin",
  BAD_RESPONSE: "serverTrouble",
  OTHER_DEVICE_HAS_UNSENT: "otherDeviceUnsent",
  LOCAL_WRITE_FAILED: "localFailed",
  SECRET_WRITE_FAILED: "secretFailed",
};

/** The `pairing.errors` text for a failure, and the minutes it asks to wait. */
export function pairingErrorKey(error: unknown): { key: `pairing.errors.${PairingErrorKey}`; minutes: number } {
  const minutes =
    error instanceof ApiError && error.retryAfterSec !== null ? Math.max(1, Math.ceil(error.retryAfterSec / 60)) : 10;
  const key = ((): PairingErrorKey => {
    if (error instanceof ApiError) {
      if (error.errorKey === "device.pairing-invalid") return "invalidCode";
      if (error.errorKey === "device.pairing-locked") return "locked";
      if (error.errorKey === "tenant.not-found") return "storeNotFound";
      if (error.httpStatus === 400) return "badRequest";
      return error.retryable ? "serverTrouble" : "other";
    }
    if (error instanceof PairingError) return pairingErrorKeys[error.code];
    if (error instanceof NetworkError) return "network";
    return "other";
  })();
  return { key: `pairing.errors.${key}`, minutes };
}
