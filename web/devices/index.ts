export * from "./escpos";
export * from "./lastCheck";
export * from "./printClient";
export * from "./printerConfig";
export {
  canOpenDrawer,
  DrawerError,
  drawerKickBytes,
  listDrawerOpens,
  openCashDrawer,
} from "./drawer";
export type { DrawerErrorCode, DrawerOpening, DrawerSession, DrawerSource, OpenDrawerInput } from "./drawer";
export { cleanTransferNote, crc16CcittFalse, vietQrPayload } from "./vietqr";
export type { VietQrInput } from "./vietqr";
export { testReceipt } from "./testReceipt";
export { CashDrawerSection } from "./CashDrawerSection";
export { MessageLine, ReceiptPrinterSection } from "./ReceiptPrinterSection";
export { useReceiptPrinterSettings } from "./useReceiptPrinterSettings";
export type { ReceiptPrinterSettings, SectionMessage } from "./useReceiptPrinterSettings";
export * from "./barcodes";
export * from "./saleProducts";
export * from "./scanner/config";
export { attachKeyboardScanner, ScanDetector } from "./scanner/detector";
export type { DetectorAnswer } from "./scanner/detector";
export { createScannerController, scannerController, useScanner } from "./scanner/controller";
export type { ScanEvent, ScanHandler, ScanSource, ScannerController, ScannerDeps, SerialState } from "./scanner/controller";
export { ScannerSection } from "./ScannerSection";
export { LabelScaleSection, labelScaleRefreshMs } from "./LabelScaleSection";
