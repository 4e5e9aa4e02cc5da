// Sends a list of labels, one job per item.
import type { CanvasFactory } from "./escpos";
import { LabelPrintError } from "./labelConfig";
import type { LabelItem, LabelPrinterConfig } from "./labelConfig";
import { encodeLabel, maxLabelCopies } from "./labelEncode";
import { renderLabel } from "./labelRender";
import { printRaw } from "./printClient";
import type { Target } from "./printClient";
import { receiptCanvas } from "./printerConfig";
import { HostCommandError } from "../shell";

export interface LabelEntry {
  item: LabelItem;
  copies: number;
}

export interface PrintLabelsOptions {
  send?: (target: Target, bytes: Uint8Array) => Promise<unknown>;
  makeContext?: CanvasFactory;
}

/** The number of labels sent. An item prints only with at least one whole copy. */
export async function printLabels(
  config: LabelPrinterConfig,
  entries: readonly LabelEntry[],
  { send = printRaw, makeContext = receiptCanvas }: PrintLabelsOptions = {},
): Promise<number> {
  const target = config.target;
  if (!target) throw new LabelPrintError("NO_PRINTER");
  const kept = entries
    .map((entry) => ({ item: entry.item, copies: Math.trunc(Number(entry.copies)) }))
    .filter((entry) => Number.isFinite(entry.copies) && entry.copies >= 1);
  if (kept.length === 0) throw new LabelPrintError("NOTHING");
  let sent = 0;
  for (const entry of kept) {
    const copies = Math.min(entry.copies, maxLabelCopies);
    const { bitmap } = renderLabel(entry.item, config, makeContext);
    try {
      await send(target, encodeLabel(bitmap, config, copies));
    } catch (failure) {
      const detail =
        failure instanceof HostCommandError
          ? failure.hostMessage
          : failure instanceof Error
            ? failure.message
            : String(failure);
      throw new LabelPrintError("FAILED", detail);
    }
    sent += copies;
  }
  return sent;
}
