export * from "./escpos";
export * from "./lastCheck";
export * from "./printClient";
export * from "./printerConfig";
export { testReceipt } from "./testReceipt";
export { CashDrawerSection } from "./CashDrawerSection";
export { MessageLine, ReceiptPrinterSection } from "./ReceiptPrinterSection";
export { useReceiptPrinterSettings } from "./useReceiptPrinterSettings";
export type { ReceiptPrinterSettings, SectionMessage } from "./useReceiptPrinterSettings";
