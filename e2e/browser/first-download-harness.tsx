// Bundled by the first-download browser test: the start-up gate and the
// first-download gate over a stand-in application, on the page's origin.
import { createRoot } from "react-dom/client";
import { StartupGate } from "../../web/app/StartupGate";
import { FirstDownloadGate } from "../../web/sync";

createRoot(document.getElementById("root")!).render(
  <StartupGate>
    <FirstDownloadGate pairingVersion={0}>
      <main className="welcome">
        <p id="application">Quillmere POS</p>
      </main>
    </FirstDownloadGate>
  </StartupGate>,
);
