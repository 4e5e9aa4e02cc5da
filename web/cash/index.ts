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
