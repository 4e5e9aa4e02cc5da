// One table of labels laid out and drawn in each engine that draws them: Chromium in the browser
// tests, the till's own web engine in the real-window test. The drawing runs in the page on the
// labels harness; what a shopkeeper is told of each label is checked from its result anywhere.
import type * as devices from "../../web/devices";

type Devices = typeof devices;

export interface DrawnLabel {
  name: string;
  code: string;
  warnings: string[];
  texts: string[];
  /** Rows of the bars, when the label has them. */
  barHeight?: number;
  /** The label three pixels a dot with a white border, as a data address, when it has bars. */
  png?: string;
}

export interface DrawnLabels {
  faults: string[];
  labels: DrawnLabel[];
}

const sizes = [
  [20.5, 15],
  [30, 20],
  [40, 30],
  [50, 30],
  [60, 40],
  [70, 50],
  [100, 150],
] as const;

const items = {
  guava: { name: "Ổi ruột đỏ", unitName: "kg", price: 10_000, code: "8934563138165", plu: "00123" },
  danisa: {
    name: "Bánh quy bơ sữa Danisa hộp thiếc cao cấp nhập khẩu Đan Mạch 454g",
    unitName: "Hộp thiếc lớn nhập khẩu",
    price: 1_250_000,
    code: "SKU-DANISA-454G-HOP-THIEC-NHAP-KHAU-0001",
    plu: "00123",
  },
  noodle: { name: "Mì Hảo Hảo tôm chua cay", unitName: "Gói", price: 4500, code: "MILK-LOC4" },
};

/**
 * Every item at every size, resolution and template, drawn with the till's own canvas factory:
 * each element alone with room round it, so ink past an edge or over another element shows.
 */
export function drawLabelCases(h: Devices): DrawnLabels {
  const all = { ...items, sample: h.sampleLabelItem };
  const measure = h.canvasMeasure(h.receiptCanvas);
  const ink = h.canvasInk(h.receiptCanvas);
  const faults: string[] = [];
  const labels: DrawnLabel[] = [];
  // At least three pixels a module: a decoder then reads the bars' structure even where a module is one dot.
  const toPng = (mono: Uint8Array, width: number, height: number, module: number) => {
    const zoom = Math.ceil(3 / module);
    const pad = 20;
    const canvas = document.createElement("canvas");
    canvas.width = (width + 2 * pad) * zoom;
    canvas.height = (height + 2 * pad) * zoom;
    const context = canvas.getContext("2d")!;
    context.fillStyle = "#fff";
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.fillStyle = "#000";
    for (let i = 0; i < mono.length; i++)
      if (mono[i]) context.fillRect(((i % width) + pad) * zoom, (Math.floor(i / width) + pad) * zoom, zoom, zoom);
    return canvas.toDataURL("image/png");
  };
  for (const dpi of [203, 300] as const)
    for (const template of h.labelTemplates)
      for (const [widthMm, heightMm] of sizes)
        for (const [key, item] of Object.entries(all)) {
          const config = { ...h.defaultLabelPrinterConfig, dpi, template, size: { widthMm, heightMm } };
          const layout = h.layoutLabel(item, config, measure, ink);
          const name = `${template} ${widthMm}x${heightMm} ${dpi} ${key}`;
          const spans = layout.elements.map((element) => {
            // Drawn in a band of rows about the element only, an em of room all round: ink further
            // away is no text's, and a whole tall label a canvas for each element is slow to read.
            const pad = element.kind === "text" ? element.px : 8;
            const rows = element.kind === "text" ? element.px * 2 : element.height;
            const moved = { ...element, x: element.x + pad, y: pad };
            const { mono, width } = h.drawLabel(
              { width: layout.width + 2 * pad, height: rows + 2 * pad, elements: [moved], warnings: [] },
              h.receiptCanvas,
            );
            let first = Infinity;
            let last = -Infinity;
            let outside = 0;
            for (let i = 0; i < mono.length; i++) {
              if (!mono[i]) continue;
              const x = (i % width) - pad;
              const y = Math.floor(i / width) - pad + element.y;
              if (x < 0 || y < 0 || x >= layout.width || y >= layout.height) outside++;
              first = Math.min(first, y);
              last = Math.max(last, y);
            }
            const what = element.kind === "text" ? `"${element.text}"` : "the bars";
            if (outside) faults.push(`${name}: ${outside} dots of ${what} outside the label`);
            if (first === Infinity) faults.push(`${name}: ${what} draws nothing`);
            return { what, first, last };
          });
          // The bars stand clear of the ink above them (the price's ₫ reaches low): half a millimetre at least.
          const barSpan = spans.find((span) => span.what === "the bars");
          if (barSpan) {
            const above = Math.max(...spans.filter((span) => span.last < barSpan.first).map((span) => span.last));
            const gap = barSpan.first - above - 1;
            const least = Math.round((0.5 * dpi) / 25.4);
            if (Number.isFinite(above) && gap < least)
              faults.push(`${name}: ${gap} blank rows above the bars, ${least} wanted`);
          }
          spans.forEach((a, i) =>
            spans.slice(i + 1).forEach((b) => {
              if (a.first <= b.last && b.first <= a.last)
                faults.push(`${name}: ${a.what} rows ${a.first}..${a.last} and ${b.what} rows ${b.first}..${b.last}`);
            }),
          );
          const texts = layout.elements.flatMap((e) => (e.kind === "text" ? [e.text] : []));
          const label: DrawnLabel = { name, code: item.code ?? "", warnings: layout.warnings, texts };
          const bars = layout.elements.find((e) => e.kind === "bars");
          if (bars) {
            // The layout drawn as `renderLabel` draws it, measured on the same factory.
            const { mono, width, height } = h.drawLabel(layout, h.receiptCanvas);
            labels.push({ ...label, barHeight: bars.height, png: toPng(mono, width, height, bars.module) });
          } else labels.push(label);
        }
  return { faults, labels };
}

/** Where the labels drawn differ from what the shopkeeper should get: none when all is well. */
export function labelCaseFindings({ labels }: DrawnLabels): string[] {
  const findings: string[] = [];
  const find = (name: string) => {
    const label = labels.find((l) => l.name === name);
    if (!label) findings.push(`${name}: not drawn`);
    return label ?? { name, code: "", warnings: [], texts: [] };
  };
  const expectWarnings = (name: string, warnings: string[]) => {
    const got = find(name).warnings;
    if (JSON.stringify(got) !== JSON.stringify(warnings))
      findings.push(`${name}: warns ${JSON.stringify(got)}, not ${JSON.stringify(warnings)}`);
  };
  // The shortcomings a shopkeeper is told of, where the smallest and narrowest labels leave things out.
  expectWarnings("SHELF 50x30 203 danisa", ["BARCODE_TOO_LONG"]);
  expectWarnings("SHELF 70x50 203 danisa", ["BARCODE_TOO_SMALL"]);
  expectWarnings("SHELF 20.5x15 203 guava", ["BARCODE_NO_ROOM"]);
  expectWarnings("SHELF 50x30 203 guava", []);
  expectWarnings("PER_KG 50x30 203 danisa", []);
  if (!find("PER_KG 20.5x15 203 guava").texts.includes("PLU 00123"))
    findings.push("PER_KG 20.5x15 203 guava: no PLU 00123");
  const leftOut = labels.filter((l) => l.warnings.includes("TEXT_LEFT_OUT")).map((l) => l.name);
  if (JSON.stringify(leftOut) !== JSON.stringify(["PER_KG 20.5x15 203 danisa"]))
    findings.push(`text left out of ${JSON.stringify(leftOut)}`);
  for (const label of labels)
    if ((label.warnings.includes("BARCODE_TOO_LONG") || label.warnings.includes("BARCODE_NO_ROOM")) && label.png)
      findings.push(`${label.name}: bars drawn beside a warning that there are none`);
  // The devices page's own sample keeps its bars on every shelf and product label offered,
  // the smallest one included, where they come out fine but at least 4 mm high.
  for (const dpi of [203, 300])
    for (const template of ["SHELF", "PRODUCT"])
      for (const size of ["30x20", "40x30", "50x30", "60x40", "70x50"]) {
        const name = `${template} ${size} ${dpi} sample`;
        const label = find(name);
        const least = Math.round((4 * dpi) / 25.4);
        if (!label.png || (label.barHeight ?? 0) < least)
          findings.push(
            `${name}: bars ${label.barHeight ?? "none"} rows high (${least} wanted), warns ${label.warnings}`,
          );
      }
  expectWarnings("SHELF 30x20 203 sample", ["BARCODE_TOO_SMALL"]);
  // A name on two lines takes its room from the price, not from the bars: a fifth of the label's height at least.
  for (const dpi of [203, 300])
    for (const [size, heightMm] of [
      ["40x30", 30],
      ["50x30", 30],
      ["60x40", 40],
      ["70x50", 50],
    ] as const) {
      const name = `SHELF ${size} ${dpi} sample`;
      const label = find(name);
      const least = Math.round((heightMm * dpi * 0.2) / 25.4);
      if ((label.barHeight ?? 0) < least)
        findings.push(`${name}: bars ${label.barHeight ?? "none"} rows high, ${least} wanted`);
    }
  return findings;
}
