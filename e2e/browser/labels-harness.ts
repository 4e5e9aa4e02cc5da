// The label encoder alone for the bench: drawn in a real browser's canvas.
import { defaultLabelPrinterConfig, encodeLabel, receiptCanvas, renderLabel, zplLabel } from "../../web/devices";

(window as unknown as { labelsHarness: unknown }).labelsHarness = {
  defaultLabelPrinterConfig,
  encodeLabel,
  receiptCanvas,
  renderLabel,
  zplLabel,
};
