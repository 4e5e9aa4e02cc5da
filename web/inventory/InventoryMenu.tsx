import { NavLink, useLocation } from "react-router";
import { useT } from "../strings";
import { useAllowed } from "./session";

const entries = [
  { key: "stock", path: "/inventory", permission: "inventory.view" },
  { key: "receive", path: "/inventory/receive", permission: "inventory.receive" },
  { key: "adjust", path: "/inventory/adjust", permission: "inventory.adjust" },
  { key: "stocktake", path: "/inventory/stocktake", permission: "inventory.stocktake" },
  { key: "labels", path: "/inventory/labels", permission: "inventory.view" },
] as const;

function Entry({ entry, current }: { entry: (typeof entries)[number]; current: boolean }) {
  const t = useT();
  if (!useAllowed(entry.permission)) return null;
  return (
    <NavLink
      to={entry.path}
      end
      className={current ? "stock-tab current" : "stock-tab"}
      aria-current={current ? "page" : undefined}
    >
      {t(`inventory.tabs.${entry.key}`)}
    </NavLink>
  );
}

/** The five stock sections; each shown only to a member allowed to use it. */
export function InventoryMenu() {
  const t = useT();
  const { pathname } = useLocation();
  return (
    <nav className="stock-tabs" aria-label={t("inventory.tabs.label")}>
      {entries.map((entry) => (
        <Entry key={entry.key} entry={entry} current={pathname === entry.path} />
      ))}
    </nav>
  );
}
