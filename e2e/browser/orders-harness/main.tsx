// The orders page alone behind the real host, as the main layout shows it once a member is signed in.
import "../../../web/app/styles.css";
import "../../../web/app/layout.css";
import { createRoot } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { dbClient, migrations, runMigrations } from "../../../web/data";
import { scannerController } from "../../../web/devices";
import { OrdersPage } from "../../../web/orders";
import { useSessionStore, type Session } from "../../../web/staff";
import { setLanguage } from "../../../web/strings";
import { pageFrame } from "../page-frame";

const params = new URLSearchParams(location.search);
setLanguage(params.get("lang") === "en" ? "en" : "vi");

async function start() {
  await runMigrations(dbClient, migrations);
  (window as unknown as { ordersHarness: unknown }).ordersHarness = {
    async mount(session: Session) {
      useSessionStore.getState().signIn(session);
      await scannerController.start();
      createRoot(document.getElementById("root")!).render(
        <MemoryRouter initialEntries={["/orders"]}>
          <main className="page-area" style={pageFrame}>
            <OrdersPage />
          </main>
        </MemoryRouter>,
      );
    },
  };
}
void start();
