import { useEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { encode as encodeQr } from "uqr";
import { markUrl } from "../assets";
import { isNativeRuntime, log } from "../shell";
import { formatNumber, stringTables, Translator, type StringKey, type StringValues } from "../strings";
import { onDisplayUpdate } from "./client";
import { idleDisplayState, type CustomerDisplayState, type DisplayLanguage, type DisplayLine } from "./state";
import "./display.css";

// The customer reads the display in the sale's language, whatever this window's own.
const translators: Record<DisplayLanguage, Translator> = {
  vi: new Translator(stringTables, "vi", "en"),
  en: new Translator(stringTables, "en", "vi"),
};

type Texts = (key: StringKey, values?: StringValues) => string;

/** The QR module grid as one SVG path, 360 px square. */
function QrCode({ payload, label }: { payload: string; label: string }) {
  const path = useMemo(() => {
    const { data } = encodeQr(payload, { ecc: "M", border: 4 });
    let d = "";
    data.forEach((row, y) =>
      row.forEach((dark, x) => {
        if (dark) d += `M${x} ${y}h1v1h-1z`;
      }),
    );
    return { d, size: data.length };
  }, [payload]);
  return (
    <svg
      className="cd-qr"
      role="img"
      aria-label={label}
      width={360}
      height={360}
      viewBox={`0 0 ${path.size} ${path.size}`}
      shapeRendering="crispEdges"
    >
      <rect width={path.size} height={path.size} fill="#fff" />
      <path d={path.d} fill="#000" />
    </svg>
  );
}

function Logo({ url, large }: { url: string | undefined; large?: boolean }) {
  const [failed, setFailed] = useState<string | null>(null);
  if (!url || failed === url) return null;
  return (
    <img className={large ? "cd-logo cd-logo-large" : "cd-logo"} src={url} alt="" onError={() => setFailed(url)} />
  );
}

function Line({ line, money, t }: { line: DisplayLine; money: (v: number) => string; t: Texts }) {
  return (
    <li className="cd-line">
      <div className="cd-line-main">
        <span className="cd-line-name">{line.name}</span>
        <span className="cd-line-detail">
          {line.quantity}
          {line.unitPrice !== undefined && ` × ${money(line.unitPrice)}`}
        </span>
        {line.groupName !== undefined && line.listPrice !== undefined && (
          <span className="cd-line-group">
            {t("display.priceGroup", { name: line.groupName })} <s>{money(line.listPrice)}</s>
          </span>
        )}
        {line.discount !== undefined && line.discount > 0 && (
          <span className="cd-line-discount">-{money(line.discount)}</span>
        )}
      </div>
      <span className="cd-line-total">{money(line.total)}</span>
    </li>
  );
}

function Row({ label, value, className }: { label: string; value: string; className?: string }) {
  return (
    <div className={className ? `cd-row ${className}` : "cd-row"}>
      <span>{label}</span>
      <span className="cd-amount">{value}</span>
    </div>
  );
}

function SaleView({
  state,
  t,
  money,
  language,
}: {
  state: CustomerDisplayState;
  t: Texts;
  money: (v: number) => string;
  language: DisplayLanguage;
}) {
  const list = useRef<HTMLOListElement>(null);
  useEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [state.lines.length, state.mode]);
  const qr = state.mode === "payment" && state.qr ? state.qr : null;
  const discount = state.discount ?? 0;
  const pointsValue = state.points?.value ?? 0;
  const paid = state.mode === "payment" && state.payment && state.payment.paid > 0 ? state.payment : null;
  const due = state.payment && state.payment.remaining > 0 ? state.payment.remaining : state.total;
  return (
    <div className={qr ? "cd-sale cd-split" : "cd-sale"}>
      <section className="cd-order">
        <header className="cd-header">
          <Logo url={state.logoUrl} />
          <div className="cd-header-text">
            <strong className="cd-store">{state.storeName}</strong>
            {state.customer && <span className="cd-customer">{t("display.customer", { name: state.customer })}</span>}
          </div>
        </header>
        <ol className="cd-lines" ref={list} aria-label={t("display.order")}>
          {state.lines.map((line, i) => (
            <Line key={i} line={line} money={money} t={t} />
          ))}
        </ol>
        <footer className="cd-footer">
          {(discount > 0 || pointsValue > 0) && state.subtotal !== undefined && (
            <Row label={t("display.subtotal")} value={money(state.subtotal)} />
          )}
          {discount > 0 && <Row label={t("display.discount")} value={`-${money(discount)}`} />}
          {pointsValue > 0 && state.points && (
            <Row
              label={t("display.points", { points: formatNumber(Math.round(state.points.used * 100) / 100, language) })}
              value={`-${money(pointsValue)}`}
            />
          )}
          <Row label={t("display.total")} value={money(state.total)} className="cd-total" />
          {paid && <Row label={t("display.paid")} value={money(paid.paid)} />}
          {paid &&
            (paid.remaining > 0 ? (
              <Row label={t("display.remaining")} value={money(paid.remaining)} className="cd-remaining" />
            ) : (
              <p className="cd-paid-in-full">{t("display.paidInFull")}</p>
            ))}
        </footer>
      </section>
      {qr && (
        <aside className="cd-pay">
          <p className="cd-pay-title">{t("display.scanToPay")}</p>
          <QrCode payload={qr} label={t("display.scanToPay")} />
          <p className="cd-pay-amount">{money(due)}</p>
        </aside>
      )}
    </div>
  );
}

/** What the customer display window shows: the state the sale screen last sent. */
export function CustomerDisplayPage() {
  const [state, setState] = useState<CustomerDisplayState>(() => idleDisplayState({ storeName: "" }));
  const [listening, setListening] = useState(false);
  useEffect(() => {
    if (!isNativeRuntime()) return;
    let live = true;
    let stop: (() => Promise<void>) | null = null;
    // Changed at once: React's own scheduling would wait on a message port, which in this web view
    // goes through the host process and adds a delay the customer sees.
    onDisplayUpdate((next) => live && flushSync(() => setState(next))).then(
      (unlisten) => {
        if (live) {
          stop = unlisten;
          setListening(true);
        } else void unlisten();
      },
      (failure: unknown) => log.warn("customer display: could not listen", { failure: String(failure) }),
    );
    return () => {
      live = false;
      setListening(false);
      if (stop) void stop();
    };
  }, []);

  const language: DisplayLanguage = state.language ?? "vi";
  const translator = translators[language];
  const t: Texts = (key, values) => translator.t(key, values);
  const money = (value: number) => `${formatNumber(Math.round(value), language)} ₫`;

  return (
    <main
      className={`customer-display cd-mode-${state.mode}`}
      data-listening={listening ? "true" : "false"}
      data-mode={state.mode}
      lang={language}
    >
      {state.mode === "idle" && (
        <div className="cd-center">
          {state.logoUrl ? <Logo url={state.logoUrl} large /> : <img src={markUrl} alt="" className="cd-mark" />}
          {state.storeName && <p className="cd-store-large">{state.storeName}</p>}
          <h1 className="cd-welcome">{t("display.welcome")}</h1>
        </div>
      )}
      {state.mode === "thanks" && (
        <div className="cd-center">
          <Logo url={state.logoUrl} large />
          {state.storeName && <p className="cd-store-large">{state.storeName}</p>}
          <h1 className="cd-thanks">{t("display.thanks")}</h1>
          {state.change !== undefined && state.change > 0 && (
            <Row label={t("display.change")} value={money(state.change)} className="cd-change" />
          )}
          {state.debt !== undefined && state.debt > 0 && (
            <Row label={t("display.debt")} value={money(state.debt)} className="cd-debt" />
          )}
          {state.note && <p className="cd-note">{state.note}</p>}
        </div>
      )}
      {(state.mode === "cart" || state.mode === "payment") && (
        <SaleView state={state} t={t} money={money} language={language} />
      )}
    </main>
  );
}
