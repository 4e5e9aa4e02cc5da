// Bank-transfer payload in the merchant-presented form Vietnamese banking apps read.

export interface VietQrInput {
  bin: string;
  accountNumber: string;
  amount?: number;
  note?: string;
}

function field(id: string, value: string): string {
  if (value.length > 99) throw new RangeError(`QR field ${id} is longer than 99 characters`);
  return `${id}${String(value.length).padStart(2, "0")}${value}`;
}

/** Accent-free letters, digits and spaces only, at most 25 characters: what every bank app accepts. */
export function cleanTransferNote(note: string): string {
  return note
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .replace(/[đĐ]/g, "d")
    .replace(/[^A-Za-z0-9 ]/g, "")
    .trim()
    .slice(0, 25);
}

/** CRC-16/CCITT-FALSE over the text's character codes (ASCII only). */
export function crc16CcittFalse(text: string): number {
  let crc = 0xffff;
  for (let i = 0; i < text.length; i++) {
    crc ^= (text.charCodeAt(i) & 0xff) << 8;
    for (let bit = 0; bit < 8; bit++) crc = crc & 0x8000 ? ((crc << 1) ^ 0x1021) & 0xffff : (crc << 1) & 0xffff;
  }
  return crc;
}

// The longest amount the field holds; past it a number would print as 1e+21.
const maxQrAmount = 9_999_999_999_999;

export function vietQrPayload({ bin, accountNumber, amount, note }: VietQrInput): string {
  const whole = amount !== undefined && Number.isFinite(amount) ? Math.trunc(amount) : 0;
  const dynamic = amount !== undefined && amount > 0 && whole > 0 && whole <= maxQrAmount;
  const beneficiary = field("00", bin) + field("01", accountNumber);
  const merchant = field("00", "A000000727") + field("01", beneficiary) + field("02", "QRIBFTTA");
  const cleaned = note === undefined ? "" : cleanTransferNote(note);
  let text =
    field("00", "01") +
    field("01", dynamic ? "12" : "11") +
    field("38", merchant) +
    field("53", "704") +
    (dynamic ? field("54", String(whole)) : "") +
    field("58", "VN") +
    (cleaned ? field("62", field("08", cleaned)) : "");
  text += "6304";
  return text + crc16CcittFalse(text).toString(16).toUpperCase().padStart(4, "0");
}
