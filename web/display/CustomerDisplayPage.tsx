import { markUrl } from "../assets";
import { useT } from "../strings";
import "./display.css";

/** What the customer display window shows. */
export function CustomerDisplayPage() {
  const t = useT();
  return (
    <main className="customer-display">
      <img src={markUrl} alt={t("app.name")} className="customer-display-mark" />
    </main>
  );
}
