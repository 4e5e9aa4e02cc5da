// Bundled into the built page by the receipt browser tests and the receipt
// benchmark, so they run the encoder in a real browser's canvas.
import * as devices from "../../web/devices";

/** The dots as a PNG data URL, black on white, to save and scan. */
function monoPng({ mono, width, height }: devices.MonoImage): string {
  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext("2d")!;
  const image = context.createImageData(width, height);
  for (let i = 0; i < mono.length; i++) {
    const value = mono[i] ? 0 : 255;
    image.data.set([value, value, value, 255], i * 4);
  }
  context.putImageData(image, 0, 0);
  return canvas.toDataURL("image/png");
}

const harness = { ...devices, monoPng };
export type ReceiptHarness = typeof harness;

(window as unknown as { receiptHarness: ReceiptHarness }).receiptHarness = harness;
