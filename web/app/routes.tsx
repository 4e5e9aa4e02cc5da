import { useEffect } from "react";
import { Route, Routes } from "react-router";
import { DeviceTestPage, ReceiptPreviewPage, SearchBenchmarkPage } from "../spike";
import { connectStatusStore, LoginScreen, PairingGate, SessionGuard } from "../staff";
import { LabelsPage } from "../inventory";
import { DevicesPage } from "./DevicesPage";
import { HomePage } from "./HomePage";
import { MainLayout } from "./MainLayout";
import {
  CashPage,
  CustomersPage,
  FirstDownloadGate,
  GoodsReceivingPage,
  OrdersPage,
  StockAdjustmentPage,
  StockListPage,
  StocktakePage,
  SyncProvider,
} from "./areaPages";
import { SaleRoute } from "./SaleRoute";
import { SyncPage } from "./sync/SyncPage";
import { StartupGate } from "./StartupGate";
import { connectStatusSources } from "./statusSources";
import { useStatusStore } from "./statusStore";
import { DiagnosticsExportButton, UpdateChecker } from "./updates";

// Pairing and sign-in write the page's status store from their first render on.
connectStatusStore(useStatusStore);

// Outermost first; a gate that holds shows its own screen instead of everything inside it.
function Gates() {
  return (
    <StartupGate>
      <PairingGate>
        <FirstDownloadGate>
          <SyncProvider>
            <UpdateChecker />
            <SessionGuard login={<LoginScreen footer={<DiagnosticsExportButton />} />}>
              <MainLayout />
            </SessionGuard>
          </SyncProvider>
        </FirstDownloadGate>
      </PairingGate>
    </StartupGate>
  );
}

/** The main window's route table. */
export function AppRoutes() {
  useEffect(() => connectStatusSources(), []);
  return (
    <Routes>
      {/* Developer pages sit outside every gate, and shipped builds leave them out. */}
      {import.meta.env.QPOS_DEVELOPMENT_BUILD && <Route path="/spike" element={<SearchBenchmarkPage />} />}
      {import.meta.env.QPOS_DEVELOPMENT_BUILD && <Route path="/spike/print" element={<ReceiptPreviewPage />} />}
      {import.meta.env.QPOS_DEVELOPMENT_BUILD && <Route path="/spike/devices" element={<DeviceTestPage />} />}
      <Route element={<Gates />}>
        <Route path="/sale" element={<SaleRoute />} />
        <Route path="/cash" element={<CashPage />} />
        <Route path="/customers" element={<CustomersPage />} />
        <Route path="/inventory" element={<StockListPage />} />
        <Route path="/inventory/receive" element={<GoodsReceivingPage />} />
        <Route path="/inventory/adjust" element={<StockAdjustmentPage />} />
        <Route path="/inventory/stocktake" element={<StocktakePage />} />
        <Route path="/inventory/labels" element={<LabelsPage />} />
        <Route path="/orders" element={<OrdersPage />} />
        <Route path="/devices" element={<DevicesPage />} />
        <Route path="/sync" element={<SyncPage exportButton={(slot) => <DiagnosticsExportButton {...slot} />} />} />
        <Route path="*" element={<HomePage />} />
      </Route>
    </Routes>
  );
}
