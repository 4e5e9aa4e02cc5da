// One staff screen alone on the page, against the real host behind the bridge, for the
// browser tests: ?view=pairing|login|approval|unpair, with &origin= for the pairing page.
import { useState } from "react";
import { createRoot } from "react-dom/client";
import "../../../web/app/styles.css";
import { dbClient, migrations, runMigrations } from "../../../web/data";
import {
  ApprovalDialog,
  LoginScreen,
  PairingPage,
  statusStore,
  UnpairDialog,
  useSessionStore,
  type Approver,
} from "../../../web/staff";
import { t } from "../../../web/strings";

const params = new URLSearchParams(location.search);

function View() {
  const [result, setResult] = useState<string>("");
  const session = useSessionStore((s) => s.session);
  switch (params.get("view")) {
    case "pairing":
      return <PairingPage serverOrigin={params.get("origin") ?? undefined} />;
    case "login":
      return session ? <output id="result">{session.displayName}</output> : <LoginScreen />;
    case "approval":
      return result ? (
        <output id="result">{result}</output>
      ) : (
        <ApprovalDialog
          permission="sale.cancel"
          cashierId="m1"
          title={t("approval.cancelTitle")}
          onApproved={(approver: Approver) => setResult(`approved by ${approver.id}`)}
          onClose={() => setResult("closed")}
        />
      );
    case "unpair":
      return result ? <output id="result">{result}</output> : <UnpairDialog onClose={() => setResult("closed")} />;
  }
  return null;
}

const harness = window as unknown as { staffHarness?: unknown };
await runMigrations(dbClient, migrations);
createRoot(document.getElementById("root")!).render(<View />);
harness.staffHarness = { useSessionStore, statusStore };
