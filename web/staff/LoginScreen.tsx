import { useEffect, useState, type ReactNode } from "react";
import { logoUrl } from "../assets";
import { log } from "../shell";
import { useT } from "../strings";
import { Avatar, LanguageSwitch, StoreLogo, useStoreInfo } from "../ui";
import { signInMessage, type Message } from "./messages";
import { PinPad } from "./PinPad";
import { useSessionStore } from "./session";
import { listMembers, signInMember, type MemberChoice } from "./signIn";
import { useStaffStatus } from "./status";
import "./staff.css";

export interface LoginScreenProps {
  /** Shown at the bottom, e.g. the diagnostics export button. */
  footer?: ReactNode;
}

/** Pick your name, type your PIN. */
export function LoginScreen({ footer }: LoginScreenProps) {
  const t = useT();
  const store = useStoreInfo();
  const reason = useSessionStore((s) => s.reason);
  const lastMemberId = useSessionStore((s) => s.lastMemberId);
  const signIn = useSessionStore((s) => s.signIn);
  const online = useStaffStatus((s) => s.online);
  // The list belongs to the state it was loaded for; a newer state shows the loading line.
  const loadKey = `${lastMemberId}|${reason}|${online}`;
  const [loaded, setLoaded] = useState<{ key: string; list: MemberChoice[] } | null>(null);
  const members = loaded?.key === loadKey ? loaded.list : null;
  const [picked, setPicked] = useState<MemberChoice | null>(null);
  const [pin, setPin] = useState("");
  const [message, setMessage] = useState<Message | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    listMembers()
      .catch((error: unknown) => {
        log.warn("could not load the people list", { error });
        return [];
      })
      .then((list) => {
        if (!live) return;
        setLoaded({ key: loadKey, list });
        // The person already picked is taken again from the new list: offline, it tells who needs the network.
        setPicked((current) => (current && list.find((m) => m.id === current.id)) ?? current);
        const last = list.find((m) => m.id === lastMemberId && !m.needsNetwork);
        if (last && reason !== "switched" && reason !== "revoked") pick(last);
      });
    return () => {
      live = false;
    };
  }, [loadKey, lastMemberId, reason]);

  function pick(member: MemberChoice | null) {
    setPicked(member);
    setPin("");
    setMessage(null);
  }

  async function submit(entered: string) {
    if (!picked || busy) return;
    setBusy(true);
    setMessage(null);
    try {
      signIn(await signInMember(picked.id, entered));
    } catch (failure) {
      setPin("");
      setMessage(signInMessage(failure, "login"));
    } finally {
      setBusy(false);
    }
  }

  const offlineBlocked = picked !== null && picked.needsNetwork && !online;
  // With the network back, a refusal for the want of it no longer holds.
  const stale = online && message?.key === "login.errors.needsNetwork";
  const shown = (stale ? null : message) ?? (offlineBlocked ? { key: "login.errors.needsNetwork" as const } : null);

  return (
    <main className="staff-screen login-screen">
      <header className="staff-screen-top">
        <img src={logoUrl} alt={t("app.name")} className="staff-logo" />
        {/* In the top row's own room: the network going moves nothing on the card. */}
        {!online && <p className="staff-note login-offline">{t("login.offlineNote")}</p>}
        <LanguageSwitch />
      </header>
      <section className="staff-card">
        {(store.storeName || store.storeLogoUrl) && (
          <div className="login-store">
            <StoreLogo
              storeUrl={store.storeLogoUrl}
              platformUrl={store.platformLogoUrl}
              alt={store.storeName ?? ""}
              size={48}
            />
            {store.storeName && <strong>{store.storeName}</strong>}
          </div>
        )}
        <h1>{t(reason === "idle" ? "login.titleIdle" : "login.title")}</h1>
        {reason === "revoked" && !picked && <p className="staff-note warning">{t("login.revoked")}</p>}
        {picked ? (
          <div className="login-pin">
            <div className="login-person">
              <Avatar url={picked.avatarUrl} size={56} />
              <strong>{picked.name}</strong>
            </div>
            <p>{t("login.enterPin", { name: picked.name })}</p>
            <PinPad
              pin={pin}
              onChange={(next) => {
                setPin(next);
                if (message) setMessage(null);
              }}
              onSubmit={(entered) => void submit(entered)}
              onBack={() => pick(null)}
              busy={busy}
              submitLabel={t("login.submit")}
            />
            {/* Room kept for a refusal, so "someone else" and the name above stay where they are. */}
            <div className="login-refusal">
              {shown && (
                <p className="error-line" role="alert">
                  {t(shown.key, shown.values)}
                </p>
              )}
            </div>
            <button type="button" className="staff-link" onClick={() => pick(null)}>
              {t("login.someoneElse")}
            </button>
          </div>
        ) : (
          <>
            <p>{t("login.pick")}</p>
            {members === null ? (
              <p className="staff-note" aria-busy="true">
                {t("login.loading")}
              </p>
            ) : members.length === 0 ? (
              <p className="staff-note">{t("login.nobody")}</p>
            ) : (
              <ul className="member-list">
                {members.map((member) => (
                  <li key={member.id}>
                    <button type="button" className="member-button" onClick={() => pick(member)}>
                      <Avatar url={member.avatarUrl} size={48} />
                      <span className="member-name">{member.name}</span>
                      <span className={member.needsNetwork ? "member-role warning" : "member-role"}>
                        {member.needsNetwork ? t("login.needsNetwork") : member.roleName}
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </>
        )}
      </section>
      {footer && <footer className="staff-screen-bottom">{footer}</footer>}
    </main>
  );
}
