// The cash page or the customers page alone behind the real host, as the main layout shows them to a signed-in member.
import "../../../web/app/styles.css";
import "../../../web/app/layout.css";
import { createRoot } from "react-dom/client";
import { MemoryRouter } from "react-router";
import { CashPage } from "../../../web/cash";
import { CustomersPage } from "../../../web/customers";
import { dbClient, migrations, runMigrations } from "../../../web/data";
import { printDebtSlip } from "../../../web/selling";
import { useSessionStore } from "../../../web/staff";
import { setLanguage, t } from "../../../web/strings";
import { pageFrame } from "../page-frame";

const params = new URLSearchParams(location.search);
setLanguage(params.get("lang") === "en" ? "en" : "vi");

async function start() {
  await runMigrations(dbClient, migrations);
  (window as unknown as { cashHarness: unknown }).cashHarness = {
    setSaleInProgress: (on: boolean) => useSessionStore.getState().setSaleInProgress(on),
    mount(which: "cash" | "customers", permissions: string[]) {
      useSessionStore.getState().signIn({
        memberId: "m1",
        displayName: "Nguyễn Thị Lan",
        roleCode: "cashier",
        roleName: "Thu ngân",
        permissions,
        isOwner: false,
        avatarUrl: null,
        mode: "online",
      });
      createRoot(document.getElementById("root")!).render(
        <MemoryRouter initialEntries={[`/${which}`]}>
          {/* The customers page gets the height the main layout leaves it. */}
          <main className="page-area" style={which === "customers" ? pageFrame : undefined}>
            {which === "cash" ? (
              <CashPage />
            ) : (
              <CustomersPage printSlip={(id, options) => printDebtSlip(dbClient, id, t, options)} />
            )}
          </main>
        </MemoryRouter>,
      );
    },
  };
}
void start();
