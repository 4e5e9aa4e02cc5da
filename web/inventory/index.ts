export { baseMilli, parseDiscountInput, parseQuantity } from "./entry";
export type { EnteredDiscount } from "./entry";
export {
  createGoodsReceipt,
  listGoodsReceipts,
  listSuppliers,
  ReceiptError,
  validateReceipt,
  voidGoodsReceipt,
} from "./receipts";
export type { DocumentProblem, DraftLine, DraftUnit } from "./lines";
export type {
  GoodsReceiptInput,
  GoodsReceiptResult,
  ReceiptDraftLine,
  ReceiptErrorCode,
  ReceiptLine,
  ReceiptProblemCode,
  ReceiptSummary,
} from "./receipts";
export {
  addsStock,
  AdjustmentError,
  adjustmentKinds,
  createAdjustment,
  listAdjustments,
  validateAdjustment,
  voidAdjustment,
} from "./adjustments";
export type {
  AdjustmentDirection,
  AdjustmentDraftLine,
  AdjustmentErrorCode,
  AdjustmentInput,
  AdjustmentKind,
  AdjustmentLine,
  AdjustmentProblemCode,
  AdjustmentResult,
  AdjustmentSummary,
} from "./adjustments";
export type { StockDocumentErrorCode, VoidErrorCode, VoidInput } from "./voids";
export { averageUnitCost, stockByBranch, stockCounts, stockItem, stockLevel, stockList } from "./stock";
export type { BranchStock, StockCounts, StockFilter, StockLevel, StockRow } from "./stock";
export {
  countLines,
  dropStocktake,
  finishStocktake,
  openStocktake,
  parseCountQuantity,
  recordCount,
  removeCountLine,
  setLineCount,
  startStocktake,
  stocktakeHistory,
  StocktakeError,
} from "./stocktakes";
export type {
  CountLine,
  CountMode,
  FinishedStocktake,
  FinishedStocktakeSummary,
  OpenStocktake,
  StocktakeErrorCode,
} from "./stocktakes";
export { InventoryMenu } from "./InventoryMenu";
export { useProductSearch } from "./useProductSearch";
export type { Notice, PickHandler, ProductSearch } from "./useProductSearch";
export { useAdjustmentDraft, useReceiptDraft } from "./drafts";
export { StockListPage } from "./StockListPage";
export { GoodsReceivingPage } from "./GoodsReceivingPage";
export { StockAdjustmentPage } from "./StockAdjustmentPage";
export { StocktakePage } from "./StocktakePage";
export { LabelsPage } from "./LabelsPage";
export { addLabelEntry, copiesFromText, labelBarcodeFor, labelItemFor, totalCopies } from "./labelEntries";
export type { LabelListEntry } from "./labelEntries";
