import { useT } from "../strings";
import { Icon } from "../ui";
import { useStatusStore } from "./statusStore";

/** Says so when the server revoked this till or it was paired again elsewhere. */
export function DeviceStateBanner() {
  const t = useT();
  const state = useStatusStore((s) => s.deviceState);
  const setRepairRequested = useStatusStore((s) => s.setRepairRequested);
  if (state === "ok") return null;
  return (
    <div className="banner banner-danger" role="alert">
      <Icon name="ban" />
      <div className="banner-text">
        <strong>{t(`device.${state}.title`)}</strong>
        <p>{t(`device.${state}.body`)}</p>
      </div>
      {state === "replaced" && (
        <button type="button" className="button" onClick={() => setRepairRequested(true)}>
          {t("device.repair")}
        </button>
      )}
    </div>
  );
}
