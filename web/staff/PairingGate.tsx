import { useEffect, useState, type ReactNode } from "react";
import { isNativeRuntime, log } from "../shell";
import { useT } from "../strings";
import { secrets } from "../sync";
import { deviceFieldsOf, readDeviceInfo } from "./pairing";
import { PairingPage, type PairingPageProps } from "./PairingPage";
import { noDevice, statusStore, useStaffStatus } from "./status";

type Phase = "checking" | "paired" | "unpaired";

async function readPairing(): Promise<Phase> {
  try {
    const status = await secrets.status();
    const store = statusStore().getState();
    if (!status.paired) {
      store.setStatus(noDevice);
      return "unpaired";
    }
    store.setStatus(deviceFieldsOf(await readDeviceInfo()));
    return "paired";
  } catch (error) {
    log.error("could not read the pairing", { error });
    return "unpaired";
  }
}

/** Shows the pairing page instead of the application while the till is not paired. */
export function PairingGate({ children, serverOrigin }: { children: ReactNode } & Pick<PairingPageProps, "serverOrigin">) {
  const t = useT();
  const native = isNativeRuntime();
  const pairingVersion = useStaffStatus((s) => s.pairingVersion);
  const repairRequested = useStaffStatus((s) => s.repairRequested);
  const [phase, setPhase] = useState<Phase>(native ? "checking" : "paired");

  useEffect(() => {
    if (!native) return;
    let live = true;
    void readPairing().then((next) => live && setPhase(next));
    return () => {
      live = false;
    };
  }, [native, pairingVersion]);

  if (phase === "checking") {
    return (
      <main className="busy-screen" aria-busy="true">
        {t("startup.checking")}
      </main>
    );
  }
  if (phase === "unpaired") return <PairingPage serverOrigin={serverOrigin} />;
  if (repairRequested) {
    return (
      <PairingPage serverOrigin={serverOrigin} onCancel={() => statusStore().getState().setRepairRequested(false)} />
    );
  }
  return <>{children}</>;
}
