// The sale screen's areas for customers, discounts, points, payment, printing, the drawer and held carts.
import { useCallback, useEffect, useMemo, useState } from "react";
import { useNavigate } from "react-router";
import { createCustomer, searchCustomers } from "../customers";
import { dbClient } from "../data";
import {
  canOpenDrawer,
  type DrawerSession,
  printErrorKey,
  type SaleProduct,
  type ScaleController,
  scaleController,
  useScaleState,
  weightUnitOf,
} from "../devices";
import { errorText, isNativeRuntime, log } from "../shell";
import { ApprovalDialog } from "../staff";
import { formatMilli, formatNumber, t as translate, useLanguage, useT } from "../strings";
import { usePaintedAfter } from "../ui";
import type { CartCustomer, Discount } from "./cart";
import { useCartStore } from "./cartStore";
import { CustomerPicker, type CustomerDirectory } from "./CustomerPicker";
import { DiscountDialog } from "./DiscountDialog";
import { DrawerDialog } from "./DrawerDialog";
import { activeGroupNames } from "./groupPrices";
import { HeldCartsDialog } from "./HeldCartsDialog";
import { PaymentDialog } from "./PaymentDialog";
import { PointsDialog } from "./PointsDialog";
import { PriceGroupsDialog } from "./PriceGroupsDialog";
import {
  askApproval,
  changeCustomer,
  discard,
  type DiscountTarget,
  finishSale,
  forgetReadAhead,
  holdOrList,
  hold,
  openHeldList,
  printOrReprint,
  readAheadForSale,
  resume,
  useSaleFlow,
} from "./saleFlow";
import type { SaleAreaContext, SaleAreas, SaleSession } from "./saleSession";
import { useSaleScreenStore } from "./saleScreenStore";

export interface SaleAreaOptions {
  /** Where the customer picker searches and adds customers; the till's own customers by default. */
  customers?: CustomerDirectory;
}

const tillCustomers: CustomerDirectory = {
  search: (text) => searchCustomers(dbClient, text, 20),
  create: (input) => createCustomer(dbClient, input),
};

/** What the drawer checks of the member, read through the session's permission test. */
function drawerSessionOf(session: SaleSession): DrawerSession | null {
  if (!session.member.id) return null;
  return {
    memberId: session.member.id,
    displayName: session.member.name,
    isOwner: false,
    permissions: ["cash.drawer.open", "cash.session.manage"].filter((key) => session.hasPermission(key)),
  };
}

const flow = useSaleFlow.setState;

function openPayment(context: SaleAreaContext) {
  if (context.priced.blockers.length > 0) return;
  useSaleScreenStore
    .getState()
    .setPayment({ open: true, method: "CASH", amountDue: context.priced.total, qrPayload: null });
  readAheadForSale();
}

function openDiscount(target: DiscountTarget) {
  const cart = useCartStore.getState().cart;
  if (cart.lines.length === 0) return;
  const current =
    target.kind === "order" ? cart.orderDiscount : (cart.lines.find((l) => l.key === target.key)?.discount ?? null);
  if (target.kind === "line" && !cart.lines.some((l) => l.key === target.key)) return;
  flow({ discount: { target, current } });
}

/** Sells a product by weight from the scale: its weight unit, a live scale with a load, then a settled weight. */
export async function weigh(
  product: SaleProduct,
  context: SaleAreaContext,
  scale: ScaleController = scaleController,
): Promise<void> {
  const say = context.actions.showFeedback;
  const unit = weightUnitOf(product.units, product.baseUnit);
  if (!unit) {
    say({
      tone: "error",
      text: () => translate("sale.feedback.weighedNoUnit", { name: product.name, plu: product.plu ?? "—" }),
    });
    return;
  }
  const now = scale.snapshot();
  if (now.status !== "READY") {
    const status = now.status === "OFF" ? "NO_SIGNAL" : now.status;
    say({ tone: "warn", text: () => translate(`sale.scale.status.${status}`) });
    return;
  }
  if (now.milliKg <= 0) {
    say({ tone: "warn", text: () => translate("sale.scale.emptyScale") });
    return;
  }
  const milliKg = await scale.awaitStable(3000);
  if (milliKg === null) {
    say({ tone: "warn", text: () => translate("sale.scale.noWeight") });
    return;
  }
  await context.actions.addProduct(product, unit.unit, milliKg * unit.perMilliKg);
  context.actions.clearSearch();
  context.actions.focusScanBox();
}

function ScalePanel({ highlighted, ...context }: SaleAreaContext & { highlighted: SaleProduct | null }) {
  const t = useT();
  const language = useLanguage();
  const scale = useScaleState();
  if (scale.status === "OFF") return null;
  const canTake = scale.status === "READY" && highlighted?.soldByWeight === true;
  const loaded = scale.milliKg > 0;
  return (
    <div
      className={`scale-panel ${scale.status === "READY" && scale.stable && loaded ? "settled" : "unsettled"}`}
      role="status"
    >
      {scale.status === "READY" ? (
        <span className="scale-reading">
          <strong className="num">{formatMilli(Math.max(scale.milliKg, 0), language)} kg</strong>{" "}
          {t(!loaded ? "sale.scale.empty" : scale.stable ? "sale.scale.stable" : "sale.scale.moving")}
        </span>
      ) : (
        <span className="scale-reading">{t(`sale.scale.status.${scale.status}`)}</span>
      )}
      <button
        type="button"
        disabled={!canTake}
        title={canTake ? undefined : t("sale.scale.pickFirst")}
        onClick={() => highlighted && void weigh(highlighted, context)}
      >
        {t("sale.scale.take")}
      </button>
    </div>
  );
}

/** The areas of the sale screen, for `SalePage`'s `areas`. */
export function useSaleAreas(session: SaleSession, options: SaleAreaOptions = {}): SaleAreas {
  const customers = options.customers ?? tillCustomers;
  const areas = useMemo(() => {
    const native = isNativeRuntime();
    const drawerSession = () => drawerSessionOf(session);

    function CustomerRow({ loyalty }: SaleAreaContext) {
      const t = useT();
      const language = useLanguage();
      const customer = useCartStore((s) => s.cart.customer);
      const groupsOff = useCartStore((s) => s.cart.noGroupPrices);
      return (
        <div className="customer-row">
          <div className="customer-who">
            {customer ? (
              <>
                <span className="muted">{t("customer.cart.for")}</span> <strong>{customer.name}</strong>
                {customer.phone && <span className="muted"> · {customer.phone}</span>}
                {customer.debtBalance > 0 && (
                  <span className="owes">
                    {" "}
                    {t("customer.picker.owes", { amount: formatNumber(customer.debtBalance, language) })}
                  </span>
                )}
                {loyalty.enabled && (
                  <span className="muted">
                    {" "}
                    · {t("customer.points.balance", { points: formatNumber(customer.pointsBalance, language) })}
                  </span>
                )}
              </>
            ) : (
              <span className="muted">{t("customer.cart.walkIn")}</span>
            )}
          </div>
          {customer && customer.priceGroupIds.length > 0 && (
            <button
              type="button"
              className={`groups-button${groupsOff ? " muted" : ""}`}
              onClick={() => flow({ groupsOpen: true })}
            >
              {t("customer.groups.open")}
            </button>
          )}
          {customers && (
            <button type="button" className="button" onClick={() => flow({ customerOpen: true })}>
              {t(customer ? "customer.cart.change" : "customer.cart.choose")} <kbd>Ctrl+K</kbd>
            </button>
          )}
        </div>
      );
    }

    function PointsButton(context: SaleAreaContext) {
      const t = useT();
      const cart = useCartStore((s) => s.cart);
      if (!cart.customer || !context.loyalty.enabled) return null;
      const disabled = cart.lines.length === 0 || cart.customer.pointsBalance <= 0;
      return (
        <button
          type="button"
          className="button"
          disabled={disabled}
          title={context.mayDiscount ? undefined : t("approval.needsManager")}
          onClick={() => context.actions.withDiscountPermission(() => flow({ pointsOpen: true }))}
        >
          {t(cart.redeemPoints > 0 ? "customer.points.change" : "customer.points.use")}
        </button>
      );
    }

    function LineExtras({ lineKey }: SaleAreaContext & { lineKey: string }) {
      const t = useT();
      const line = useCartStore((s) => s.cart.lines.find((l) => l.key === lineKey));
      const groupsOff = useCartStore((s) => s.cart.noGroupPrices);
      if (!line?.groupAlt || groupsOff) return null;
      if (line.noGroup) {
        return (
          <button type="button" className="link" onClick={() => useCartStore.getState().useLineGroup(lineKey, true)}>
            {t("customer.restoreGroup", { name: line.groupAlt.name })}
          </button>
        );
      }
      if (line.groupAlt.price >= line.listPrice) return null;
      return (
        <button type="button" className="link" onClick={() => useCartStore.getState().useLineGroup(lineKey, false)}>
          {t("customer.removeGroup")}
        </button>
      );
    }

    function ActionRow(context: SaleAreaContext) {
      const t = useT();
      const navigate = useNavigate();
      const printing = useSaleFlow((s) => s.printing);
      const result = useSaleFlow((s) => s.printResult);
      const lastSale = useSaleScreenStore((s) => s.lastSale);
      // Across the window from the cart: the first line is painted before the buttons change.
      const hasLines = usePaintedAfter(useCartStore((s) => s.cart.lines.length > 0));
      const mayDrawer = canOpenDrawer(drawerSession());

      function openDrawer() {
        if (mayDrawer) flow({ drawer: { approver: null } });
        else
          askApproval({
            permission: "cash.drawer.open",
            titleKey: "approval.drawerTitle",
            then: (approver) => flow({ drawer: { approver } }),
          });
      }

      return (
        <div className="sale-actions">
          {result && result.status !== "PRINTED" && (
            <div className={`print-bar ${result.status === "NO_PRINTER" ? "tone-warn" : "tone-error"}`} role="alert">
              <p className="print-bar-text">
                {result.status === "NO_PRINTER"
                  ? t("sale.checkout.noPrinterDrawer")
                  : t("sale.checkout.printFailed", { reason: t(printErrorKey(result.code)) })}
              </p>
              {mayDrawer ? (
                <button type="button" className="button" onClick={() => void navigate("/devices")}>
                  {t("sale.checkout.setupPrinter")}
                </button>
              ) : (
                <p className="print-bar-advice">{t("sale.checkout.askOwnerPrinter")}</p>
              )}
            </div>
          )}
          <div className="sale-action-row">
            <span className="print-note" role="status">
              {printing
                ? t("sale.checkout.printing")
                : result?.status === "PRINTED"
                  ? t(result.drawerOpened ? "sale.checkout.printedDrawer" : "sale.checkout.printed")
                  : ""}
            </span>
            {hasLines && (
              <button type="button" className="button" onClick={() => void hold(session, context)}>
                {t("sale.held.hold")} <kbd>F7</kbd>
              </button>
            )}
            {(!hasLines || context.heldCount > 0) && (
              <button type="button" className="button" onClick={() => void openHeldList(context)}>
                {t("sale.held.listButton", { count: context.heldCount })}
              </button>
            )}
            {native && (
              <button type="button" className="button" onClick={openDrawer}>
                {t("hardware.drawer.button")}
              </button>
            )}
            <button type="button" className="button" disabled={printing} onClick={() => void printOrReprint(context)}>
              {t(lastSale && !lastSale.printed ? "sale.checkout.print" : "sale.checkout.reprint")}
            </button>
          </div>
        </div>
      );
    }

    function GroupsDialog({ onClosed }: { onClosed(): void }) {
      const cart = useCartStore((s) => s.cart);
      const [names, setNames] = useState<string[] | null>(null);
      const ids = cart.customer?.priceGroupIds;
      useEffect(() => {
        let live = true;
        activeGroupNames(dbClient, ids ?? []).then(
          (list) => live && setNames(list),
          (failure: unknown) => {
            log.warn("could not read the price groups", { failure: errorText(failure) });
            if (live) setNames([]);
          },
        );
        return () => {
          live = false;
        };
      }, [ids]);
      if (!cart.customer || names === null) return null;
      return (
        <PriceGroupsDialog
          customerName={cart.customer.name}
          groupNames={names}
          allOff={cart.noGroupPrices}
          onSwitch={(off) => useCartStore.getState().switchGroupPrices(off)}
          onClose={() => {
            flow({ groupsOpen: false });
            onClosed();
          }}
        />
      );
    }

    function Dialogs(context: SaleAreaContext) {
      useEffect(() => forgetReadAhead, []);
      const state = useSaleFlow();
      const payment = useSaleScreenStore((s) => s.payment);
      const cart = useCartStore((s) => s.cart);
      const payments = useCartStore((s) => s.payments);
      const t = useT();
      const focus = context.actions.focusScanBox;
      const onQrChange = useCallback(
        (qrPayload: string | null) => useSaleScreenStore.getState().setPayment({ qrPayload }),
        [],
      );
      const onMethodChange = useCallback(
        (method: "CASH" | "BANK_TRANSFER" | "OTHER", amountDue: number) =>
          useSaleScreenStore.getState().setPayment({ method, amountDue }),
        [],
      );
      const closePayment = () => {
        useSaleScreenStore.getState().closePayment();
        focus();
      };
      const pick = (customer: CartCustomer | null) => void changeCustomer(context, customer);
      const applyDiscount = (discount: Discount | null) => {
        const target = state.discount?.target;
        flow({ discount: null });
        if (target?.kind === "order") useCartStore.getState().setOrderDiscount(discount);
        else if (target) useCartStore.getState().setLineDiscount(target.key, discount);
        focus();
      };

      return (
        <>
          {payment.open && (
            <PaymentDialog
              total={context.priced.total}
              payments={payments}
              customer={cart.customer}
              busy={state.completing}
              onAdd={(p) => useCartStore.getState().addPayment(p)}
              onRemove={(id) => useCartStore.getState().removePayment(id)}
              onConfirm={() => void finishSale(session, context)}
              onClose={closePayment}
              onPickCustomer={() => flow({ customerOpen: true })}
              onQrChange={onQrChange}
              onMethodChange={onMethodChange}
            />
          )}
          {state.customerOpen && customers && (
            <CustomerPicker
              directory={customers}
              current={cart.customer}
              memberId={session.member.id}
              onPick={pick}
              onClose={() => {
                flow({ customerOpen: false });
                if (!payment.open) focus();
              }}
            />
          )}
          {state.discount && (
            <DiscountDialog
              target={state.discount.target}
              current={state.discount.current}
              onApply={applyDiscount}
              onClose={() => {
                flow({ discount: null });
                focus();
              }}
            />
          )}
          {state.pointsOpen && cart.customer && (
            <PointsDialog
              balance={cart.customer.pointsBalance}
              current={cart.redeemPoints}
              payable={context.priced.total + context.priced.pointsDiscount}
              loyalty={context.loyalty}
              onApply={(points) => {
                useCartStore.getState().setRedeemPoints(points);
                flow({ pointsOpen: false });
                focus();
              }}
              onClose={() => {
                flow({ pointsOpen: false });
                focus();
              }}
            />
          )}
          {state.groupsOpen && <GroupsDialog onClosed={focus} />}
          {state.held && (
            <HeldCartsDialog
              carts={state.held}
              cartOnScreen={cart.lines.length > 0}
              onResume={(id) => void resume(session, context, id)}
              onDiscard={(id) => void discard(context, id)}
              onClose={() => {
                flow({ held: null });
                focus();
              }}
            />
          )}
          {state.drawer && (
            <DrawerDialog
              session={drawerSession()}
              approver={state.drawer.approver}
              onClose={(opened) => {
                flow({ drawer: null });
                if (opened) context.actions.showFeedback({ tone: "ok", text: () => translate("hardware.drawer.done") });
                focus();
              }}
            />
          )}
          {state.approval && (
            <ApprovalDialog
              permission={state.approval.permission}
              cashierId={session.member.id || null}
              title={t(state.approval.titleKey)}
              onApproved={(approver) => {
                const then = state.approval?.then;
                flow({ approval: null });
                then?.(approver);
              }}
              onClose={() => {
                flow({ approval: null });
                focus();
              }}
            />
          )}
        </>
      );
    }

    const areas: SaleAreas = {
      ScalePanel,
      weigh: (product, context) => void weigh(product, context),
      CustomerRow,
      ActionRow,
      LineExtras,
      PointsButton,
      Dialogs,
      openPayment,
      openLineDiscount: (key) => openDiscount({ kind: "line", key }),
      openOrderDiscount: () => openDiscount({ kind: "order" }),
      holdOrList: (context) => holdOrList(session, context),
      chooseCustomer: () => customers && flow({ customerOpen: true }),
      approveDiscount: (approved) =>
        askApproval({ permission: "sale.discount", titleKey: "approval.discountTitle", then: (a) => approved(a.id) }),
    };
    return areas;
  }, [session, customers]);
  const scaleConfigured = useScaleState().status !== "OFF";
  return useMemo(() => ({ ...areas, scaleConfigured }), [areas, scaleConfigured]);
}
