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
  shiftReport,
  shiftSheetBlocks,
} from "./shiftReport";
export type { DenominationCount, SheetPrintResult, SheetStore, ShiftReport } from "./shiftReport";
