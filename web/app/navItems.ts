import type { IconName } from "../ui";

export type NavKey = "home" | "sale" | "cash" | "customers" | "inventory" | "orders" | "devices" | "sync";

export interface NavItem {
  key: NavKey;
  path: string;
  icon: IconName;
}

export const navItems: readonly NavItem[] = [
  { key: "home", path: "/", icon: "home" },
  { key: "sale", path: "/sale", icon: "sale" },
  { key: "cash", path: "/cash", icon: "cash" },
  { key: "customers", path: "/customers", icon: "customers" },
  { key: "inventory", path: "/inventory", icon: "inventory" },
  { key: "orders", path: "/orders", icon: "orders" },
  { key: "devices", path: "/devices", icon: "devices" },
  { key: "sync", path: "/sync", icon: "sync" },
];

// Whole path segments only: "/sales" is not under "/sale".
const under = (pathname: string, path: string) => pathname === path || pathname.startsWith(`${path}/`);

/** The navigation item a path belongs to; home when no other item's path leads to it. */
export function currentNavKey(pathname: string): NavKey {
  return navItems.find((item) => item.path !== "/" && under(pathname, item.path))?.key ?? "home";
}
