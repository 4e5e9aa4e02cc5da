import {
  canOpenDrawer,
  CashDrawerSection,
  CounterScaleSection,
  LabelPrinterSection,
  LabelScaleSection,
  ReceiptPrinterSection,
  ScannerSection,
  useReceiptPrinterSettings,
} from "../devices";
import type { DrawerSession } from "../devices";
import { CustomerDisplaySettings, PoleDisplaySection } from "../display";
import { isNativeRuntime } from "../shell";
import { DeviceCard, useSessionStore } from "../staff";
import { useT } from "../strings";
import { AppSettings } from "../updates";
import { useReceiptPrinterPoll } from "./printerPoll";
import "./devices.css";

/** Every device of this counter, set up and tried in one place, for the owner or a manager. */
export function DevicesPage() {
  const t = useT();
  const session = useSessionStore((s) => s.session);
  const member: DrawerSession | null = session && {
    memberId: session.memberId,
    displayName: session.displayName,
    isOwner: session.isOwner,
    permissions: session.permissions,
  };
  if (isNativeRuntime() && !canOpenDrawer(member))
    return (
      <section className="page devices-page">
        <h1>{t("hardware.settings.title")}</h1>
        <p>{t("hardware.settings.noPermission")}</p>
      </section>
    );
  return <DeviceSections session={member} />;
}

function DeviceSections({ session }: { session: DrawerSession | null }) {
  const t = useT();
  const settings = useReceiptPrinterSettings();
  useReceiptPrinterPoll(settings);
  return (
    <section className="page devices-page">
      <h1>{t("hardware.settings.title")}</h1>
      <ReceiptPrinterSection settings={settings} />
      <CashDrawerSection settings={settings} session={session} />
      <ScannerSection />
      <CustomerDisplaySettings />
      <PoleDisplaySection />
      <LabelScaleSection />
      <CounterScaleSection />
      <LabelPrinterSection ports={settings.ports} />
      <AppSettings />
      {/* Where an owner looks for this till's own settings, unpairing among them. */}
      <DeviceCard />
    </section>
  );
}
