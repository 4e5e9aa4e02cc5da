export {
  cashDenominations,
  currentShift,
  isShiftRequired,
  lastCountedCash,
  listCashMoves,
  MAX_CASH_MOVE,
  MAX_SHIFT_CASH,
  MoveError,
  openShift,
  recordCashMove,
  ShiftError,
  shiftStillAsRead,
  shiftSummary,
  sumDenominationCounts,
} from "./shifts";
export type { CashMove, CashMoveType, MoveErrorCode, OpenShift, ShiftErrorCode, ShiftSummary } from "./shifts";
export { groupDigits, parseMoneyInput } from "./moneyEntry";
export { MoneyInput } from "./MoneyInput";
export type { MoneyInputProps } from "./MoneyInput";
export { CashMoveDialog } from "./CashMoveDialog";
export type { CashMoveDialogProps } from "./CashMoveDialog";
export { CloseError, closeShift, closeWarnings } from "./closeShift";
export type { CloseErrorCode, ClosedShift } from "./closeShift";
export {
  lastClosedShiftId,
  printShiftSheet,
  readSheetStore,
  readStoreTimeZone,
  shiftOpenerName,
  shiftReport,
  shiftSheetBlocks,
} from "./shiftReport";
export type { DenominationCount, SheetPrintResult, SheetStore, ShiftReport } from "./shiftReport";
export { CloseShiftDialog, closeSendCapMs, readNoteFields } from "./CloseShiftDialog";
export type { CloseShiftDialogProps } from "./CloseShiftDialog";
export { ShiftSheet, sheetPollMs, shortStoreTime } from "./ShiftSheet";
export type { ShiftSheetProps } from "./ShiftSheet";
export { CashPage, cashRefreshMs } from "./CashPage";
export { useRepeated } from "./useRepeated";
