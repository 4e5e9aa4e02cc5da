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
