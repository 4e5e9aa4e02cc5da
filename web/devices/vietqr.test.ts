import { describe, expect, it } from "vitest";
import { cleanTransferNote, crc16CcittFalse, vietQrPayload } from "./vietqr";

/** Splits a TLV run into [id, value] pairs. */
function fields(text: string): [string, string][] {
  const out: [string, string][] = [];
  for (let i = 0; i < text.length; ) {
    const length = Number(text.slice(i + 2, i + 4));
    out.push([text.slice(i, i + 2), text.slice(i + 4, i + 4 + length)]);
    i += 4 + length;
  }
  return out;
}

const account = { bin: "970400", accountNumber: "0987654321" };

describe("vietQrPayload", () => {
  it("has the standard check value", () => {
    expect(crc16CcittFalse("123456789").toString(16).toUpperCase()).toBe("29B1");
  });

  it("builds the dynamic payload with amount and note", () => {
    const payload = vietQrPayload({ ...account, amount: 50_000, note: "HD Q01" });
    expect(fields(payload)).toEqual([
      ["00", "01"],
      ["01", "12"],
      ["38", "0010A00000072701240006970400011009876543210208QRIBFTTA"],
      ["53", "704"],
      ["54", "50000"],
      ["58", "VN"],
      ["62", "0806HD Q01"],
      ["63", "DE35"],
    ]);
    expect(fields(payload)[2]![1]).toHaveLength(54);
  });

  it("builds the static payload without amount and note", () => {
    const payload = vietQrPayload(account);
    expect(payload.slice(-4)).toBe("98A6");
    expect(fields(payload).map(([id]) => id)).toEqual(["00", "01", "38", "53", "58", "63"]);
    expect(fields(payload)[1]).toEqual(["01", "11"]);
    expect(vietQrPayload({ ...account, amount: 0 })).toBe(payload);
  });

  it("checks the whole text up to and including 6304", () => {
    const payload = vietQrPayload({ ...account, amount: 1_234 });
    const crc = crc16CcittFalse(payload.slice(0, -4)).toString(16).toUpperCase().padStart(4, "0");
    expect(payload.slice(-8)).toBe(`6304${crc}`);
  });

  it("truncates the amount", () => {
    expect(fields(vietQrPayload({ ...account, amount: 150_000.9 }))).toContainEqual(["54", "150000"]);
  });

  it.each([
    ["Hóa đơn #HD-01", "Hoa don HD01"],
    ["  Đặt cọc  ", "dat coc"],
    ["THU NO", "THU NO"],
    ["a very long note that goes past the limit", "a very long note that goe"],
    ["#!?.-", ""],
  ])("cleans the note %j to %j", (note, cleaned) => {
    expect(cleanTransferNote(note)).toBe(cleaned);
  });

  it("drops field 62 with a note of punctuation only", () => {
    expect(vietQrPayload({ ...account, note: "#!?" })).toBe(vietQrPayload(account));
  });
});
