export { divideHalfUp, mulDivHalfUp, roundPoints, floorPoints } from "../data";
export {
  addToCart,
  applyLineGroup,
  emptyCart,
  lineKey,
  MAX_QUANTITY_MILLI,
  normalizeDiscount,
  removeLine,
  setCustomer,
  setLineDiscount,
  setOrderDiscount,
  setQuantity,
  setRedeemPoints,
  switchGroupPrices,
  unitListPrice,
} from "./cart";
export type { Cart, CartCustomer, CartLine, CartProduct, CartUnit, Discount, GroupPrice } from "./cart";
export { useCartStore } from "./cartStore";
export type { CartState } from "./cartStore";
export {
  groupSavings,
  issueBlocks,
  loadLoyaltySettings,
  maxRedeemablePoints,
  pointsEarned,
  pointsValue,
  priceCart,
} from "./pricing";
export type {
  CartBlocker,
  CartBlockerCode,
  LineIssue,
  LoyaltySettings,
  PricedCart,
  PricedLine,
  PriceOptions,
} from "./pricing";
export { activeGroupNames, bestGroupPrice, groupRulePrice } from "./groupPrices";
export type { GroupRule } from "./groupPrices";
export { cartCustomer, refreshCart } from "./refresh";
export type { RefreshResult } from "./refresh";
export {
  countHeldCarts,
  discardHeldCart,
  HeldError,
  holdCart,
  listHeldCarts,
  MAX_HELD_CARTS,
  parseHeldCart,
  resumeHeldCart,
} from "./heldCarts";
export type { HeldCartSummary, HeldErrorCode } from "./heldCarts";
export {
  cashPayment,
  MAX_PAYMENT,
  nonCashPayment,
  quickCashAmounts,
  quickCashNotes,
  summarizePayments,
} from "./payments";
export type { Payment, PaymentBlocker, PaymentMethod, PaymentSummary } from "./payments";
export { CheckoutError, completeSale } from "./completion";
export type { CheckoutErrorCode, CheckoutInput, CheckoutResult } from "./completion";
// For the tests of other areas.
export { sellTestCart, testCart, testLine } from "./testCarts";
export type { TestSaleOptions } from "./testCarts";
// Receipt times moved to the one text module; the selling area still offers them to its users.
export { formatReceiptDateTime } from "../strings";
export {
  debtSlipBlocks,
  lastCompletedOrderId,
  loadDebtSlipData,
  loadReceiptData,
  looksLikeReceiptBarcode,
  parseReceiptTemplate,
  printDebtSlip,
  printDocument,
  printReceipt,
  receiptBarcodeText,
  receiptBytes,
  stillOwedSql,
} from "./receipts";
export type { DebtSlipData, PrintResult, ReceiptTemplate } from "./receipts";
export {
  addCatalogProductToStore,
  barcodeLookupClient,
  createLocalProduct,
  lookupBarcodeOnline,
  NewProductError,
  onlineLookupTimeoutMs,
  parseSalePrice,
  recordOpeningStock,
} from "./newProduct";
export type { BarcodeLookupReply, NewProductErrorCode, OnlineLookup, ProductActor } from "./newProduct";
export { looksLikeScannedCode, saleScanAction } from "./scanning";
export type { Feedback, ProductRequest, SaleScanAction, SaleScanDeps } from "./scanning";
export { SalePage } from "./SalePage";
export type { SalePageProps } from "./SalePage";
export { browserSaleSession } from "./saleSession";
export type { SaleActions, SaleAreaContext, SaleAreas, SaleSession, SaleShortcutRegistry } from "./saleSession";
export { closedPayment, useSaleScreenStore } from "./saleScreenStore";
export type { LastSale, PaymentDialogState, SaleScreenState } from "./saleScreenStore";
export { useSaleAreas } from "./saleAreas";
export type { SaleAreaOptions } from "./saleAreas";
export type { CustomerDirectory, PickerCustomer } from "./CustomerPicker";
export { PaymentDialog, debtPreview } from "./PaymentDialog";
export type { BankAccount, PaymentDialogProps } from "./PaymentDialog";
export { discountFieldText, newCustomerPrefill, parseDiscountInput, parsePointsInput } from "./entryParsing";
export { useSaleFlow, resetSaleFlow } from "./saleFlow";
export type { SaleFlowState } from "./saleFlow";
