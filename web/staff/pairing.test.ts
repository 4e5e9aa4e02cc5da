import { describe, expect, it } from "vitest";
import { ApiError, NetworkError } from "../sync";
import {
  checkOrigin,
  normaliseCode,
  normaliseSlug,
  PairingError,
  pairingErrorKey,
  readPairingReply,
  type PairingErrorCode,
} from "./pairing";

describe("the store address", () => {
  it.each([
    ["shop-1", "shop-1"],
    ["  Shop-1  ", "shop-1"],
    ["HTTPS://Shop-1.quillmere.com/some/path?x=1", "shop-1"],
    ["http://shop-1.quillmere.com#top", "shop-1"],
    ["shop-1.localhost:5173", "shop-1"],
    ["shop-1.localhost", "shop-1"],
    ["a".repeat(63), "a".repeat(63)],
    ["a".repeat(64), null],
    ["shop_1", null],
    ["-shop", null],
    ["shop-", null],
    ["", null],
    ["quillmere.com", null],
    ["shop.other.com", null],
  ])("%j is %j", (typed, slug) => {
    expect(normaliseSlug(typed, "quillmere.com")).toBe(slug);
  });
});

describe("the pairing code", () => {
  it.each([
    ["123456", "123456"],
    ["123 456", "123456"],
    ["12-34 56", "123456"],
    [" 123456 ", "123456"],
    ["12345", null],
    ["1234567", null],
    ["12a456", null],
  ])("%j is %j", (typed, code) => {
    expect(normaliseCode(typed)).toBe(code);
  });
});

describe("the server origin", () => {
  it.each([
    ["https://api.example.com", "https://api.example.com"],
    ["https://API.example.com:8443/", "https://api.example.com:8443"],
    ["http://localhost:8080", "http://localhost:8080"],
    ["http://till.localhost", "http://till.localhost"],
    ["http://127.0.0.1:4000/", "http://127.0.0.1:4000"],
    ["http://[::1]:4000", "http://[::1]:4000"],
    ["http://192.168.1.20:8080", null],
    ["http://api.example.com", null],
    ["https://api.example.com/api", null],
    ["https://api.example.com/?a=1", null],
    ["https://api.example.com/#x", null],
    ["https://user:pw@api.example.com", null],
    ["ftp://api.example.com", null],
    ["api.example.com", null],
  ])("%j is %j", (typed, origin) => {
    expect(checkOrigin(typed)).toBe(origin);
  });
});

describe("the pairing reply", () => {
  const good = {
    device: { id: "d1", code: "Q01", name: "Quầy 1", branch: { id: "b1", code: "CN01", name: "Chi nhánh 1" } },
    device_key: "k",
    device_token: "t",
    last_device_seq: 0,
  };

  it("is read with missing names as empty texts", () => {
    expect(readPairingReply({ ...good, device: { id: "d1" } })).toEqual({
      device: { id: "d1", code: "", name: "", branch: { id: "", code: "", name: "" } },
      deviceKey: "k",
      deviceToken: "t",
      lastDeviceSeq: 0,
    });
  });

  it.each([
    ["no device", { ...good, device: undefined }],
    ["a blank device id", { ...good, device: { ...good.device, id: "  " } }],
    ["a blank key", { ...good, device_key: " " }],
    ["no token", { ...good, device_token: undefined }],
    ["a negative sequence", { ...good, last_device_seq: -1 }],
    ["a fractional sequence", { ...good, last_device_seq: 1.5 }],
    ["a sequence as text", { ...good, last_device_seq: "4" }],
    ["not an object", "paired"],
  ])("with %s is refused", (_name, reply) => {
    expect(readPairingReply(reply)).toBeNull();
  });
});

describe("the text for a pairing failure", () => {
  const api = (httpStatus: number, errorKey: string, retryAfterSec: number | null = null) =>
    new ApiError({ httpStatus, errorKey, serverMessage: "", retryAfterSec });

  it.each<[string, unknown, string, number]>([
    ["a wrong code", api(400, "device.pairing-invalid"), "pairing.errors.invalidCode", 10],
    ["a lock of 61 s", api(429, "device.pairing-locked", 61), "pairing.errors.locked", 2],
    ["a lock of 10 s", api(429, "device.pairing-locked", 10), "pairing.errors.locked", 1],
    ["a lock of unknown length", api(429, "device.pairing-locked"), "pairing.errors.locked", 10],
    ["an unknown store", api(404, "tenant.not-found"), "pairing.errors.storeNotFound", 10],
    ["another bad request", api(400, "http.bad-request"), "pairing.errors.badRequest", 10],
    ["a server failure", api(503, "http.server-error"), "pairing.errors.serverTrouble", 10],
    ["a forbidden answer", api(403, "http.forbidden"), "pairing.errors.other", 10],
    ["no answer", new NetworkError("timeout", ""), "pairing.errors.network", 10],
    ["anything else", new Error("boom"), "pairing.errors.other", 10],
  ])("%s", (_name, failure, key, minutes) => {
    expect(pairingErrorKey(failure)).toEqual({ key, minutes });
  });

  it.each<[PairingErrorCode, string]>([
    ["INVALID_SLUG", "pairing.errors.badSlug"],
    ["INVALID_CODE", "pairing.errors.badCode"],
    ["INVALID_ORIGIN", "pairing.errors.badOrigin"],
    ["BAD_RESPONSE", "pairing.errors.serverTrouble"],
    ["OTHER_DEVICE_HAS_UNSENT", "pairing.errors.otherDeviceUnsent"],
    ["LOCAL_WRITE_FAILED", "pairing.errors.localFailed"],
    ["SECRET_WRITE_FAILED", "pairing.errors.secretFailed"],
  ])("%s", (code, key) => {
    expect(pairingErrorKey(new PairingError(code, "x")).key).toBe(key);
  });
});
