import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { encode as encodeQr } from "uqr";
import { markUrl } from "../assets";
import { errorText, isNativeRuntime, log } from "../shell";
import { formatNumber, stringTables, Translator, type StringKey, type StringValues } from "../strings";
import { onDisplayUpdate } from "./client";
import { idleDisplayState, type CustomerDisplayState, type DisplayLanguage, type DisplayLine } from "./state";
import { displayParts, viewSteps, wholeView, type DisplayPart, type DisplayView } from "./view";
import "./display.css";

// The customer reads the display in the sale's language, whatever this window's own.
type Texts = (key: StringKey, values?: StringValues) => string;

interface DisplayTexts {
  language: DisplayLanguage;
  t: Texts;
  /** An amount: the rounded number in the language's format and " ₫". */
  money: (value: number) => string;
}

function displayTexts(language: DisplayLanguage): DisplayTexts {
  const translator = new Translator(stringTables, language, language === "vi" ? "en" : "vi");
  return {
    language,
    t: (key, values) => translator.t(key, values),
    money: (value) => `${formatNumber(Math.round(value), language)} ₫`,
  };
}

// One set per language, so the parts' props stay the same from one state to the next.
const texts: Record<DisplayLanguage, DisplayTexts> = { vi: displayTexts("vi"), en: displayTexts("en") };
const textsFor = (state: CustomerDisplayState) => texts[state.language ?? "vi"];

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

interface LineProps {
  line: DisplayLine;
  money: (v: number) => string;
  t: Texts;
}

// Each state comes as new objects: a line is drawn again only when one of its fields changed.
const sameLine = (a: LineProps, b: LineProps) =>
  a.money === b.money &&
  a.t === b.t &&
  Object.keys(a.line).length === Object.keys(b.line).length &&
  (Object.keys(a.line) as (keyof DisplayLine)[]).every((key) => a.line[key] === b.line[key]);

const Line = memo(function Line({ line, money, t }: LineProps) {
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
}, sameLine);

function Row({ label, value, className }: { label: string; value: string; className?: string }) {
  return (
    <div className={className ? `cd-row ${className}` : "cd-row"}>
      <span>{label}</span>
      <span className="cd-amount">{value}</span>
    </div>
  );
}

interface PartProps {
  state: CustomerDisplayState;
  /** The part's box, laid out on its own after each step. */
  box: (element: HTMLElement | null) => void;
}

const Header = memo(function Header({ state, box }: PartProps) {
  const { t } = textsFor(state);
  return (
    <header className="cd-header" ref={box}>
      <Logo url={state.logoUrl} />
      <div className="cd-header-text">
        <strong className="cd-store">{state.storeName}</strong>
        {state.customer && <span className="cd-customer">{t("display.customer", { name: state.customer })}</span>}
      </div>
    </header>
  );
});

const Lines = memo(function Lines({ state, box }: PartProps) {
  const { t, money } = textsFor(state);
  const list = useRef<HTMLOListElement | null>(null);
  useLayoutEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [state.lines.length, state.mode]);
  return (
    <ol
      className="cd-lines"
      ref={(el) => {
        list.current = el;
        box(el);
      }}
      aria-label={t("display.order")}
    >
      {state.lines.map((line, i) => (
        <Line key={i} line={line} money={money} t={t} />
      ))}
    </ol>
  );
});

const Footer = memo(function Footer({ state, box }: PartProps) {
  const { t, money, language } = textsFor(state);
  const discount = state.discount ?? 0;
  const pointsValue = state.points?.value ?? 0;
  const paid = state.mode === "payment" && state.payment && state.payment.paid > 0 ? state.payment : null;
  const before: ReactNode[] = [];
  if ((discount > 0 || pointsValue > 0) && state.subtotal !== undefined)
    before.push(<Row key="subtotal" label={t("display.subtotal")} value={money(state.subtotal)} />);
  if (discount > 0) before.push(<Row key="discount" label={t("display.discount")} value={`-${money(discount)}`} />);
  if (pointsValue > 0 && state.points)
    before.push(
      <Row
        key="points"
        label={t("display.points", { points: formatNumber(Math.round(state.points.used * 100) / 100, language) })}
        value={`-${money(pointsValue)}`}
      />,
    );
  const after: ReactNode[] = [];
  if (paid) {
    after.push(<Row key="paid" label={t("display.paid")} value={money(paid.paid)} />);
    after.push(
      paid.remaining > 0 ? (
        <Row key="remaining" label={t("display.remaining")} value={money(paid.remaining)} className="cd-remaining" />
      ) : (
        <p key="paid-in-full" className="cd-row cd-paid-in-full">
          {t("display.paidInFull")}
        </p>
      ),
    );
  }
  // Its height follows its number of rows alone, so a changed amount lays out only the footer.
  return (
    <footer className="cd-footer" ref={box} style={{ "--cd-rows": before.length + after.length } as CSSProperties}>
      {before}
      <Row label={t("display.total")} value={money(state.total)} className="cd-total" />
      {after}
    </footer>
  );
});

const Pay = memo(function Pay({ state, box }: PartProps) {
  const { t, money } = textsFor(state);
  const due = state.payment && state.payment.remaining > 0 ? state.payment.remaining : state.total;
  return (
    <aside className="cd-pay" ref={box}>
      <p className="cd-pay-title">{t("display.scanToPay")}</p>
      {/* A new code is a new picture, laid out with the part rather than on its own. */}
      <QrCode key={state.qr} payload={state.qr ?? ""} label={t("display.scanToPay")} />
      <p className="cd-pay-amount">{money(due)}</p>
    </aside>
  );
});

function SaleView({ view, box }: { view: DisplayView; box: (part: DisplayPart) => PartProps["box"] }) {
  const qr = view.pay.mode === "payment" && view.pay.qr ? view.pay : null;
  return (
    <div className={qr ? "cd-sale cd-split" : "cd-sale"}>
      <section className="cd-order">
        <Header state={view.header} box={box("header")} />
        <Lines state={view.lines} box={box("lines")} />
        <Footer state={view.footer} box={box("footer")} />
      </section>
      {qr && <Pay state={qr} box={box("pay")} />}
    </div>
  );
}

/** What the customer display window shows: the state the sale screen last sent. */
export function CustomerDisplayPage() {
  const [view, setView] = useState<DisplayView>(() => wholeView(idleDisplayState({ storeName: "" })));
  const [listening, setListening] = useState(false);
  const shown = useRef(view);
  // Each part's box, by the part; held for the page's life.
  const [boxes] = useState(() => new Map<DisplayPart, HTMLElement>());
  const [box] = useState(() => {
    const setters = new Map<DisplayPart, PartProps["box"]>();
    for (const part of displayParts) setters.set(part, (el) => (el ? boxes.set(part, el) : boxes.delete(part)));
    return (part: DisplayPart) => setters.get(part)!;
  });

  useEffect(() => {
    if (!isNativeRuntime()) return;
    let live = true;
    let stop: (() => Promise<void>) | null = null;
    const show = (next: CustomerDisplayState) => {
      if (!live) return;
      for (const step of viewSteps(shown.current, next)) {
        shown.current = step;
        // Changed at once: React's own scheduling would wait on a message port, which in this web
        // view goes through the host process and adds a delay the customer sees.
        flushSync(() => setView(step));
        // Reading its size lays out the part just changed before the next one changes; a state laid
        // out here is also drawn at once, not on the web view's next timed frame.
        for (const part of displayParts) if (step[part] === next) void boxes.get(part)?.offsetHeight;
      }
    };
    onDisplayUpdate(show).then(
      (unlisten) => {
        if (live) {
          stop = unlisten;
          setListening(true);
        } else void unlisten();
      },
      (failure: unknown) => log.warn("customer display: could not listen", { failure: errorText(failure) }),
    );
    return () => {
      live = false;
      setListening(false);
      if (stop) void stop();
    };
  }, [boxes]);

  const state = view.lines;
  const { t, money, language } = textsFor(state);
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
      {(state.mode === "cart" || state.mode === "payment") && <SaleView view={view} box={box} />}
    </main>
  );
}
