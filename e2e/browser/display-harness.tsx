// Bundled by the display browser test: the customer screen and pole display
// settings sections on one page, against the real host behind the bridge.
import { createRoot } from "react-dom/client";
import { dbClient, migrations, runMigrations } from "../../web/data";
import { CustomerDisplaySettings } from "../../web/display/CustomerDisplaySettings";
import { PoleDisplaySection } from "../../web/display/pole/PoleDisplaySection";

void runMigrations(dbClient, migrations).then(() => {
  createRoot(document.getElementById("root")!).render(
    <main className="display-harness">
      <CustomerDisplaySettings />
      <PoleDisplaySection />
    </main>,
  );
  (window as unknown as { displayHarness: boolean }).displayHarness = true;
});
