import { useState, type FormEvent } from "react";
import { logoUrl } from "../assets";
import { appInfo } from "../shell";
import { useT } from "../strings";
import { LanguageSwitch } from "../ui";
import { defaultServerOrigin, storeAddressDomain } from "./buildSettings";
import { readPairingDraft, savePairingDraft } from "./draft";
import { checkOrigin, logPairingFailure, normaliseCode, normaliseSlug, pairDevice, pairingErrorKey } from "./pairing";
import "./staff.css";

export interface PairingPageProps {
  /** Offered when the page was opened to pair again: leaves the page without pairing. */
  onCancel?(): void;
  /** The server to pair with; the build's default unless a test says otherwise. */
  serverOrigin?: string;
}

async function knownAppVersion(): Promise<string | null> {
  try {
    return (await appInfo())?.version ?? null;
  } catch {
    return null;
  }
}

export function PairingPage({ onCancel, serverOrigin = defaultServerOrigin }: PairingPageProps) {
  const t = useT();
  const [draft] = useState(readPairingDraft);
  const [slug, setSlug] = useState(draft.slug);
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<ReturnType<typeof pairingErrorKey> | null>(null);

  const slugOk = normaliseSlug(slug) !== null;
  const ready = checkOrigin(serverOrigin) !== null && slugOk && normaliseCode(code) !== null && !busy;

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (!ready) return;
    setBusy(true);
    setError(null);
    savePairingDraft({ custom: false, address: draft.address, slug });
    try {
      await pairDevice({ origin: serverOrigin, slug, code, appVersion: await knownAppVersion() });
    } catch (failure) {
      logPairingFailure(failure);
      setError(pairingErrorKey(failure));
      setCode("");
    } finally {
      setBusy(false);
    }
  }

  return (
    <main className="staff-screen pairing-page">
      <header className="staff-screen-top">
        <img src={logoUrl} alt={t("app.name")} className="staff-logo" />
        <LanguageSwitch />
      </header>
      <form className="staff-card pairing-form" onSubmit={(e) => void submit(e)} noValidate>
        <h1>{t(onCancel ? "pairing.titleAgain" : "pairing.title")}</h1>
        {onCancel && <p className="staff-note warning">{t("pairing.againNote")}</p>}
        <p>{t("pairing.howTo")}</p>
        <label className="staff-field">
          <span>{t("pairing.store")}</span>
          <input
            type="text"
            name="store"
            autoComplete="off"
            autoCapitalize="none"
            spellCheck={false}
            value={slug}
            onChange={(e) => setSlug(e.target.value)}
            aria-invalid={slug.trim() !== "" && !slugOk}
            aria-describedby="pairing-store-hint"
          />
          <small id="pairing-store-hint">
            {t("pairing.storeHint", { example: `cua-hang-abc.${storeAddressDomain}` })}
          </small>
          {slug.trim() !== "" && !slugOk && <small className="field-error">{t("pairing.errors.badSlug")}</small>}
        </label>
        <label className="staff-field">
          <span>{t("pairing.code")}</span>
          <input
            type="text"
            name="code"
            inputMode="numeric"
            autoComplete="one-time-code"
            placeholder="000000"
            className="pairing-code"
            value={code}
            onChange={(e) => setCode(e.target.value.replace(/\D/g, "").slice(0, 6))}
            aria-describedby="pairing-code-hint"
          />
          <small id="pairing-code-hint">{t("pairing.codeHint")}</small>
        </label>
        {error && (
          <p className="error-line" role="alert">
            {t(error.key, { minutes: error.minutes })}
          </p>
        )}
        <div className="staff-actions">
          {onCancel && (
            <button type="button" className="staff-secondary" onClick={onCancel} disabled={busy}>
              {t("pairing.cancel")}
            </button>
          )}
          <button type="submit" className="staff-primary" disabled={!ready}>
            {t(busy ? "pairing.pairing" : "pairing.submit")}
          </button>
        </div>
      </form>
    </main>
  );
}
