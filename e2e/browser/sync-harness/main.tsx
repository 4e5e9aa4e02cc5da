// The sync page behind the real host, and the provider that runs the server loops, as the frame mounts them.
import "../../../web/app/styles.css";
import "../../../web/app/layout.css";
import { createRoot } from "react-dom/client";
import { SyncPage } from "../../../web/app/sync/SyncPage";
import { syncDeps } from "../../../web/app/syncDeps";
import { useStatusStore } from "../../../web/app/statusStore";
import { dbClient, migrations, runMigrations } from "../../../web/data";
import { setLanguage } from "../../../web/strings";
import { reachability, SyncProvider } from "../../../web/sync";

const params = new URLSearchParams(location.search);
setLanguage(params.get("lang") === "en" ? "en" : "vi");

async function start() {
  await runMigrations(dbClient, migrations);
  (window as unknown as { syncHarness: unknown }).syncHarness = {
    setOnline: (on: boolean) => reachability.setOsOnline(on),
    status: () => useStatusStore.getState(),
    mount(withProvider: boolean) {
      const page = (
        <main className="page-area">
          <SyncPage />
        </main>
      );
      createRoot(document.getElementById("root")!).render(
        withProvider ? <SyncProvider {...syncDeps}>{page}</SyncProvider> : page,
      );
    },
  };
}
void start();
