// Pieces other work fills in: each keeps its final name and its place in the
// tree, and lets the till run until its real version arrives.
import { CustomersPage as CustomersScreen } from "../customers";
import { dbClient } from "../data";
import { printDebtSlip } from "../selling";
import { t } from "../strings";

export { FirstDownloadGate, SyncPage, SyncProvider } from "./syncWiring";

export { CashPage } from "../cash";
// The customers page prints its payment slips through the sale area's slip.
export const CustomersPage = () => (
  <CustomersScreen printSlip={(paymentId, options) => printDebtSlip(dbClient, paymentId, t, options)} />
);
export { StockListPage, GoodsReceivingPage, StockAdjustmentPage, StocktakePage } from "../inventory";
export { OrdersPage } from "../orders";
