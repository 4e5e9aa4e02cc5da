export * from "./escpos";
export * from "./lastCheck";
export * from "./printClient";
export * from "./printerConfig";
export { canOpenDrawer, DrawerError, drawerKickBytes, listDrawerOpens, openCashDrawer } from "./drawer";
export type { DrawerErrorCode, DrawerOpening, DrawerSession, DrawerSource, OpenDrawerInput } from "./drawer";
export { cleanTransferNote, crc16CcittFalse, vietQrPayload } from "./vietqr";
export type { VietQrInput } from "./vietqr";
export { testReceipt } from "./testReceipt";
export { CashDrawerSection } from "./CashDrawerSection";
export { ReceiptPrinterSection } from "./ReceiptPrinterSection";
export { MessageLine } from "./SectionMessage";
export type { SectionMessage } from "./SectionMessage";
export { useReceiptPrinterSettings } from "./useReceiptPrinterSettings";
export type { ReceiptPrinterSettings } from "./useReceiptPrinterSettings";
export * from "./barcodes";
export * from "./saleProducts";
export * from "./scanner/config";
export { attachKeyboardScanner, isScanBurstKey, ScanDetector } from "./scanner/detector";
export type { DetectorAnswer } from "./scanner/detector";
export { dialogIsOpen, scanOverDialog } from "./scanner/overDialog";
export { ScanRefusedNotice } from "./scanner/ScanRefusedNotice";
export { createScannerController, scannerController, useScanner } from "./scanner/controller";
export type {
  ScanEvent,
  ScanHandler,
  ScanSource,
  ScannerController,
  ScannerDeps,
  SerialState,
} from "./scanner/controller";
export { ScannerSection } from "./ScannerSection";
export { LabelScaleSection, labelScaleRefreshMs } from "./LabelScaleSection";
export * from "./scale/config";
export { parseScaleLine, maxScaleMilliKg, toMilliKg } from "./scale/parser";
export type { ScaleReading } from "./scale/parser";
export { StabilityTracker, settleHoldMs, settleToleranceMilliKg } from "./scale/stability";
export { createScaleController, initialScaleState, scaleController, useScaleState } from "./scale/controller";
export type { ScaleController, ScaleDeps, ScaleState, ScaleStatus } from "./scale/controller";
export { CounterScaleSection } from "./CounterScaleSection";
export * from "./labelConfig";
export * from "./labelLayout";
export { canvasInk, canvasMeasure, drawLabel, renderLabel } from "./labelRender";
export { encodeLabel, labelCopies, maxLabelCopies, packLabelBits, tsplLabel, zplLabel } from "./labelEncode";
export { printLabels } from "./labelPrint";
export type { LabelEntry, PrintLabelsOptions } from "./labelPrint";
export { LabelPreview, labelPreviewZoom } from "./LabelPreview";
export { LabelPrinterSection } from "./LabelPrinterSection";
export { labelFieldValue, sampleLabelItem, useLabelPrinterSettings } from "./labelSection";
export type { LabelConnection, LabelPrinterSettings, LabelSettings } from "./labelSection";
