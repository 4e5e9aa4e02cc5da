// Draws a label layout and reads it back as printer dots.
import { receiptFontFamily, toMonoBitmap } from "./escpos";
import type { CanvasFactory, MonoImage } from "./escpos";
import type { LabelItem, LabelPrinterConfig } from "./labelConfig";
import { layoutLabel } from "./labelLayout";
import { nominalInk } from "./labelLayout";
import type { LabelInk, LabelLayout, LabelMeasure, LabelWarning } from "./labelLayout";
import { receiptCanvas } from "./printerConfig";

const fontOf = (px: number, bold: boolean) => `${bold ? "bold " : ""}${px}px ${receiptFontFamily}`;

/** Text widths measured on a small context of the factory. */
export function canvasMeasure(canvas: CanvasFactory): LabelMeasure {
  const context = canvas(10, 10);
  // Fitting a line measures many parts at one size in a row; a font set anew is parsed anew.
  let font = "";
  return (text, px, bold) => {
    const wanted = fontOf(px, bold);
    if (wanted !== font) context.font = font = wanted;
    return context.measureText(text).width;
  };
}

/** Where a text's ink lies as drawn, marks above the capitals included; nominal where the context cannot tell. */
export function canvasInk(canvas: CanvasFactory): LabelInk {
  const context = canvas(10, 10);
  const boxes = new Map<string, ReturnType<LabelInk>>();
  return (text, px, bold) => {
    const key = `${px} ${bold} ${text}`;
    let box = boxes.get(key);
    if (!box) {
      context.font = fontOf(px, bold);
      context.textBaseline = "top";
      const metrics = context.measureText(text);
      const up = metrics.actualBoundingBoxAscent;
      const down = metrics.actualBoundingBoxDescent;
      box =
        Number.isFinite(up) && Number.isFinite(down)
          ? { top: -Math.ceil(up), bottom: Math.ceil(down) }
          : nominalInk(text, px, bold);
      boxes.set(key, box);
    }
    return box;
  };
}

export function drawLabel(layout: LabelLayout, canvas: CanvasFactory): MonoImage {
  const { width, height } = layout;
  const context = canvas(width, height);
  context.fillStyle = "#ffffff";
  context.fillRect(0, 0, width, height);
  context.fillStyle = "#000000";
  context.textBaseline = "top";
  for (const element of layout.elements) {
    if (element.kind === "text") {
      context.font = fontOf(element.px, element.bold);
      context.textAlign = element.align;
      const x =
        element.align === "left"
          ? element.x
          : element.align === "center"
            ? element.x + element.maxWidth / 2
            : element.x + element.maxWidth;
      context.fillText(element.text, x, element.y);
    } else {
      element.modules.forEach((on, i) => {
        if (on) context.fillRect(element.x + i * element.module, element.y, element.module, element.height);
      });
    }
  }
  const pixels = context.getImageData(0, 0, width, height).data;
  return { mono: toMonoBitmap(pixels, width, height, 160), width, height };
}

export function renderLabel(
  item: LabelItem,
  config: LabelPrinterConfig,
  canvas: CanvasFactory = receiptCanvas,
): { bitmap: MonoImage; warnings: LabelWarning[] } {
  const layout = layoutLabel(item, config, canvasMeasure(canvas), canvasInk(canvas));
  return { bitmap: drawLabel(layout, canvas), warnings: layout.warnings };
}
