// The areas' pages as the routes mount them, each given what it needs from the
// rest of the till.
import { CustomersPage as CustomersScreen } from "../customers";
import { dbClient } from "../data";
import { printDebtSlip } from "../selling";
import { t } from "../strings";

export { FirstDownloadGate, SyncProvider } from "./syncWiring";

export { CashPage } from "../cash";
// The customers page prints its payment slips through the sale area's slip.
export const CustomersPage = () => (
  <CustomersScreen printSlip={(paymentId, options) => printDebtSlip(dbClient, paymentId, t, options)} />
);
export { StockListPage, GoodsReceivingPage, StockAdjustmentPage, StocktakePage } from "../inventory";
export { OrdersPage } from "../orders";
