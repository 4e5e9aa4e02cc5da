// The stock pages behind the real host, as the main layout shows them once a member is signed in.
import "../../../web/app/styles.css";
import "../../../web/app/layout.css";
import { createRoot } from "react-dom/client";
import { MemoryRouter, Route, Routes } from "react-router";
import { dbClient, migrations, runMigrations } from "../../../web/data";
import { scannerController } from "../../../web/devices";
import { GoodsReceivingPage, StockAdjustmentPage, StockListPage, StocktakePage } from "../../../web/inventory";
import { useSessionStore } from "../../../web/staff";
import { setLanguage } from "../../../web/strings";

const params = new URLSearchParams(location.search);
setLanguage(params.get("lang") === "en" ? "en" : "vi");
const all = ["inventory.view", "inventory.receive", "inventory.adjust", "inventory.stocktake"];
const denied = (params.get("deny") ?? "").split(",");

async function start() {
  await runMigrations(dbClient, migrations);
  useSessionStore.getState().signIn({
    memberId: "m1",
    displayName: "Chị Hoa",
    roleCode: "CASHIER",
    roleName: "Thu ngân",
    permissions: all.filter((p) => !denied.includes(p)),
    isOwner: false,
    avatarUrl: null,
    mode: "online",
  });
  (window as unknown as { inventoryHarness: unknown }).inventoryHarness = {
    // What F8 does in the main layout.
    setLanguage,
    async mount(path: string) {
      await scannerController.start();
      createRoot(document.getElementById("root")!).render(
        <MemoryRouter initialEntries={[path]}>
          {/* The window's height, as the layout gives it: the page scrolls inside, under a foot that stays. */}
          <main className="page-area" style={{ height: "100%" }}>
            <Routes>
              <Route path="/inventory" element={<StockListPage />} />
              <Route path="/inventory/receive" element={<GoodsReceivingPage />} />
              <Route path="/inventory/adjust" element={<StockAdjustmentPage />} />
              <Route path="/inventory/stocktake" element={<StocktakePage />} />
              <Route path="*" element={<p className="elsewhere">elsewhere</p>} />
            </Routes>
          </main>
        </MemoryRouter>,
      );
    },
  };
}
void start();
