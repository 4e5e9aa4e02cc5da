// Bundled into the built page by the receipt browser tests and the receipt
// benchmark, so they run the encoder in a real browser's canvas.
import * as devices from "../../web/devices";

const harness = { ...devices };
export type ReceiptHarness = typeof harness;

(window as unknown as { receiptHarness: ReceiptHarness }).receiptHarness = harness;
