import { Outlet, Route, Routes } from "react-router";
import { logoUrl } from "../assets";
import { SearchBenchmarkPage } from "../spike";
import { useT } from "../strings";
import { StartupGate } from "./StartupGate";

function WelcomeScreen() {
  const t = useT();
  return (
    <main className="welcome">
      <img src={logoUrl} alt={t("app.name")} className="welcome-logo" />
      <p>{t("app.tagline")}</p>
    </main>
  );
}

/** The main window's route table. */
export function AppRoutes() {
  return (
    <Routes>
      {/* Developer pages sit outside every gate, and shipped builds leave them out. */}
      {import.meta.env.QPOS_DEVELOPMENT_BUILD && <Route path="/spike" element={<SearchBenchmarkPage />} />}
      <Route
        element={
          <StartupGate>
            <Outlet />
          </StartupGate>
        }
      >
        <Route path="*" element={<WelcomeScreen />} />
      </Route>
    </Routes>
  );
}
