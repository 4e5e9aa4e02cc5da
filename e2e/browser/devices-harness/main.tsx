// The devices page and the shelf-label page behind the real host, as the main layout shows them
// once someone is signed in: `?page=devices|labels&lang=vi|en&perms=a,b&owner=1`.
import "../../../web/app/styles.css";
import "../../../web/app/layout.css";
import { createRoot } from "react-dom/client";
import { MemoryRouter, Route, Routes } from "react-router";
import { DevicesPage } from "../../../web/app/DevicesPage";
import { dbClient, migrations, runMigrations } from "../../../web/data";
import { scannerController } from "../../../web/devices";
import { LabelsPage } from "../../../web/inventory";
import { useSessionStore } from "../../../web/staff";
import { setLanguage } from "../../../web/strings";

const params = new URLSearchParams(location.search);
setLanguage(params.get("lang") === "en" ? "en" : "vi");

async function start() {
  await runMigrations(dbClient, migrations);
  (window as unknown as { devicesHarness: unknown }).devicesHarness = {
    async mount() {
      useSessionStore.getState().signIn({
        memberId: "m1",
        displayName: "Lê Minh Tâm",
        roleCode: params.get("owner") === "1" ? "OWNER" : "CASHIER",
        roleName: "",
        permissions: (params.get("perms") ?? "").split(",").filter(Boolean),
        isOwner: params.get("owner") === "1",
        avatarUrl: null,
        mode: "online",
      });
      await scannerController.start();
      const path = params.get("page") === "labels" ? "/inventory/labels" : "/devices";
      createRoot(document.getElementById("root")!).render(
        <MemoryRouter initialEntries={[path]}>
          {/* The window's height, as the layout gives it: the page scrolls inside. */}
          <main className="page-area" style={{ height: "100%" }}>
            <Routes>
              <Route path="/devices" element={<DevicesPage />} />
              <Route path="/inventory/labels" element={<LabelsPage />} />
            </Routes>
          </main>
        </MemoryRouter>,
      );
    },
  };
}
void start();
