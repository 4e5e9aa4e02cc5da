// The sale page alone behind the real host, as the main layout would show it once a cashier is signed in.
import "../../../web/app/styles.css";
import "../../../web/app/layout.css";
import { createRoot } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { dbClient, migrations, runMigrations } from "../../../web/data";
import { scannerController } from "../../../web/devices";
import { type CustomerDirectory, SalePage, type SaleSession, useSaleAreas } from "../../../web/selling";
import { setLanguage } from "../../../web/strings";
import { reachability } from "../../../web/sync";
import { attachShortcuts, shortcutRegistry } from "../../../web/ui";

const params = new URLSearchParams(location.search);
setLanguage(params.get("lang") === "en" ? "en" : "vi");

const inProgress: boolean[] = [];
const session: SaleSession = {
  member: { id: "m1", name: "Thu Ngân" },
  hasPermission: (key) => !(params.get("deny") ?? "").split(",").includes(key),
  setSaleInProgress: (on) => inProgress.push(on),
};

// The full sale screen of the frame, areas included, when the test asks for it.
const directory = (window as unknown as { saleCustomers?: CustomerDirectory }).saleCustomers;
function FullSale() {
  const areas = useSaleAreas(session, { customers: directory });
  return <SalePage session={session} areas={areas} shortcuts={shortcutRegistry} />;
}

async function start() {
  await runMigrations(dbClient, migrations);
  (window as unknown as { saleHarness: unknown }).saleHarness = {
    inProgress,
    setOnline: (on: boolean) => reachability.setOsOnline(on),
    // What F8 does in the frame around the screen.
    setLanguage: (language: "vi" | "en") => setLanguage(language),
    async mount() {
      await scannerController.start();
      if (params.has("areas")) attachShortcuts(shortcutRegistry, window);
      createRoot(document.getElementById("root")!).render(
        <MemoryRouter initialEntries={["/sale"]}>
          {params.has("areas") ? <FullSale /> : <SalePage session={session} />}
        </MemoryRouter>,
      );
    },
  };
}
void start();
