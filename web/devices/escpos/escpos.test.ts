import { describe, expect, it } from "vitest";
import {
  buildReceiptBlocks,
  code128Modules,
  code128Values,
  code128Widths,
  cutPaper,
  drawerPulse,
  encodeBitmapReceipt,
  encodeCp1258,
  encodeTextReceipt,
  escposCode128,
  escposQr,
  feedLines,
  rasterBands,
  receiptLabels,
  sampleReceipt,
  toBase64,
  toMonoBitmap,
} from ".";
import type { ReceiptBlock } from ".";

const hex = (bytes: ArrayLike<number>) =>
  Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, "0")).join(" ");
const ascii = (text: string) => Array.from(text, (c) => c.charCodeAt(0));
/** Text-mode bytes of the blocks without the fixed start and end. */
function body(blocks: ReceiptBlock[], paper: "58mm" | "80mm" = "58mm"): number[] {
  const bytes = Array.from(encodeTextReceipt(blocks, paper));
  expect(hex(bytes.slice(0, 5))).toBe("1B 40 1B 74 1E");
  expect(hex(bytes.slice(-7))).toBe("1B 64 03 1D 56 42 03");
  return bytes.slice(5, -7);
}

interface PrinterBarcode {
  text: string;
  module: number;
  /** The code sets in the order they are used, e.g. "BC". */
  sets: string;
  /** Width on paper with ten modules of quiet zone each side. */
  dots: number;
}

/** Every printer Code 128 command in the bytes, read back as the printer reads its code-set escapes. */
function printerBarcodes(bytes: number[]): PrinterBarcode[] {
  const found: PrinterBarcode[] = [];
  for (let at = 0; at < bytes.length - 3; at++) {
    if (bytes[at] !== 29 || bytes[at + 1] !== 107 || bytes[at + 2] !== 73) continue;
    const module = bytes[bytes.lastIndexOf(119, at) + 1]!;
    const data = bytes.slice(at + 4, at + 4 + bytes[at + 3]!);
    let set = "";
    let sets = "";
    let text = "";
    // Start and checksum.
    let symbols = 2;
    for (let i = 0; i < data.length; i++) {
      if (data[i] === 123 && data[i + 1] !== 123) {
        const next = String.fromCharCode(data[++i]!);
        if (next !== "B" && next !== "C") throw new Error(`unknown escape {${next}`);
        if (set) symbols++;
        set = next;
        sets += next;
        continue;
      }
      if (set === "B") text += String.fromCharCode(data[i]!);
      else if (set === "C" && data[i]! <= 99) text += String(data[i]).padStart(2, "0");
      else throw new Error(`byte ${data[i]} in set ${set || "none"}`);
      if (data[i] === 123) i++;
      symbols++;
    }
    found.push({ text, module, sets, dots: (11 * symbols + 13 + 20) * module });
  }
  return found;
}

describe("windows-1258 text", () => {
  it.each([
    ["Giảm giá", "47 69 61 D2 6D 20 67 69 E1"],
    ["TỔNG", "54 D4 D2 4E 47"],
    ["ấ", "E2 EC"],
    ["ạ", "61 F2"],
    ["a\tb\nc", "61 3F 62 3F 63"],
    ["€₫×—", "80 FE D7 97"],
    ["✓", "3F"],
    ["Đ", "D0"],
    // Already decomposed input is composed first.
    ["a\u0323", "61 F2"],
  ])("%j encodes to %s", (text, bytes) => {
    expect(hex(encodeCp1258(text))).toBe(bytes);
  });
});

describe("byte builders", () => {
  it("limits the feed and gives nothing for none", () => {
    expect(feedLines(0)).toEqual([]);
    expect(feedLines(300)).toEqual([27, 100, 255]);
    expect(cutPaper()).toEqual([29, 86, 66, 3]);
    expect(drawerPulse(1)).toEqual([27, 112, 1, 25, 250]);
  });

  it("cuts a 300-row image into bands of 128, 128 and 44 rows", () => {
    const width = 20;
    const mono = new Uint8Array(width * 300);
    mono[0] = 1; // top-left dot: the high bit of the first byte
    mono[width * 299 + 19] = 1; // last dot of the last row
    const bytes = rasterBands(mono, width, 300);
    const rowBytes = 3;
    const headers = [0, 8 + 128 * rowBytes, 16 + 256 * rowBytes].map((at) => hex(bytes.slice(at, at + 8)));
    expect(headers).toEqual(["1D 76 30 00 03 00 80 00", "1D 76 30 00 03 00 80 00", "1D 76 30 00 03 00 2C 00"]);
    expect(bytes.length).toBe(24 + 300 * rowBytes);
    expect(bytes[8]).toBe(0x80);
    expect(hex(bytes.slice(-3))).toBe("00 00 10");
  });

  it("sends a QR code with model, size, level, data and print", () => {
    expect(hex(escposQr("AB", 6))).toBe(
      "1D 28 6B 04 00 31 41 32 00 1D 28 6B 03 00 31 43 06 1D 28 6B 03 00 31 45 31 " +
        "1D 28 6B 05 00 31 50 30 41 42 1D 28 6B 03 00 31 51 30 0A",
    );
    expect(escposQr("A".repeat(300)).slice(25, 33)).toEqual([29, 40, 107, 303 & 0xff, 1, 49, 80, 48]);
    expect(escposQr("x", 40)[16]).toBe(16);
  });

  it("sends a Code 128 B barcode without its text line", () => {
    expect(hex(escposCode128("HD1", 9, 300))).toBe("1D 68 FF 1D 77 06 1D 48 00 1D 6B 49 05 7B 42 48 44 31");
  });

  it.each([
    ["plain ASCII", "HD1", [0x48, 0x44, 0x31]],
    ["a character outside the basic plane", "a\u{1F600}b", [0x61, 0x1f600 & 127, 0x62]],
    ["Vietnamese letters", "Đơn", [0x110 & 127, 0x1a1 & 127, 0x6e]],
  ])("counts exactly the bytes it sends for %s", (_, text, codes) => {
    const qr = escposQr(text);
    const stored = qr.slice(25);
    expect(stored.slice(0, 3)).toEqual([29, 40, 107]);
    expect(stored[3]! + stored[4]! * 256).toBe(codes.length + 3);
    expect(stored.slice(8, 8 + codes.length)).toEqual(codes);
    expect(stored.slice(8 + codes.length, 11 + codes.length)).toEqual([29, 40, 107]);
    const barcode = escposCode128(text);
    expect(barcode[12]).toBe(codes.length + 2);
    expect(barcode.slice(13)).toEqual([123, 66, ...codes]);
  });
});

describe("Code 128 B", () => {
  it.each([
    ["A", [104, 33, 34]],
    ["Wikipedia", [104, 55, 73, 75, 73, 80, 69, 68, 73, 65, 88]],
    ["Q01260102000001", [104, 49, 16, 17, 18, 22, 16, 17, 16, 18, 16, 16, 16, 16, 16, 17, 78]],
  ])("%s has the values %j", (text, values) => {
    expect(code128Values(text)).toEqual(values);
  });

  it("draws start, data, checksum and stop in the standard widths", () => {
    expect(code128Widths("A")).toEqual([2, 1, 1, 2, 1, 4, 1, 1, 1, 3, 2, 3, 1, 3, 1, 1, 2, 3, 2, 3, 3, 1, 1, 1, 2]);
    for (const text of ["A", "HD-Q01-260102", "~ }"]) {
      expect(code128Widths(text).reduce((a, b) => a + b)).toBe(code128Modules(text));
    }
  });

  it("refuses text that is not printable ASCII", () => {
    expect(() => code128Values("Đơn")).toThrow("Code 128 B takes printable ASCII only");
    expect(() => code128Values("")).toThrow("Code 128 B takes printable ASCII only");
  });
});

describe("text mode", () => {
  it("draws a rule to the column count and keeps one blank in a full pair", () => {
    const full = "x".repeat(20);
    expect(body([{ kind: "rule" }, { kind: "pair", left: full, right: "y".repeat(12) }])).toEqual([
      ...ascii("-".repeat(32)),
      10,
      ...ascii(`${full} ${"y".repeat(12)}`),
      10,
    ]);
    expect(body([{ kind: "rule" }], "80mm")).toEqual([...ascii("-".repeat(48)), 10]);
  });

  it("changes the alignment only when a block needs another", () => {
    expect(
      body([
        { kind: "center", text: "A" },
        { kind: "gap" },
        { kind: "center", text: "B" },
        { kind: "pair", left: "C", right: "" },
      ]),
    ).toEqual([27, 97, 1, 65, 10, 10, 66, 10, 27, 97, 0, 67, ...ascii(" ".repeat(31)), 10]);
  });

  it("skips a barcode that is not printable ASCII and keeps the gap before it", () => {
    expect(body([{ kind: "gap" }, { kind: "barcode", value: "HĐ01" }])).toEqual([10]);
  });

  it("skips a barcode too long for the printer's count or wider than the line instead of sending a broken command", () => {
    expect(body([{ kind: "barcode", value: "1".repeat(254) }], "80mm")).toEqual([]);
    expect(body([{ kind: "barcode", value: "1".repeat(253) }], "80mm")).toEqual([]);
    expect(() => escposCode128("1".repeat(254))).toThrow(RangeError);
    expect(printerBarcodes(body([{ kind: "barcode", value: "1".repeat(40) }], "58mm"))).toHaveLength(1);
  });

  // Realistic till codes and order numbers as the receipt carries them, and values with "{".
  it.each([
    ["Q01260102000001", "58mm", 2, "BC"],
    ["Q01260102000001", "80mm", 2, "B"],
    ["THQ01260102000001", "58mm", 2, "BC"],
    ["THQ01260102000001", "80mm", 2, "B"],
    ["QUAY01261231999999", "58mm", 2, "BC"],
    ["QUAY01261231999999", "80mm", 2, "B"],
    ["POS2261231000123", "58mm", 2, "BC"],
    ["T1260102000001", "58mm", 2, "BC"],
    ["THKHOCHINH1260102000001", "58mm", 1, "BC"],
    ["THKHOCHINH1260102000001", "80mm", 2, "BC"],
    ["Q260102000001", "58mm", 2, "BC"],
    ["Q26010200001", "58mm", 2, "B"],
    ["12345678901234", "58mm", 2, "C"],
    ["HD{01", "58mm", 2, "B"],
    ["{{}", "80mm", 2, "B"],
    ["A{1234567890123456", "58mm", 2, "BC"],
  ] as const)("sends %s on %s so that it fits the line and reads back", (value, paper, module, sets) => {
    const [barcode, ...others] = printerBarcodes(body([{ kind: "barcode", value }], paper));
    expect(others).toEqual([]);
    expect(barcode!.text).toBe(value);
    expect([barcode!.module, barcode!.sets]).toEqual([module, sets]);
    expect(barcode!.dots).toBeLessThanOrEqual(paper === "58mm" ? 384 : 576);
  });

  it("leaves out a barcode that cannot fit the line even at the finest bars", () => {
    const value = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefg";
    expect(body([{ kind: "barcode", value }], "58mm")).toEqual([]);
    expect(printerBarcodes(body([{ kind: "barcode", value }], "80mm"))[0]!.text).toBe(value);
  });

  it("prints the barcode centred at height 56 and a QR with the paper's module size", () => {
    const barcode = body([{ kind: "barcode", value: "Q1", caption: "Q1" }]);
    expect(hex(barcode)).toBe("1B 61 01 1D 68 38 1D 77 02 1D 48 00 1D 6B 49 04 7B 42 51 31 0A 51 31 0A");
    expect(body([{ kind: "qr", payload: "P" }])[3 + 16]).toBe(5);
    expect(body([{ kind: "qr", payload: "P" }], "80mm")[3 + 16]).toBe(6);
  });

  it("ends with feed and cut, and with the drawer pulse when asked", () => {
    const plain = encodeTextReceipt([], "80mm");
    expect(hex(plain.slice(-4))).toBe("1D 56 42 03");
    const drawer = encodeTextReceipt([], "80mm", { openDrawer: true, drawerPin: 1 });
    expect(hex(drawer.slice(-12))).toBe("1B 64 03 1D 56 42 03 1B 70 01 19 FA");
  });
});

describe("bitmap mode", () => {
  it("frames the image with init, left alignment, bands, feed, cut and pulse", () => {
    const image = { mono: new Uint8Array(576 * 130), width: 576, height: 130 };
    const bytes = encodeBitmapReceipt(image, { openDrawer: true });
    expect(hex(bytes.slice(0, 13))).toBe("1B 40 1B 61 00 1D 76 30 00 48 00 80 00");
    expect(bytes.length).toBe(5 + 16 + 72 * 130 + 7 + 5);
    expect(hex(bytes.slice(-12))).toBe("1B 64 03 1D 56 42 03 1B 70 00 19 FA");
  });

  it("turns dark and half-transparent pixels into dots, transparent ones into white", () => {
    const rgba = [0, 0, 0, 255, 0, 0, 0, 0, 200, 200, 200, 255, 0, 0, 0, 128, 150, 150, 150];
    expect(Array.from(toMonoBitmap(rgba, 5, 1))).toEqual([1, 0, 0, 1, 1]);
    expect(Array.from(toMonoBitmap([170, 170, 170, 255], 1, 1, 180))).toEqual([1]);
  });
});

describe("base64", () => {
  it("has padding only at the end for a payload longer than one chunk", () => {
    const bytes = Uint8Array.from({ length: 51_200 }, (_, i) => (i * 7 + 3) & 0xff);
    const text = toBase64(bytes);
    expect(Uint8Array.from(atob(text), (c) => c.charCodeAt(0))).toEqual(bytes);
    expect(text).toHaveLength(Math.ceil(51_200 / 3) * 4);
    expect(text.indexOf("=")).toBe(text.length - 1);
    expect(toBase64([])).toBe("");
    expect(toBase64([255])).toBe("/w==");
  });
});

describe("sales receipt blocks", () => {
  it("lays out the sample receipt in order", () => {
    const blocks = buildReceiptBlocks(sampleReceipt);
    expect(blocks.slice(0, 8).map((b) => b.kind)).toEqual([
      "center",
      "center",
      "center",
      "gap",
      "center",
      "center",
      "center",
      "pair",
    ]);
    expect(blocks).toContainEqual({ kind: "center", text: "ĐT: 0901 234 567", size: "small" });
    expect(blocks).toContainEqual({ kind: "pair", left: "  0,85 kg × 135.000", right: "", size: "small" });
    expect(blocks).toContainEqual({ kind: "pair", left: "TỔNG CỘNG", right: "270.000", bold: true, size: "large" });
    expect(blocks).toContainEqual({ kind: "pair", left: "Tiền mặt", right: "300.000" });
    expect(blocks).toContainEqual({ kind: "pair", left: "Giảm giá", right: "-8.750" });
    expect(blocks).toContainEqual({ kind: "pair", left: "Tiền thừa", right: "30.000" });
    expect(blocks.slice(-2)).toEqual([
      { kind: "rule" },
      { kind: "center", text: "Cảm ơn quý khách — Hẹn gặp lại!", size: "caption" },
    ]);
  });

  it("shows the payment method and paid amount when the payment list is empty", () => {
    const blocks = buildReceiptBlocks({ ...sampleReceipt, payments: [], paymentMethod: "Thanh toán", paid: 0 });
    expect(blocks).toContainEqual({ kind: "pair", left: "Thanh toán", right: "0" });
  });

  it("has no customer section for zero points and no customer", () => {
    const blocks = buildReceiptBlocks({ ...sampleReceipt, footer: "", points: { earned: 0, redeemed: 0, balance: 0 } });
    expect(blocks.filter((b) => b.kind === "rule")).toHaveLength(2);
  });

  it.each([
    [
      "vi",
      {
        cancelled: ["ĐƠN ĐÃ HỦY", "Đã hủy lúc 18/12/2026 10:05", "Lý do: Khách đổi ý"],
        returns: [
          ["Trừ vào nợ đơn này", "-45.000"],
          ["Hoàn lại khách", "0"],
          ["Giá trị đơn sau trả hàng", "45.000"],
          ["Còn nợ đơn này", "5.000"],
        ],
      },
    ],
    [
      "en",
      {
        cancelled: ["SALE CANCELLED", "Cancelled at 18/12/2026 10:05", "Reason: Khách đổi ý"],
        returns: [
          ["Taken off the debt", "-45.000"],
          ["Refunded", "0"],
          ["Order value after returns", "45.000"],
          ["Still owed", "5.000"],
        ],
      },
    ],
  ] as const)(
    "in %s tells a cancelled sale, and a return taken off the debt from one handed back",
    (language, want) => {
      const labels = receiptLabels[language];
      const cancelled = buildReceiptBlocks({
        ...sampleReceipt,
        labels,
        cancelled: { at: "18/12/2026 10:05", reason: "Khách đổi ý" },
      });
      const title = cancelled.findIndex((b) => b.kind === "center" && b.text === sampleReceipt.title);
      expect(cancelled.slice(title + 3, title + 6).map((b) => (b.kind === "center" ? b.text : b.kind))).toEqual(
        want.cancelled,
      );
      expect(cancelled[title + 3]).toMatchObject({ bold: true, size: "title" });

      const returned = buildReceiptBlocks({
        ...sampleReceipt,
        labels,
        total: 90_000,
        debtThisOrder: 5_000,
        returns: {
          lines: [{ name: "Dầu ăn", quantity: "1 chai", amount: 45_000 }],
          refundTotal: 45_000,
          debtApplied: 45_000,
          netTotal: 45_000,
        },
      });
      const pairs = returned.flatMap((b) => (b.kind === "pair" ? [[b.left, b.right]] : []));
      const from = pairs.findIndex(([left]) => left === "Dầu ăn × 1 chai");
      expect(pairs.slice(from + 1, from + 5)).toEqual(want.returns);
      // What is still owed shows once, under the returns that lowered it.
      expect(pairs.filter(([, right]) => right === "5.000")).toHaveLength(1);
      expect(pairs.map(([left]) => left)).not.toContain(labels.debtThisOrder);
    },
  );

  it("uses the English labels when given and lists payments, returns and the customer", () => {
    const blocks = buildReceiptBlocks({
      ...sampleReceipt,
      labels: receiptLabels.en,
      payments: [
        { label: "Cash", amount: 200_000 },
        { label: "Transfer", amount: 50_000 },
      ],
      returns: { lines: [{ name: "Milk", quantity: "1", amount: 9_000 }], refundTotal: 9_000, netTotal: 261_000 },
      customer: { name: "An", phone: "0900" },
      debtBalance: 20_000,
      points: { redeemed: 5, balance: 1_240.5 },
      barcode: "Q01260102000001",
    });
    const pairs = blocks.flatMap((b) => (b.kind === "pair" ? [[b.left, b.right]] : []));
    expect(pairs).toEqual(
      expect.arrayContaining([
        ["Cash", "200.000"],
        ["Transfer", "50.000"],
        ["Milk × 1", "-9.000"],
        ["Refunded", "-9.000"],
        ["Order value after returns", "261.000"],
        ["Customer", "An"],
        ["Tel", "0900"],
        ["Balance owed", "20.000"],
        ["Points used", "-5"],
        ["Points balance", "1.240,5"],
      ]),
    );
    expect(pairs.map(([left]) => left)).not.toContain("Tiền mặt");
    expect(blocks.slice(-2)).toEqual([{ kind: "gap" }, { kind: "barcode", value: "Q01260102000001" }]);
  });
});
