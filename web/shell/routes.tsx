import { Route, Routes } from "react-router";
import { logoUrl } from "../assets";
import { useT } from "../strings";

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
      <Route path="*" element={<WelcomeScreen />} />
    </Routes>
  );
}
