import { LabelsPage } from "../inventory";
import { useSaleSession } from "./session";

/** The shelf-label page with the frame's permission test. */
export function LabelsRoute() {
  return <LabelsPage hasPermission={useSaleSession().hasPermission} />;
}
