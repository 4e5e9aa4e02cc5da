import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { cleanTransferNote, crc16CcittFalse, vietQrPayload } from "./vietqr";

// The payload's fields as id, two-digit length and value, in order.
function fields(text: string): Array<[string, string]> {
  const out: Array<[string, string]> = [];
  for (let at = 0; at < text.length; ) {
    const id = text.slice(at, at + 2);
    const length = Number(text.slice(at + 2, at + 4));
    expect(Number.isInteger(length)).toBe(true);
    out.push([id, text.slice(at + 4, at + 4 + length)]);
    at += 4 + length;
    expect(at).toBeLessThanOrEqual(text.length);
  }
  return out;
}

describe("VietQR payloads for any note and amount", () => {
  const bin = fc.string({ unit: fc.constantFrom(..."0123456789"), minLength: 6, maxLength: 6 });
  const account = fc.string({ unit: fc.constantFrom(..."0123456789"), minLength: 1, maxLength: 19 });
  const amount = fc.oneof(fc.integer({ min: -1000, max: 9_999_999_999_999 }), fc.double(), fc.constant(undefined));

  it("is plain ASCII, well framed and carries a matching checksum", () => {
    fc.assert(
      fc.property(bin, account, amount, fc.option(fc.string({ unit: "binary", maxLength: 80 }), { nil: undefined }), (b, acct, amt, note) => {
        const payload = vietQrPayload({ bin: b, accountNumber: acct, amount: amt, note });
        expect(payload).toMatch(/^[\x20-\x7e]+$/);
        const top = fields(payload);
        const crc = top.at(-1)!;
        expect(crc[0]).toBe("63");
        expect(crc[1]).toBe(crc16CcittFalse(payload.slice(0, -4)).toString(16).toUpperCase().padStart(4, "0"));
        const byId = new Map(top);
        const money = byId.get("54");
        if (money !== undefined) {
          expect(money).toMatch(/^[1-9]\d*$/);
          expect(byId.get("01")).toBe("12");
        } else {
          expect(byId.get("01")).toBe("11");
        }
        const extra = byId.get("62");
        if (extra !== undefined) {
          const [[id, text]] = fields(extra) as [[string, string]];
          expect(id).toBe("08");
          expect(text).toMatch(/^[A-Za-z0-9 ]{1,25}$/);
        }
      }),
      { numRuns: 1000 },
    );
  });

  it("keeps a note to the letters every bank app reads", () => {
    fc.assert(
      fc.property(fc.string({ unit: "binary", maxLength: 100 }), (note) => {
        const cleaned = cleanTransferNote(note);
        expect(cleaned).toMatch(/^[A-Za-z0-9 ]{0,25}$/);
        expect(cleanTransferNote(cleaned)).toBe(cleaned);
      }),
      { numRuns: 1000 },
    );
  });
});

describe("an amount the field cannot hold", () => {
  it("makes a QR without an amount rather than one that reads 1e+21", () => {
    for (const amount of [1e21, 10_000_000_000_000, Number.MAX_VALUE]) {
      const payload = vietQrPayload({ bin: "970436", accountNumber: "0123", amount });
      expect(payload).not.toContain("e+");
      expect(payload).toContain("010211");
      expect(payload).not.toMatch(/54\d\d/);
    }
    expect(vietQrPayload({ bin: "970436", accountNumber: "0123", amount: 9_999_999_999_999 })).toContain("54139999999999999");
  });
});
