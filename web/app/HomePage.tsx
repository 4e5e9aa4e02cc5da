import { useEffect, useState } from "react";
import { useNavigate } from "react-router";
import { appInfo, isNativeRuntime, type AppInfo } from "../shell";
import { useT } from "../strings";
import { Icon, type IconName } from "../ui";
import { DeviceCard } from "../staff";
import { useStaffSession } from "./session";

type TileKey = "sale" | "cash" | "customers" | "inventory" | "returns" | "labels" | "sync" | "devices";

export const homeTiles: readonly { key: TileKey; path: string; icon: IconName }[] = [
  { key: "sale", path: "/sale", icon: "sale" },
  { key: "cash", path: "/cash", icon: "cash" },
  { key: "customers", path: "/customers", icon: "customers" },
  { key: "inventory", path: "/inventory", icon: "inventory" },
  { key: "returns", path: "/orders", icon: "orders" },
  { key: "labels", path: "/inventory/labels", icon: "tag" },
  { key: "sync", path: "/sync", icon: "sync" },
  { key: "devices", path: "/devices", icon: "devices" },
];

type Info = { state: "waiting" } | { state: "known"; info: AppInfo | null } | { state: "failed" };

/** Version, system and whether the native core answers, joined into one line. */
export function aboutLine(t: ReturnType<typeof useT>, info: AppInfo | null, native: boolean): string {
  const unknown = t("about.unknown");
  const system = info && (info.os || info.arch) ? [info.os, info.arch].filter(Boolean).join(" · ") : unknown;
  return [
    `${t("about.version")} ${info?.version || unknown}`,
    system,
    t(native && info ? "about.coreOk" : "about.coreOff"),
  ].join("  ·  ");
}

function useAppInfo(): AppInfo | null {
  const [info, setInfo] = useState<Info>({ state: "waiting" });
  useEffect(() => {
    let mounted = true;
    appInfo().then(
      (answer) => mounted && setInfo({ state: "known", info: answer }),
      () => mounted && setInfo({ state: "failed" }),
    );
    return () => {
      mounted = false;
    };
  }, []);
  return info.state === "known" ? info.info : null;
}

export function HomePage() {
  const t = useT();
  const navigate = useNavigate();
  const { member } = useStaffSession();
  const info = useAppInfo();
  return (
    <section className="page home">
      <h1>{t("home.title")}</h1>
      {member && <p className="home-welcome">{t("home.welcome", { name: member.displayName })}</p>}
      <div className="home-tiles">
        {homeTiles.map((tile) => (
          <button
            key={tile.key}
            type="button"
            className={`home-tile${tile.key === "sale" ? " is-primary" : ""}`}
            onClick={() => navigate(tile.path)}
          >
            <span className="home-tile-badge">
              <Icon name={tile.icon} size={32} />
            </span>
            <span className="home-tile-label">{t(`home.tiles.${tile.key}`)}</span>
          </button>
        ))}
      </div>
      <footer className="home-footer">
        <DeviceCard compact />
        <p className="about-line">{aboutLine(t, info, isNativeRuntime())}</p>
      </footer>
    </section>
  );
}
