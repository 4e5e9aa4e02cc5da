// The sale page alone behind the real host, as the main layout would show it once a cashier is signed in.
import "../../../web/app/styles.css";
import { createRoot } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { dbClient, migrations, runMigrations } from "../../../web/data";
import { scannerController } from "../../../web/devices";
import { SalePage, type SaleSession } from "../../../web/selling";
import { setLanguage } from "../../../web/strings";
import { reachability } from "../../../web/sync";

const params = new URLSearchParams(location.search);
setLanguage(params.get("lang") === "en" ? "en" : "vi");

const inProgress: boolean[] = [];
const session: SaleSession = {
  member: { id: "m1", name: "Thu Ngân" },
  hasPermission: (key) => !(params.get("deny") ?? "").split(",").includes(key),
  setSaleInProgress: (on) => inProgress.push(on),
};

async function start() {
  await runMigrations(dbClient, migrations);
  (window as unknown as { saleHarness: unknown }).saleHarness = {
    inProgress,
    setOnline: (on: boolean) => reachability.setOsOnline(on),
    async mount() {
      await scannerController.start();
      createRoot(document.getElementById("root")!).render(
        <MemoryRouter initialEntries={["/sale"]}>
          <SalePage session={session} />
        </MemoryRouter>,
      );
    },
  };
}
void start();
