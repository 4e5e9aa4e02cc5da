import { Route, Routes } from "react-router";
import { logoUrl } from "../assets";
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
    <StartupGate>
      <Routes>
        <Route path="*" element={<WelcomeScreen />} />
      </Routes>
    </StartupGate>
  );
}
