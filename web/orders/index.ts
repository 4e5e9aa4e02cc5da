export {
  CancelError,
  cancelOrder,
  findOrderByCode,
  likeContains,
  listOrders,
  orderDetail,
  orderListLimit,
  periodStart,
  prepareCancel,
} from "./orders";
export type {
  CancelErrorCode,
  CancelInput,
  CancelPlan,
  OrderDetail,
  OrderFilter,
  OrderLine,
  OrderPayment,
  OrderPeriod,
  OrderStatus,
  OrderStatusFilter,
  OrderSummary,
} from "./orders";
export {
  createReturn,
  defaultRefundMethod,
  lineRefund,
  listReturns,
  planReturn,
  prorate,
  refundMethods,
  ReturnError,
  returnableLines,
} from "./returns";
export type {
  PlannedLine,
  RefundInput,
  RefundMethod,
  ReturnableLine,
  ReturnErrorCode,
  ReturnInput,
  ReturnPlan,
  ReturnResult,
  ReturnSelection,
  ReturnSummary,
} from "./returns";
export { loadReturnSlipData, printReturnSlip, returnSlipBlocks } from "./returnSlip";
export type { ReturnSlipData } from "./returnSlip";
export { OrdersPage } from "./OrdersPage";
export { CancelDialog } from "./CancelDialog";
export type { CancelDialogProps, CancelOutcome, DrawerState } from "./CancelDialog";
export { ReturnDialog, readQuantityField } from "./ReturnDialog";
export type { ReturnDialogProps, ReturnOutcome } from "./ReturnDialog";
