import { useCallback, useEffect, useRef, useState } from "react";
import { dbClient } from "../data";
import { printErrorKey, scanOverDialog, useScanner } from "../devices";
import { printReceipt, type PrintResult } from "../selling";
import { errorText, isNativeRuntime, log } from "../shell";
import { ApprovalDialog, hasPermission, useSessionStore, type Approver, type Session } from "../staff";
import {
  amountsIn,
  dateTimeFormat,
  formatMilli,
  localeOf,
  t,
  useLanguage,
  useT,
  type Language,
  type StringKey,
} from "../strings";
import { ErrorLine } from "../ui";
import { CancelDialog, type CancelOutcome } from "./CancelDialog";
import {
  findOrderByCode,
  listOrders,
  orderDetail,
  prepareCancel,
  CancelError,
  type CancelPlan,
  type OrderDetail,
  type OrderFilter,
  type OrderPeriod,
  type OrderStatusFilter,
  type OrderSummary,
} from "./orders";
import { ReturnDialog, type ReturnOutcome } from "./ReturnDialog";
import { listReturns, returnableLines, type ReturnableLine, type ReturnSummary } from "./returns";
import { printReturnSlip } from "./returnSlip";
import "./orders.css";

const refreshMs = 5_000;
const periods: OrderPeriod[] = ["TODAY", "WEEK", "MONTH"];
const statuses: OrderStatusFilter[] = ["ALL", "COMPLETED", "CANCELLED"];
const channelKeys: Record<string, StringKey> = {
  POS: "orders.channels.POS",
  WEB: "orders.channels.WEB",
  MOBILE: "orders.channels.MOBILE",
};
const methodKeys: Record<string, StringKey> = {
  CASH: "orders.methods.CASH",
  BANK_TRANSFER: "orders.methods.BANK_TRANSFER",
  OTHER: "orders.methods.OTHER",
};

const shortTime = (language: Language, iso: string) =>
  dateTimeFormat(localeOf(language), { dateStyle: "short", timeStyle: "short" }).format(new Date(iso));

/** Runs `read` now, when `deps` change, and every 5 s inside the native shell. */
function useRefreshed(read: () => Promise<void>, native: boolean) {
  useEffect(() => {
    void read();
    if (!native) return;
    const timer = setInterval(() => void read(), refreshMs);
    return () => clearInterval(timer);
  }, [read, native]);
}

function printMessage(result: PrintResult): { key: StringKey; values?: Record<string, string> } {
  if (result.status === "PRINTED") return { key: "orders.printed" };
  if (result.status === "NO_PRINTER") return { key: "orders.noPrinter" };
  return { key: "orders.printFailed", values: { reason: t(printErrorKey(result.code)) } };
}

type Notice = { kind: "cancel"; outcome: CancelOutcome } | { kind: "return"; outcome: ReturnOutcome };
type Pending = { operation: "cancel" | "return" };

interface Chosen {
  detail: OrderDetail;
  lines: ReturnableLine[];
  returns: ReturnSummary[];
}

export function OrdersPage() {
  const t = useT();
  const language = useLanguage();
  const native = isNativeRuntime();
  const session = useSessionStore((s) => s.session);
  const allowed = (permission: string) => !native || hasPermission(session, permission);

  if (native && !["sale.view", "sale.create", "sale.cancel"].some(allowed)) {
    return (
      <section className="page orders-page-denied">
        <h1>{t("orders.title")}</h1>
        <p>{t("orders.noPermission")}</p>
      </section>
    );
  }
  return <OrdersScreen native={native} session={session} language={language} allowed={allowed} />;
}

function OrdersScreen({
  native,
  session,
  language,
  allowed,
}: {
  native: boolean;
  session: Session | null;
  language: Language;
  allowed: (permission: string) => boolean;
}) {
  const t = useT();
  const { money } = amountsIn(language);
  const memberId = session?.memberId ?? "";
  const [text, setText] = useState("");
  const [period, setPeriod] = useState<OrderPeriod>("TODAY");
  const [status, setStatus] = useState<OrderStatusFilter>("ALL");
  const [mineOnly, setMineOnly] = useState(false);
  const [orders, setOrders] = useState<OrderSummary[] | null>(null);
  const [chosenId, setChosenId] = useState<string | null>(null);
  const [chosen, setChosen] = useState<Chosen | null>(null);
  const [scanned, setScanned] = useState<{ code: string; overDialog: boolean } | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const [printed, setPrinted] = useState<PrintResult | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  const [approver, setApprover] = useState<Approver | null>(null);
  const [cancelPlan, setCancelPlan] = useState<CancelPlan | null>(null);
  const [returning, setReturning] = useState(false);
  const printing = useRef(false);

  const filter: OrderFilter = { text, period, status, cashierMemberId: mineOnly ? memberId || null : null };
  const filterKey = JSON.stringify(filter);
  const readList = useCallback(async () => {
    try {
      setOrders(await listOrders(dbClient, JSON.parse(filterKey) as OrderFilter));
    } catch (failure) {
      log.warn("could not list the sales", { error: errorText(failure) });
    }
  }, [filterKey]);
  useRefreshed(readList, native);

  const readChosen = useCallback(async () => {
    if (!chosenId) {
      setChosen(null);
      return;
    }
    try {
      const [detail, lines, returns] = await Promise.all([
        orderDetail(dbClient, chosenId),
        returnableLines(dbClient, chosenId),
        listReturns(dbClient, chosenId),
      ]);
      setChosen(detail ? { detail, lines, returns } : null);
    } catch (failure) {
      log.warn("could not read the sale", { error: errorText(failure) });
    }
  }, [chosenId]);
  useRefreshed(readChosen, native);

  function choose(id: string) {
    if (id !== chosenId) {
      setChosen(null);
      setPrinted(null);
      setNote(null);
      // A done notice tells of the sale it was done on.
      setNotice(null);
    }
    setChosenId(id);
  }

  useScanner((scan) => {
    // A dialog over a sale (cancelling, a return) keeps that sale chosen.
    if (scanOverDialog(scan, ({ code }) => setScanned({ code, overDialog: true }))) return;
    void findOrderByCode(dbClient, scan.code).then(
      (found) => {
        if (!found) {
          setScanned({ code: scan.code, overDialog: false });
          return;
        }
        setScanned(null);
        setText(found.orderNo);
        setPeriod("MONTH");
        setStatus("ALL");
        setMineOnly(false);
        choose(found.id);
      },
      (failure: unknown) => log.warn("could not look up a scanned sale", { error: errorText(failure) }),
    );
  }, native);

  async function startCancel(approvedBy: Approver | null) {
    if (!chosenId) return;
    setApprover(approvedBy);
    setNote(null);
    try {
      setCancelPlan(await prepareCancel(dbClient, chosenId));
    } catch (failure) {
      log.warn("could not prepare the cancellation", { error: errorText(failure) });
      setNote(failure instanceof CancelError ? failure.code : "OTHER");
      setApprover(null);
    }
  }

  function startReturn(approvedBy: Approver | null) {
    setApprover(approvedBy);
    setReturning(true);
  }

  function press(operation: "cancel" | "return") {
    // A done notice stays until it is closed, another sale is chosen or the next one comes, so the
    // foot keeps its height.
    setNote(null);
    setPrinted(null);
    const permission = operation === "cancel" ? "sale.cancel" : "sale.refund";
    if (!allowed(permission)) {
      setPending({ operation });
      return;
    }
    if (operation === "cancel") void startCancel(null);
    else startReturn(null);
  }

  function finished(next: Notice) {
    setApprover(null);
    setCancelPlan(null);
    setReturning(false);
    setNotice(next);
    void readList();
    void readChosen();
  }

  async function print(run: () => Promise<PrintResult>) {
    if (printing.current) return;
    printing.current = true;
    setPrinted(null);
    try {
      setPrinted(await run());
    } finally {
      printing.current = false;
    }
  }

  const drawerSession = {
    memberId,
    displayName: session?.displayName ?? "",
    isOwner: session?.isOwner ?? false,
    permissions: session?.permissions ?? [],
  };
  const detail = chosen?.detail;
  const returnedByLine = new Map(chosen?.lines.map((l) => [l.itemId, l.returnedMilli]) ?? []);
  const canReturn = detail?.status === "COMPLETED" && (chosen?.lines.some((l) => l.remainingMilli > 0) ?? false);
  const needsManager = (permission: string) => !allowed(permission);

  return (
    <section className="page orders-page">
      <div className="orders-list-pane">
        <h1>{t("orders.title")}</h1>
        <label className="orders-search">
          <span>{t("orders.search")}</span>
          <input
            type="search"
            value={text}
            placeholder={t("orders.searchPlaceholder")}
            onChange={(e) => {
              setText(e.target.value);
              setScanned(null);
            }}
          />
        </label>
        <div className="orders-filters">
          <div role="group" aria-label={t("orders.period")} className="orders-periods">
            {periods.map((p) => (
              <button
                key={p}
                type="button"
                className={p === period ? "button is-current" : "button"}
                aria-pressed={p === period}
                onClick={() => setPeriod(p)}
              >
                {t(`orders.periods.${p}`)}
              </button>
            ))}
          </div>
          <select
            aria-label={t("orders.status")}
            value={status}
            onChange={(e) => setStatus(e.target.value as OrderStatusFilter)}
          >
            {statuses.map((s) => (
              <option key={s} value={s}>
                {t(`orders.statuses.${s}`)}
              </option>
            ))}
          </select>
          <label className="orders-mine">
            <input type="checkbox" checked={mineOnly} onChange={(e) => setMineOnly(e.target.checked)} />
            {t("orders.mineOnly")}
          </label>
        </div>
        {scanned && (
          <p className="orders-warning" role="status">
            {t(scanned.overDialog ? "orders.scanOverDialog" : "orders.notFound", { code: scanned.code })}
          </p>
        )}
        {orders?.length === 0 && <p className="orders-empty">{t("orders.none")}</p>}
        <ul className="orders-list" aria-label={t("orders.list")}>
          {orders?.map((o) => (
            <li key={o.id}>
              <button
                type="button"
                className={o.id === chosenId ? "orders-row is-chosen" : "orders-row"}
                aria-current={o.id === chosenId || undefined}
                onClick={() => choose(o.id)}
              >
                <span className="orders-row-main">
                  <strong>{o.orderNo}</strong>
                  <span className="orders-muted">
                    {shortTime(language, o.createdAt)} · {o.customerName ?? t("orders.walkIn")}
                  </span>
                </span>
                <span className="orders-row-side">
                  <strong className="num">{money(o.total)}</strong>
                  {o.status === "CANCELLED" ? (
                    <span className="badge cancelled">{t("orders.statuses.CANCELLED")}</span>
                  ) : (
                    <span className="orders-muted">{t("orders.itemCount", { count: o.itemCount })}</span>
                  )}
                </span>
              </button>
            </li>
          ))}
        </ul>
      </div>

      <div className="orders-detail-pane" aria-label={t("orders.detail")}>
        {!detail ? (
          notice ? (
            <NoticeBox notice={notice} onClose={() => setNotice(null)} />
          ) : (
            <p className="orders-hint">{t("orders.pick")}</p>
          )
        ) : (
          <article className="order-detail">
            <header className="order-head">
              <div>
                <h2>{detail.orderNo}</h2>
                <p className="orders-muted">
                  {shortTime(language, detail.createdAt)} ·{" "}
                  {channelKeys[detail.channel] ? t(channelKeys[detail.channel]!) : detail.channel}
                  {detail.cashierName ? ` · ${detail.cashierName}` : ""}
                </p>
                <p>
                  {detail.customerName ?? t("orders.walkIn")}
                  {detail.customerPhone ? ` · ${detail.customerPhone}` : ""}
                </p>
              </div>
              <span className={detail.status === "CANCELLED" ? "badge cancelled" : "badge sold"}>
                {t(`orders.statuses.${detail.status}`)}
              </span>
            </header>
            {detail.status === "CANCELLED" && detail.cancelledAt && (
              <p className="orders-warning">
                {t("orders.cancelledAt", { at: shortTime(language, detail.cancelledAt) })}
                {detail.cancelReason ? ` — ${detail.cancelReason}` : ""}
              </p>
            )}
            <table className="order-lines">
              <thead>
                <tr>
                  <th>{t("orders.product")}</th>
                  <th className="num">{t("orders.unitPrice")}</th>
                  <th className="num">{t("orders.quantity")}</th>
                  <th className="num">{t("orders.amount")}</th>
                </tr>
              </thead>
              <tbody>
                {detail.lines.map((line) => {
                  const returned = returnedByLine.get(line.id) ?? 0;
                  return (
                    <tr key={line.id}>
                      <td>
                        {line.productName}
                        {line.discount > 0 && (
                          <span className="orders-muted">
                            {" "}
                            {t("orders.lineDiscount", { amount: money(line.discount) })}
                          </span>
                        )}
                      </td>
                      <td className="num">{money(line.unitPrice)}</td>
                      <td className="num">
                        {formatMilli(line.quantityMilli, language)}
                        {line.unitName ? ` ${line.unitName}` : ""}
                        {returned > 0 && (
                          <span className="returned">
                            {t("orders.return.returnedOf", { count: formatMilli(returned, language) })}
                          </span>
                        )}
                      </td>
                      <td className="num">{money(line.lineTotal)}</td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
            <dl className="order-totals">
              <dt>{t("orders.subtotal")}</dt>
              <dd>{money(detail.subtotal)}</dd>
              {detail.discountTotal > 0 && (
                <>
                  <dt>{t("orders.discount")}</dt>
                  <dd>−{money(detail.discountTotal)}</dd>
                </>
              )}
              <dt className="strong">{t("orders.total")}</dt>
              <dd className="strong">{money(detail.total)}</dd>
              {detail.payments.map((p) => (
                <PaymentRow key={p.id} method={p.method} amount={p.amount} />
              ))}
              {detail.status === "COMPLETED" && detail.stillOwed > 0 && (
                <>
                  <dt className="owed">{t("orders.owed")}</dt>
                  <dd className="owed">{money(detail.stillOwed)}</dd>
                </>
              )}
            </dl>
            {detail.note && (
              <p className="order-note">
                {t("orders.note")}: {detail.note}
              </p>
            )}
            {chosen.returns.length > 0 && (
              <section className="order-returns">
                <h3>{t("orders.return.list")}</h3>
                <ul>
                  {chosen.returns.map((r) => (
                    <li key={r.id}>
                      <span>
                        <strong>{r.returnNo}</strong>{" "}
                        <span className="orders-muted">{shortTime(language, r.createdAt)}</span>
                        {r.status === "CANCELLED" && (
                          <span className="badge cancelled">{t("orders.statuses.CANCELLED")}</span>
                        )}
                        {r.reason && <span className="orders-muted"> · {r.reason}</span>}
                      </span>
                      <strong className="num">{money(r.refundTotal)}</strong>
                      <button
                        type="button"
                        className="button"
                        onClick={() => void print(() => printReturnSlip(dbClient, r.id, t, { copy: true }))}
                      >
                        {t("orders.return.reprint")}
                      </button>
                    </li>
                  ))}
                </ul>
              </section>
            )}
          </article>
        )}
        {detail && (
          // The actions stay at the pane's foot; what they lead to shows just above them, in room kept
          // for it, so nothing moves when it comes.
          <footer className="order-foot">
            {notice && <NoticeBox notice={notice} onClose={() => setNotice(null)} />}
            <div className="order-outcome">
              {note ? (
                <ErrorLine group="orders.cancel" code={note} />
              ) : (
                printed && (
                  <p className={printed.status === "PRINTED" ? "orders-ok" : "orders-warning"} role="status">
                    {(({ key, values }) => t(key, values))(printMessage(printed))}
                  </p>
                )
              )}
            </div>
            <div className="order-actions">
              <button
                type="button"
                className="button"
                onClick={() => void print(() => printReceipt(dbClient, detail.id, { copy: true }))}
              >
                {t("orders.reprint")}
              </button>
              {detail.status === "COMPLETED" && (
                <ActionButton
                  label={t("orders.return.button")}
                  needsManager={needsManager("sale.refund")}
                  kept={!canReturn}
                  onClick={() => press("return")}
                />
              )}
              {detail.status === "COMPLETED" && (
                <ActionButton
                  label={t("orders.cancel.button")}
                  needsManager={needsManager("sale.cancel")}
                  danger
                  onClick={() => press("cancel")}
                />
              )}
            </div>
          </footer>
        )}
      </div>

      {pending && (
        <ApprovalDialog
          permission={pending.operation === "cancel" ? "sale.cancel" : "sale.refund"}
          cashierId={memberId || null}
          title={t(pending.operation === "cancel" ? "approval.cancelTitle" : "approval.returnTitle")}
          onApproved={(approved) => {
            const { operation } = pending;
            setPending(null);
            if (operation === "cancel") void startCancel(approved);
            else startReturn(approved);
          }}
          onClose={() => setPending(null)}
        />
      )}
      {cancelPlan && (
        <CancelDialog
          plan={cancelPlan}
          session={drawerSession}
          approvedByMemberId={approver?.id ?? null}
          onClose={() => {
            setCancelPlan(null);
            setApprover(null);
          }}
          onDone={(outcome) => finished({ kind: "cancel", outcome })}
        />
      )}
      {returning && detail && (
        <ReturnDialog
          orderId={detail.id}
          orderNo={detail.orderNo}
          approvedByMemberId={approver?.id ?? null}
          actor={{ memberId, name: session?.displayName ?? "" }}
          language={language}
          onClose={() => {
            setReturning(false);
            setApprover(null);
          }}
          onDone={(outcome) => finished({ kind: "return", outcome })}
        />
      )}
    </section>
  );
}

function PaymentRow({ method, amount }: { method: string; amount: number }) {
  const t = useT();
  const { money } = amountsIn(useLanguage());
  return (
    <>
      <dt>{methodKeys[method] ? t(methodKeys[method]!) : method}</dt>
      <dd>{money(amount)}</dd>
    </>
  );
}

function ActionButton({
  label,
  needsManager,
  danger = false,
  kept = false,
  onClick,
}: {
  label: string;
  needsManager: boolean;
  danger?: boolean;
  /** Not offered, but its room kept: the buttons after it stay where they are. */
  kept?: boolean;
  onClick(): void;
}) {
  const t = useT();
  return (
    <span className={kept ? "order-action is-kept" : "order-action"} aria-hidden={kept || undefined} inert={kept}>
      <button
        type="button"
        className={danger ? "button danger" : "button primary"}
        title={needsManager ? t("approval.needsManager") : undefined}
        onClick={onClick}
      >
        {label}
      </button>
      {needsManager && <span className="orders-muted">{t("approval.needsManager")}</span>}
    </span>
  );
}

function NoticeBox({ notice, onClose }: { notice: Notice; onClose(): void }) {
  const t = useT();
  const { moneyWithUnit } = amountsIn(useLanguage());
  const lines: string[] = [];
  if (notice.kind === "cancel") {
    const { plan, drawer } = notice.outcome;
    lines.push(t("orders.cancel.done", { orderNo: plan.orderNo }));
    if (plan.cashToReturn > 0) lines.push(t("orders.cancel.giveBack", { amount: moneyWithUnit(plan.cashToReturn) }));
    if (drawer === "OPENED") lines.push(t("orders.cancel.drawerOpened"));
    if (drawer === "NO_PRINTER") lines.push(t("orders.cancel.drawerNoPrinter"));
    if (drawer === "FAILED") lines.push(t("orders.cancel.drawerFailed"));
    if (plan.otherToReturn > 0)
      lines.push(t("orders.cancel.giveBackOther", { amount: moneyWithUnit(plan.otherToReturn) }));
  } else {
    const { returnNo, due, debtApplied, cashRefund, print } = notice.outcome;
    lines.push(t("orders.return.done", { returnNo }));
    if (due > 0) lines.push(t("orders.return.giveBack", { amount: moneyWithUnit(due) }));
    if (debtApplied > 0) lines.push(t("orders.return.debtCleared", { amount: moneyWithUnit(debtApplied) }));
    if (print.status === "PRINTED" && print.drawerOpened) lines.push(t("orders.cancel.drawerOpened"));
    if (print.status === "NO_PRINTER") lines.push(t("orders.return.noPrinter"));
    if (print.status === "FAILED") lines.push(t("orders.return.printFailed", { reason: t(printErrorKey(print.code)) }));
    if (cashRefund > 0 && print.status !== "PRINTED") lines.push(t("orders.cancel.drawerFailed"));
  }
  const [first, ...rest] = lines;
  return (
    <div className="orders-notice" role="status">
      <strong>{first}</strong>
      {rest.map((line) => (
        <p key={line}>{line}</p>
      ))}
      <button type="button" className="button" onClick={onClose}>
        {t(notice.kind === "cancel" ? "orders.cancel.close" : "orders.return.closeNote")}
      </button>
    </div>
  );
}
