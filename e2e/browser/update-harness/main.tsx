// The update and diagnostics pieces on their own page, against the real host behind
// the bridge, for the browser tests: ?view=frame|settings|fatal.
import { createRoot } from "react-dom/client";
import "../../../web/app/styles.css";
import { StartupGate } from "../../../web/app/StartupGate";
import { useStatusStore } from "../../../web/app/statusStore";
import { DiagnosticsExportButton, UpdateBanner, UpdateChecker, UpdateRequiredDialog } from "../../../web/app/updates";
import { dbClient, migrations, runMigrations } from "../../../web/data";
import { useCartStore } from "../../../web/selling";
import { useSessionStore } from "../../../web/staff";
import { AppSettings, useUpdateStore } from "../../../web/updates";

const params = new URLSearchParams(location.search);

function View() {
  switch (params.get("view")) {
    case "frame":
      return (
        <div className="main-layout">
          <UpdateBanner />
          <main className="page-area">
            <p>…</p>
            <DiagnosticsExportButton />
          </main>
          <UpdateChecker />
          <UpdateRequiredDialog />
        </div>
      );
    case "settings":
      return (
        <main className="page-area" style={{ padding: "1.5rem", maxWidth: "48rem" }}>
          <AppSettings />
        </main>
      );
    case "fatal":
      return (
        <StartupGate>
          <p id="ready">ready</p>
        </StartupGate>
      );
  }
  return null;
}

const harness = window as unknown as { updateHarness?: unknown };
if (params.get("view") !== "fatal") await runMigrations(dbClient, migrations);
createRoot(document.getElementById("root")!).render(<View />);
harness.updateHarness = { useUpdateStore, useSessionStore, useCartStore, useStatusStore };
