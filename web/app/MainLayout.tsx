import { useEffect } from "react";
import { Outlet, useLocation, useNavigate } from "react-router";
import { isNativeRuntime } from "../shell";
import { i18n, languages, otherLanguage, setLanguage, stringTables, useLanguage, useT } from "../strings";
import { reachability } from "../sync";
import {
  attachShortcuts,
  Avatar,
  Icon,
  KeyCap,
  LanguageSwitch,
  ShortcutBar,
  shortcutRegistry,
  StoreLogo,
  useStoreInfo,
} from "../ui";
import { useStatusStore } from "./statusStore";
import { deviceStartup } from "./deviceStartup";
import { DeviceStateBanner } from "./DeviceStateBanner";
import { currentNavKey, navItems } from "./navItems";
import { WarningsBanner } from "../staff";
import { UpdateBanner, UpdateRequiredDialog } from "./updates";
import { useStaffSession, type StaffSession } from "./session";
import { ShortcutHelpDialog } from "./ShortcutHelpDialog";
import { StatusBar } from "./StatusBar";
import "./layout.css";

function useGlobalShortcuts(endSession: StaffSession["end"]) {
  const language = useLanguage();
  const navigate = useNavigate();
  useEffect(() => attachShortcuts(shortcutRegistry, window), []);
  useEffect(() => {
    const { setHelpOpen } = useStatusStore.getState();
    const removes = [
      shortcutRegistry.register({ key: "F1", labelKey: "shortcuts.help", handler: () => setHelpOpen(true) }),
      shortcutRegistry.register({
        key: "F8",
        labelKey: "shortcuts.language",
        handler: () => setLanguage(otherLanguage(i18n.language)),
      }),
      shortcutRegistry.register({ key: "F10", labelKey: "shortcuts.sync", handler: () => navigate("/sync") }),
      shortcutRegistry.register({ key: "F6", labelKey: "shortcuts.cash", handler: () => navigate("/cash") }),
      shortcutRegistry.register({ key: "F9", labelKey: "shortcuts.lock", handler: () => endSession("locked") }),
      shortcutRegistry.register({
        key: "Escape",
        labelKey: "shortcuts.close",
        hidden: true,
        handler: () => setHelpOpen(false),
      }),
    ];
    return () => removes.forEach((remove) => remove());
  }, [language, navigate, endSession]);
}

function useLayoutEffects(memberId: string | null) {
  useEffect(() => reachability.attach(window), []);
  useEffect(() => {
    const suppress = (event: Event) => event.preventDefault();
    window.addEventListener("contextmenu", suppress);
    return () => window.removeEventListener("contextmenu", suppress);
  }, []);
  useEffect(() => {
    if (isNativeRuntime()) return deviceStartup.startScanner();
  }, []);
  useEffect(() => {
    if (isNativeRuntime() && memberId !== null) deviceStartup.onSignIn();
  }, [memberId]);
}

function Navigation() {
  const t = useT();
  const navigate = useNavigate();
  const current = currentNavKey(useLocation().pathname);
  return (
    <nav className="main-nav" aria-label={t("nav.label")}>
      {navItems.map((item) => (
        <button
          key={item.key}
          type="button"
          className={`nav-item${item.key === current ? " is-current" : ""}`}
          aria-current={item.key === current ? "page" : undefined}
          onClick={() => navigate(item.path)}
        >
          <Icon name={item.icon} size={20} />
          {/* As wide as its name in either language, so F8 moves no button under the pointer. */}
          <span
            className="nav-label"
            data-room-1={stringTables[languages[0]!].nav[item.key]}
            data-room-2={stringTables[languages[1]!].nav[item.key]}
          >
            <span>{t(`nav.${item.key}`)}</span>
          </span>
        </button>
      ))}
    </nav>
  );
}

/** The frame every page of a signed-in cashier sits in. */
export function MainLayout() {
  const t = useT();
  const session = useStaffSession();
  const member = session.member;
  const store = useStoreInfo();
  const setHelpOpen = useStatusStore((s) => s.setHelpOpen);
  const heartbeat = useStatusStore((s) => s.heartbeat);
  const clockSkewMs = useStatusStore((s) => s.clockSkewMs);
  useGlobalShortcuts(session.end);
  useLayoutEffects(member?.memberId ?? null);
  const appName = t("app.name");
  return (
    <div className="main-layout">
      <header className="main-header">
        <div className="brand">
          <StoreLogo
            storeUrl={store.storeLogoUrl}
            platformUrl={store.platformLogoUrl}
            alt={store.storeName ?? appName}
            size={44}
          />
          <div className="brand-text">
            <strong className="brand-name">{store.storeName ?? appName}</strong>
            <span className="brand-sub">{store.storeName ? appName : t("app.tagline")}</span>
          </div>
        </div>
        {!isNativeRuntime() && <span className="browser-notice">{t("env.browser")}</span>}
        <div className="header-tools">
          {member && (
            <div className="session-group" role="group" aria-label={t("login.sessionGroup")}>
              <Avatar url={member.avatarUrl} size={36} />
              <span className="session-name">{member.displayName}</span>
              <button type="button" className="tool-button" onClick={() => session.end("locked")}>
                <Icon name="lock" size={20} />
                <span>{t("login.lock")}</span>
              </button>
              <button type="button" className="tool-button" onClick={() => session.end("switched")}>
                <Icon name="switch" size={20} />
                <span>{t("login.switch")}</span>
              </button>
            </div>
          )}
          <LanguageSwitch />
          <button type="button" className="tool-button" onClick={() => setHelpOpen(true)}>
            <Icon name="help" size={20} />
            <span>{t("shortcuts.title")}</span>
            <KeyCap combo="F1" />
          </button>
        </div>
      </header>
      {member && <Navigation />}
      <DeviceStateBanner />
      <WarningsBanner heartbeat={heartbeat} clockSkewMs={clockSkewMs} />
      <UpdateBanner />
      <main className="page-area">
        <Outlet />
      </main>
      <ShortcutBar />
      <StatusBar />
      <ShortcutHelpDialog />
      <UpdateRequiredDialog />
    </div>
  );
}
