// The update pieces, told by the frame's status store whether the server demands an update.
import { UpdateBanner as Banner, UpdateChecker as Checker, UpdateRequiredDialog as RequiredDialog } from "../updates";
import { useStatusStore } from "./statusStore";

export { DiagnosticsExportButton } from "../updates";

function useUpdateRequired(): boolean {
  return useStatusStore((s) => s.heartbeat?.updateRequired === true);
}

export function UpdateChecker() {
  return <Checker required={useUpdateRequired()} />;
}

export function UpdateBanner() {
  return <Banner required={useUpdateRequired()} />;
}

export function UpdateRequiredDialog() {
  return <RequiredDialog required={useUpdateRequired()} />;
}
