// Pieces other work fills in: each keeps its final name and its place in the
// tree, and lets the till run until its real version arrives.
import { useT, type StringKey } from "../strings";

export { FirstDownloadGate, SyncPage, SyncProvider } from "./syncWiring";

function notYet(titleKey: StringKey) {
  return function NotYetPage() {
    const t = useT();
    return (
      <section className="page not-yet">
        <h1>{t(titleKey)}</h1>
        <p>{t("home.soon")}</p>
      </section>
    );
  };
}

export const CashPage = notYet("nav.cash");
export const CustomersPage = notYet("nav.customers");
export { StockListPage, GoodsReceivingPage, StockAdjustmentPage, StocktakePage } from "../inventory";
export const LabelsPage = notYet("labels.title");
export { OrdersPage } from "../orders";
export const DevicesPage = notYet("nav.devices");
