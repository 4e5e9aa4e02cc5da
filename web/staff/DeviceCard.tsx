import { useState } from "react";
import { isNativeRuntime } from "../shell";
import { useT } from "../strings";
import { useStaffStatus } from "./status";
import { UnpairDialog } from "./UnpairDialog";
import "./staff.css";

/** This till's device, branch and store; the full form offers unpairing in the native runtime. */
export function DeviceCard({ compact = false }: { compact?: boolean }) {
  const t = useT();
  const deviceCode = useStaffStatus((s) => s.deviceCode);
  const deviceName = useStaffStatus((s) => s.deviceName);
  const branch = useStaffStatus((s) => s.branch);
  const storeSlug = useStaffStatus((s) => s.storeSlug);
  const [unpairing, setUnpairing] = useState(false);

  if (!deviceCode && !deviceName) return null;
  const device = [deviceCode, deviceName].filter(Boolean).join(" · ");
  const rows = [
    { label: t("deviceCard.device"), value: device },
    { label: t("deviceCard.branch"), value: branch || t("status.none") },
    { label: t("deviceCard.store"), value: storeSlug || t("status.none") },
  ];

  if (compact) {
    return (
      <p className="device-card compact">
        {rows.map((row) => (
          <span key={row.label}>
            <span className="device-card-label">{row.label}:</span> {row.value}
          </span>
        ))}
      </p>
    );
  }
  return (
    <section className="device-card" aria-labelledby="device-card-title">
      <h2 id="device-card-title">{t("deviceCard.title")}</h2>
      <dl>
        {rows.map((row) => (
          <div key={row.label}>
            <dt>{row.label}</dt>
            <dd>{row.value}</dd>
          </div>
        ))}
      </dl>
      {isNativeRuntime() && (
        <button type="button" className="staff-secondary" onClick={() => setUnpairing(true)}>
          {t("deviceCard.unpair")}
        </button>
      )}
      {unpairing && <UnpairDialog onClose={() => setUnpairing(false)} />}
    </section>
  );
}
