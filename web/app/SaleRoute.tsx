import { SalePage } from "../selling";
import { shortcutRegistry } from "../ui";
import { useSaleSession } from "./session";

/** The sale screen with the frame's session and shortcut registry. */
export function SaleRoute() {
  return <SalePage session={useSaleSession()} shortcuts={shortcutRegistry} />;
}
