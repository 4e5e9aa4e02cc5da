// The devices page's look at the receipt printer: shortly after its target is set, then every few seconds.
import { useEffect } from "react";
import { printerStatus, validatePrinterForm } from "../devices";
import type { PrinterState, ReceiptPrinterSettings, Target } from "../devices";
import { isNativeRuntime } from "../shell";

export const printerPollFirstMs = 400;
export const printerPollEveryMs = 5_000;

/** Asks for the target's state until stopped; an answer that arrives after the stop is dropped. */
export function startPrinterPoll(
  target: Target,
  onState: (state: PrinterState) => void,
  probe: (target: Target) => Promise<{ state: PrinterState }> = printerStatus,
): () => void {
  let stopped = false;
  let timer = setTimeout(function ask() {
    void probe(target).then(
      (answer) => {
        if (stopped) return;
        onState(answer.state);
        timer = setTimeout(ask, printerPollEveryMs);
      },
      () => {
        if (!stopped) timer = setTimeout(ask, printerPollEveryMs);
      },
    );
  }, printerPollFirstMs);
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}

export function useReceiptPrinterPoll(settings: ReceiptPrinterSettings): void {
  const valid = validatePrinterForm(settings.form);
  const targetKey = valid.ok ? JSON.stringify(valid.config.target) : null;
  const { polled } = settings;
  useEffect(() => {
    if (!isNativeRuntime() || targetKey === null) return;
    return startPrinterPoll(JSON.parse(targetKey) as Target, (state) => void polled(state));
  }, [targetKey, polled]);
}
