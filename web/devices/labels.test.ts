import { describe, expect, it } from "vitest";
import {
  chooseLabelBarcode,
  defaultLabelPrinterConfig,
  encodeLabel,
  fitLines,
  labelInkGap,
  labelPreviewZoom,
  layoutLabel,
  LabelPrintError,
  labelSizes,
  mmToDots,
  nominalInk,
  packLabelBits,
  parseLabelPrinterConfig,
  printLabels,
  sampleLabelItem,
  tsplLabel,
  zplLabel,
} from ".";
import type { LabelInk, LabelMeasure, LabelPrinterConfig, MonoImage, Target } from ".";

const config = (change: Partial<LabelPrinterConfig> = {}): LabelPrinterConfig => ({
  ...defaultLabelPrinterConfig,
  size: { ...defaultLabelPrinterConfig.size },
  ...change,
});
const blank = (width: number, height: number): MonoImage => ({ mono: new Uint8Array(width * height), width, height });
const text = (bytes: Uint8Array) => String.fromCharCode(...bytes);
// A steady width for layout rules: about half an em a character, a little wider in bold.
const measure: LabelMeasure = (t, px, bold) => t.length * px * (bold ? 0.6 : 0.55);

describe("label printer settings", () => {
  it.each([
    ["absent", null, config()],
    ["not JSON", "{oops", config()],
    [
      "every field",
      JSON.stringify({
        target: { kind: "tcp", host: "10.0.0.9", port: 9100 },
        language: "ZPL",
        dpi: 300,
        size: { widthMm: 20.5, heightMm: 200 },
        gapMm: 0,
        darkness: 14.6,
        invert: true,
        rotate: true,
        template: "PER_KG",
      }),
      config({
        target: { kind: "tcp", host: "10.0.0.9", port: 9100 },
        language: "ZPL",
        dpi: 300,
        size: { widthMm: 20.5, heightMm: 200 },
        gapMm: 0,
        darkness: 15,
        invert: true,
        rotate: true,
        template: "PER_KG",
      }),
    ],
    [
      "out of range or wrong",
      JSON.stringify({
        target: { kind: "tcp", host: "", port: 9100 },
        language: "zpl",
        dpi: "300",
        size: { widthMm: 19, heightMm: 201 },
        gapMm: 11,
        darkness: 16,
        invert: "yes",
        rotate: 1,
        template: "BIG",
      }),
      config(),
    ],
    ["a spooler without a name", JSON.stringify({ target: { kind: "spooler", printer: "" } }), config()],
    [
      "a serial port",
      JSON.stringify({ target: { kind: "serial", port: "COM4" } }),
      config({ target: { kind: "serial", port: "COM4" } }),
    ],
  ])("reads %s", (_, stored, expected) => {
    expect(parseLabelPrinterConfig(stored)).toEqual(expected);
  });

  it("turns millimetres into dots", () => {
    expect([mmToDots(50, 203), mmToDots(50, 300), mmToDots(30, 203), mmToDots(30, 300)]).toEqual([400, 591, 240, 354]);
  });
});

describe("barcodes on a label", () => {
  it("draws 8934563138165 as EAN-13 modules with its caption", () => {
    const code = chooseLabelBarcode(" 8934563138165 ")!;
    const expected =
      "101" +
      ["0001011", "0100001", "0100011", "0111001", "0000101", "0111101"].join("") +
      "01010" +
      ["1100110", "1000010", "1001000", "1100110", "1010000", "1001110"].join("") +
      "101";
    expect(code.kind).toBe("EAN13");
    expect(code.text).toBe("8 934563 138165");
    expect(code.modules.map((on) => (on ? "1" : "0")).join("")).toBe(expected);
  });

  it.each([
    ["96385074", "EAN8", "9638 5074", 67],
    ["8934563138166", "CODE128", "8934563138166", 11 * 15 + 13],
    ["SKU-42", "CODE128", "SKU-42", 11 * 8 + 13],
    ["A".repeat(40), "CODE128", "A".repeat(40), 11 * 42 + 13],
  ])("draws %s as %s", (input, kind, caption, modules) => {
    const code = chooseLabelBarcode(input)!;
    expect([code.kind, code.text, code.modules.length]).toEqual([kind, caption, modules]);
  });

  it.each([[""], ["   "], ["A".repeat(41)], ["Mã số"]])("has no barcode for %j", (input) => {
    expect(chooseLabelBarcode(input)).toBeNull();
  });
});

describe("label layout", () => {
  const item = { name: "Nước ngọt Coca-Cola lon 330ml", unitName: "Lon", price: 9000, code: "8934563138165" };

  it("warns of fine bars on a 30 mm wide label and of a code it cannot draw", () => {
    const narrow = layoutLabel(item, config({ size: { widthMm: 30, heightMm: 30 } }), measure);
    const bars = narrow.elements.find((e) => e.kind === "bars")!;
    expect([narrow.width, bars.module, narrow.warnings]).toEqual([240, 1, ["BARCODE_TOO_SMALL"]]);
    const wide = layoutLabel(item, config(), measure);
    expect(wide.warnings).toEqual([]);
    expect(layoutLabel({ ...item, code: "A".repeat(41) }, config(), measure).warnings).toEqual(["NO_BARCODE"]);
  });

  it.each<[string, Partial<LabelPrinterConfig>, string, string[], boolean]>([
    [
      "a 40-character code on a 50 mm label",
      {},
      "SKU-DANISA-454G-HOP-THIEC-NHAP-KHAU-0001",
      ["BARCODE_TOO_LONG"],
      false,
    ],
    ["the same at 300 dpi", { dpi: 300 }, "SKU-DANISA-454G-HOP-THIEC-NHAP-KHAU-0001", ["BARCODE_TOO_SMALL"], true],
    [
      "an EAN-13 on the smallest label",
      { size: { widthMm: 20.5, heightMm: 15 } },
      "8934563138165",
      ["BARCODE_NO_ROOM"],
      false,
    ],
    ["a long code on a per-kg label, which has no bars anyway", { template: "PER_KG" }, "X".repeat(40), [], false],
  ])("tells of %s", (_, change, code, warnings, bars) => {
    const layout = layoutLabel({ ...item, code }, config(change), measure);
    expect(layout.warnings).toEqual(warnings);
    expect(layout.elements.some((e) => e.kind === "bars")).toBe(bars);
    expect(layout.elements.some((e) => e.kind === "text" && e.text === code)).toBe(bars);
  });

  // The till's web engine draws text lower in its line than its nominal advance: the ink starts a
  // tenth of the size below the top and ends a fifth of it past the size.
  const lower: LabelInk = (_, px) => ({ top: Math.round(px * 0.1), bottom: Math.ceil(px * 1.2) });
  it.each(
    (["nominal", "drawn lower"] as const).flatMap((drawn) =>
      ([203, 300] as const).flatMap((dpi) =>
        labelSizes.map((size) => [`${size.widthMm} × ${size.heightMm} mm`, dpi, drawn, size] as const),
      ),
    ),
  )("keeps the sample's bars at least 4 mm high on a %s shelf label at %i dpi, text %s", (_, dpi, drawn, size) => {
    const ink = drawn === "nominal" ? undefined : lower;
    const layout = layoutLabel(sampleLabelItem, config({ dpi, size }), measure, ink);
    const bars = layout.elements.find((e) => e.kind === "bars");
    expect(layout.warnings).not.toContain("BARCODE_NO_ROOM");
    expect(bars?.height).toBeGreaterThanOrEqual(mmToDots(4, dpi));
    const price = layout.elements.find((e) => e.kind === "text" && e.text === "9.000₫")!;
    expect(price.kind === "text" && price.px).toBeGreaterThanOrEqual(16);
    // The caption last, under the bars, its ink above the bottom margin.
    const caption = layout.elements.at(-1)!;
    expect(caption.kind === "text" && caption.text).toBe("8 934563 138165");
    const box = caption.kind === "text" ? (ink ?? nominalInk)(caption.text, caption.px, false) : null;
    expect(caption.y + box!.bottom).toBeLessThanOrEqual(layout.height - mmToDots(1.5, dpi));
  });

  it("starts the name below the marks above its capitals and keeps each element below the ink above it", () => {
    // Ink reaching 30 % of the size above a line's top and 30 % past its size below.
    const ink: LabelInk = (t, px) => ({ top: /Ổ/.test(t) ? -Math.ceil(px * 0.3) : 0, bottom: Math.ceil(px * 1.3) });
    for (const template of ["SHELF", "PRODUCT", "PER_KG"] as const) {
      const layout = layoutLabel({ ...item, name: "Ổi ruột đỏ", plu: "00123" }, config({ template }), measure, ink);
      const [name] = layout.elements;
      expect(name!.kind === "text" && name!.y + ink("Ổi", name!.px, true).top).toBe(12);
      const rows = layout.elements.map((e) =>
        e.kind === "bars"
          ? [e.y, e.y + e.height]
          : [e.y + ink(e.text, e.px, e.bold).top, e.y + ink(e.text, e.px, e.bold).bottom],
      );
      rows.slice(1).forEach(([top], i) => expect(top, template).toBeGreaterThanOrEqual(rows[i]![1]! + labelInkGap));
      expect(rows.at(-1)![1], template).toBeLessThanOrEqual(240 - 12);
    }
  });

  it("centres the bars and puts the caption under them", () => {
    const layout = layoutLabel(item, config(), measure);
    const bars = layout.elements.find((e) => e.kind === "bars")!;
    const caption = layout.elements.find((e) => e.kind === "text" && e.text === "8 934563 138165")!;
    expect(bars.module).toBe(3);
    expect(bars.x).toBe(12 + Math.floor((376 - 95 * 3) / 2));
    expect(caption).toMatchObject({ align: "center", y: bars.y + bars.height + 2, px: 17 });
    expect(layout.elements.find((e) => e.kind === "text" && e.text === "9.000₫")).toMatchObject({ bold: true });
  });

  it("keeps a long name on two lines at the smallest size on a 30 × 20 mm label", () => {
    const layout = layoutLabel(
      { name: "Bánh quy bơ sữa Danisa hộp thiếc cao cấp nhập khẩu Đan Mạch 454g", price: 125000 },
      config({ size: { widthMm: 30, heightMm: 20 } }),
      measure,
    );
    const name = layout.elements.filter((e) => e.kind === "text" && e.bold && !e.text.endsWith("₫"));
    expect(name.map((e) => e.kind === "text" && e.px)).toEqual([14, 14]);
    const last = name[1]!;
    expect(last.kind === "text" && last.text.endsWith("…")).toBe(true);
    expect(last.kind === "text" && measure(last.text, 14, true)).toBeLessThanOrEqual(216);
  });

  it("fits a short name at its start size and shortens past the last line", () => {
    expect(fitLines("Sữa", 30, 14, 200, 2, true, measure)).toEqual({ px: 30, lines: ["Sữa"] });
    expect(fitLines("aaaa bbbb cccc", 14, 14, 35, 2, false, measure).lines).toEqual(["aaaa", "bbb…"]);
  });

  it("shows the kilogram price and the PLU without a barcode on the per-kg label", () => {
    const layout = layoutLabel(
      { name: "Thịt ba chỉ heo", unitName: "kg", price: 150000, code: "8934563138165", plu: "123" },
      config({ template: "PER_KG" }),
      measure,
    );
    const texts = layout.elements.flatMap((e) => (e.kind === "text" ? [e.text] : []));
    expect(texts).toEqual(["Thịt ba chỉ heo", "kg", "1 kg", "150.000₫", "PLU 123"]);
    expect(layout.elements.some((e) => e.kind === "bars")).toBe(false);
  });

  it("puts the price in the bottom right corner of a product label", () => {
    const layout = layoutLabel(item, config({ template: "PRODUCT" }), measure);
    const price = layout.elements.find((e) => e.kind === "text" && e.text === "9.000₫")!;
    expect(price).toMatchObject({ align: "right", y: 240 - 12 - Math.round(26 * 1.18) });
    expect(layout.elements.some((e) => e.kind === "text" && e.text === "Lon")).toBe(false);
  });
});

describe("label jobs", () => {
  const image = blank(400, 240);
  const crlf = "\r\n";

  it("writes the default TSPL job of 12,112 bytes", () => {
    const job = tsplLabel(image, config(), 1);
    expect(job.length).toBe(12_112);
    const head =
      "SIZE 50 mm,30 mm\r\nGAP 2 mm,0 mm\r\nDIRECTION 1,0\r\nREFERENCE 0,0\r\nDENSITY 8\r\nCLS\r\nBITMAP 0,0,50,240,0,";
    expect(text(job.subarray(0, head.length))).toBe(head);
    expect(job.subarray(head.length, head.length + 12_000).every((b) => b === 0xff)).toBe(true);
    expect(text(job.subarray(head.length + 12_000))).toBe(`${crlf}PRINT 1,1${crlf}`);
  });

  it("writes the same label in ZPL in 24,090 bytes", () => {
    const job = text(zplLabel(image, config(), 1));
    expect(job.length).toBe(24_090);
    const head = "^XA\r\n^PW400\r\n^LL240\r\n^LH0,0\r\n^MNY\r\n^PON\r\n~SD16\r\n^FO0,0^GFA,12000,12000,50,";
    expect(job.startsWith(head)).toBe(true);
    expect(job.slice(head.length, head.length + 24_000)).toBe("0".repeat(24_000));
    expect(job.slice(head.length + 24_000)).toBe("^FS\r\n^PQ1\r\n^XZ\r\n");
  });

  it.each<[string, Partial<LabelPrinterConfig>, number | undefined, string[], string[]]>([
    ["darkness 15", { darkness: 15 }, 1, ["DENSITY 15\r\n"], ["~SD30\r\n"]],
    ["continuous paper", { gapMm: 0 }, 1, ["GAP 0 mm,0 mm\r\n"], ["^MNN\r\n"]],
    ["turned", { rotate: true }, 1, ["DIRECTION 0,0\r\n"], ["^POI\r\n"]],
    ["20.5 mm wide", { size: { widthMm: 20.5, heightMm: 30 } }, 1, ["SIZE 20.5 mm,30 mm\r\n"], ["^PW164\r\n"]],
    ["1500 copies", {}, 1500, ["PRINT 999,1\r\n"], ["^PQ999\r\n"]],
    ["no count", {}, undefined, ["PRINT 1,1\r\n"], ["^PQ1\r\n"]],
    ["2.7 copies", {}, 2.7, ["PRINT 2,1\r\n"], ["^PQ2\r\n"]],
  ])("%s", (_, change, copies, tspl, zpl) => {
    const c = config(change);
    const width = mmToDots(c.size.widthMm, c.dpi);
    const tsplText = text(encodeLabel(blank(width, 240), c, copies));
    const zplText = text(encodeLabel(blank(width, 240), { ...c, language: "ZPL" }, copies));
    for (const part of tspl) expect(tsplText).toContain(part);
    for (const part of zpl) expect(zplText).toContain(part);
  });

  it("writes the ZPL darkness in two digits from 00 to 30", () => {
    const darkness = [0, 1, 2, 4, 5, 8, 15].map(
      (d) => /~SD(\d*)\r\n/.exec(text(zplLabel(image, config({ darkness: d }), 1)))?.[1],
    );
    expect(darkness).toEqual(["00", "02", "04", "08", "10", "16", "30"]);
  });

  it("is 26,196 bitmap bytes at 300 dpi", () => {
    const c = config({ dpi: 300 });
    const job = tsplLabel(blank(mmToDots(50, 300), mmToDots(30, 300)), c, 1);
    expect(text(job.subarray(0, 120))).toContain("BITMAP 0,0,74,354,0,");
    expect(job.length).toBe(12_112 - 12_000 + 26_196);
  });

  it("holds command text to seven bits and sends the bitmap bytes as they are", () => {
    const inked = blank(16, 1);
    inked.mono.set([1, 0, 1, 0, 1, 0, 1, 0]);
    const job = tsplLabel(inked, config(), 1);
    const start = job.indexOf(0x2c, text(job).indexOf("BITMAP 0,0,2,1,0") + 15) + 1;
    expect(Array.from(job.subarray(start, start + 2))).toEqual([0x55, 0xff]);
    expect(Array.from(job.subarray(0, start)).every((b) => b < 0x80)).toBe(true);
  });
});

describe("bit packing", () => {
  // 401 dots: one black dot at the left, one at the right edge.
  const image = blank(401, 1);
  image.mono[0] = 1;
  image.mono[400] = 1;

  it.each<[0 | 1, boolean, number[]]>([
    [0, false, [0x7f, 0xff, 0x7f]],
    [1, false, [0x80, 0x00, 0x80]],
    [0, true, [0x80, 0x00, 0xff]],
    [1, true, [0x7f, 0xff, 0x00]],
  ])("ink bit %i, invert %s", (inkBit, invert, [first, middle, last]) => {
    const { bytes, bytesPerRow } = packLabelBits(image, inkBit, invert);
    expect(bytesPerRow).toBe(51);
    expect([bytes[0], bytes[1], bytes[50]]).toEqual([first, middle, last]);
  });
});

describe("printing a list", () => {
  const target: Target = { kind: "tcp", host: "127.0.0.1", port: 9100 };
  // Drawing needs a browser canvas; here a blank context stands in, the bytes are what is checked.
  const context = (width: number, height: number) =>
    ({
      fillRect() {},
      fillText() {},
      measureText: (t: string) => ({ width: t.length * 8 }),
      getImageData: () => ({ data: new Uint8ClampedArray(width * height * 4).fill(255) }),
    }) as unknown as OffscreenCanvasRenderingContext2D;
  const item = { name: "Sữa", price: 12000 };

  it("sends one job per item with whole copies, skipping less than one", async () => {
    const jobs: string[] = [];
    const send = async (_: Target, bytes: Uint8Array) => void jobs.push(/PRINT \d+,1\r\n$/.exec(text(bytes))![0]);
    const count = await printLabels(
      config({ target }),
      [
        { item, copies: 2.9 },
        { item, copies: 0.5 },
        { item, copies: 0 },
        { item, copies: 1500 },
      ],
      { send, makeContext: context },
    );
    expect(count).toBe(1001);
    expect(jobs).toEqual(["PRINT 2,1\r\n", "PRINT 999,1\r\n"]);
  });

  it.each([
    ["no printer", config(), [{ item, copies: 1 }], "NO_PRINTER"],
    [
      "nothing to print",
      config({ target }),
      [
        { item, copies: 0.5 },
        { item, copies: 0 },
      ],
      "NOTHING",
    ],
  ])("refuses with %s", async (_, c, entries, code) => {
    await expect(printLabels(c, entries, { makeContext: context })).rejects.toMatchObject({ code });
  });

  it("stops at the first failed item", async () => {
    let calls = 0;
    const send = async () => {
      calls += 1;
      if (calls === 2) throw new Error("connection refused");
    };
    const run = printLabels(
      config({ target }),
      [item, item, item].map((i) => ({ item: i, copies: 1 })),
      {
        send,
        makeContext: context,
      },
    );
    await expect(run).rejects.toEqual(new LabelPrintError("FAILED", "connection refused"));
    expect(calls).toBe(2);
  });
});

describe("label preview", () => {
  it("zooms by a whole factor to about 420 CSS pixels", () => {
    expect([
      labelPreviewZoom(400, 1),
      labelPreviewZoom(400, 2),
      labelPreviewZoom(591, 1),
      labelPreviewZoom(240, 1),
    ]).toEqual([1, 2, 1, 1]);
  });
});
