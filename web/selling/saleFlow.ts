// The sale screen's operations beyond the cart: finishing, printing, holding and calling back.
import { create } from "zustand";
import { dbClient } from "../data";
import type { Approver } from "../staff";
import { CodedError, errorText, isNativeRuntime, log } from "../shell";
import { formatNumber, i18n, type StringKey } from "../strings";
import { notifyOutboxWritten } from "../sync";
import type { Cart, Discount } from "./cart";
import { useCartStore } from "./cartStore";
import { completeSaleWithRows, prepareSale, type SalePreparation } from "./completion";
import { discardHeldCart, HeldError, type HeldCartSummary, holdCart, listHeldCarts, resumeHeldCart } from "./heldCarts";
import {
  lastCompletedOrderId,
  loadReceiptStore,
  printReceipt,
  printSoldReceipt,
  probeAhead,
  type PrintAhead,
  type PrintResult,
  type ReceiptStore,
} from "./receipts";
import { saleApprover } from "./pricing";
import { refreshCart } from "./refresh";
import type { SaleAreaContext, SaleSession } from "./saleSession";
import { useSaleScreenStore } from "./saleScreenStore";
import type { CartCustomer } from "./cart";
import { setCustomer as setCartCustomer } from "./cart";

export type DiscountTarget = { kind: "order" } | { kind: "line"; key: string };

export interface Approval {
  permission: string;
  titleKey: StringKey;
  then(approver: Approver): void;
}

export interface SaleFlowState {
  printing: boolean;
  printResult: PrintResult | null;
  completing: boolean;
  customerOpen: boolean;
  discount: { target: DiscountTarget; current: Discount | null } | null;
  pointsOpen: boolean;
  groupsOpen: boolean;
  held: HeldCartSummary[] | null;
  drawer: { approver: Approver | null } | null;
  approval: Approval | null;
}

const initial = {
  printing: false,
  printResult: null,
  completing: false,
  customerOpen: false,
  discount: null,
  pointsOpen: false,
  groupsOpen: false,
  held: null,
  drawer: null,
  approval: null,
} satisfies SaleFlowState;

export const useSaleFlow = create<SaleFlowState>()(() => ({ ...initial }));

const set = (patch: Partial<SaleFlowState>) => useSaleFlow.setState(patch);
const money = (n: number) => formatNumber(n, i18n.language);
const text = (key: StringKey, values?: Record<string, string | number>) => i18n.t(key, values);

function codeText(group: string, failure: unknown): string {
  const key = failure instanceof CodedError ? `${group}.errors.${failure.code}` : "";
  return text((key && i18n.has(key) ? key : `${group}.errors.OTHER`) as StringKey);
}

/** Prints a receipt; a copy never asks for the drawer. */
export function printSaleReceipt(orderId: string, copy: boolean): Promise<PrintResult> {
  return showPrinting(orderId, printReceipt(dbClient, orderId, { copy, openDrawer: !copy }));
}

async function showPrinting(orderId: string, printing: Promise<PrintResult>): Promise<PrintResult> {
  set({ printResult: null, printing: true });
  const result = await printing;
  set({ printResult: result, printing: false });
  if (result.status === "PRINTED") useSaleScreenStore.getState().markPrinted(orderId);
  return result;
}

// Read ahead of the next sale, so that Finish sends only the sale's transaction and the written sale
// only its receipt. The sale's reads are checked again inside its transaction, so one read after the
// last sale still serves. The store and the printer are read for each cart, from its first line and
// again when the payment dialog opens; Finish takes the newest read that came back.
interface SaleAhead {
  read: Promise<SalePreparation | null>;
  // The read once it is back: Finish then writes the sale in the press's own task, with no wait for
  // a settled promise behind whatever else that task does.
  back?: { prepared: SalePreparation | null };
}
let saleAhead: SaleAhead | null = null;
let receiptAhead: Promise<ReceiptStore | null> | null = null;
let receiptKnown: ReceiptStore | null = null;
let receiptReads = 0;
let knownRead = 0;

function prepareNextSale(): void {
  const ahead: SaleAhead = {
    read: prepareSale(dbClient).catch((failure: unknown) => {
      log.warn("could not read ahead for the sale", { failure: errorText(failure) });
      return null;
    }),
  };
  saleAhead = ahead;
  void ahead.read.then((prepared) => {
    ahead.back = { prepared };
  });
}

/** From a cart's first line, and when the payment dialog opens. */
export function readAheadForSale(): void {
  if (!isNativeRuntime()) return;
  if (!saleAhead) prepareNextSale();
  readReceiptAhead();
}

// A read replaces what an older one knew when it is back, so a Finish pressed while a newer read is
// still on its way (its reply waiting behind the dialog's frame) prints with the last one known.
function readReceiptAhead(): void {
  const read = ++receiptReads;
  receiptAhead = loadReceiptStore(dbClient).then(
    (store) => {
      if (read > knownRead) {
        receiptKnown = store;
        knownRead = read;
      }
      return store;
    },
    (failure: unknown) => {
      log.warn("could not read ahead for the receipt", { failure: errorText(failure) });
      return null;
    },
  );
}

/** Leaving the sale screen: the store or the printer may be changed before the next cart. */
export function forgetReadAhead(): void {
  knownRead = ++receiptReads;
  receiptAhead = receiptKnown = null;
}

useCartStore.subscribe((state, previous) => {
  if (previous.cart.lines.length === 0 && state.cart.lines.length > 0) readAheadForSale();
});

/** The print button: the last sale of this screen, else the newest completed order on the till. */
export async function printOrReprint(context: SaleAreaContext): Promise<void> {
  if (useSaleFlow.getState().printing) return;
  const last = useSaleScreenStore.getState().lastSale;
  if (last) {
    await printSaleReceipt(last.orderId, last.printed);
    return;
  }
  const id = await lastCompletedOrderId(dbClient).catch((failure: unknown) => {
    log.warn("could not find the last sale", { failure: errorText(failure) });
    return null;
  });
  if (id) await printSaleReceipt(id, true);
  else context.actions.showFeedback({ tone: "warn", text: () => text("sale.checkout.nothingToReprint") });
}

/**
 * How long a completion runs before the payment dialog shows it as busy. A change on screen costs a
 * frame, and the replies of the sale's reads would wait behind it; most completions end sooner.
 */
export const showBusyAfterMs = 150;
let finishing = false;

/** Writes the sale, wakes the push loop and prints its receipt. One at a time. */
export async function finishSale(session: SaleSession, context: SaleAreaContext): Promise<void> {
  if (finishing || !session.member.id) return;
  finishing = true;
  const slow = setTimeout(() => set({ completing: true }), showBusyAfterMs);
  const done = () => {
    clearTimeout(slow);
    finishing = false;
    set({ completing: false });
  };
  const screen = useSaleScreenStore.getState();
  const { cart, payments } = useCartStore.getState();
  // Each preparation serves one sale: its number is used up.
  const ahead = saleAhead;
  const receipt = receiptKnown ? Promise.resolve(receiptKnown) : receiptAhead;
  saleAhead = null;
  forgetReadAhead();
  const probed: { ahead?: PrintAhead | null } = {};
  try {
    const prepared = ahead?.back ? ahead.back.prepared : ahead && (await ahead.read);
    const writing = completeSaleWithRows(dbClient, {
      priced: context.priced,
      payments,
      customer: cart.customer && { id: cart.customer.id, name: cart.customer.name },
      cashier: { memberId: session.member.id, name: session.member.name },
      approvedByMemberId: saleApprover(
        cart,
        !isNativeRuntime() || session.hasPermission("sale.discount"),
        context.approverId,
      ),
      prepared,
    });
    // The printer's state is asked for while the sale is written, not after it.
    const probing = (receipt ?? Promise.resolve(null)).then(async (store) => {
      const problem = probeAhead(store);
      probed.ahead = store && { store, problem: (await problem) ?? undefined };
      return probed.ahead;
    });
    const { result, sold } = await writing;
    // The receipt goes out before the screen changes, whose frame would hold it back; a printer
    // slower to answer than the sale to be written does not hold the screen back.
    const print = (ahead: PrintAhead | null | undefined) =>
      printSoldReceipt(dbClient, result.orderId, sold, ahead ?? null);
    const printing = probed.ahead !== undefined ? print(probed.ahead) : probing.then(print);
    useCartStore.getState().clear();
    screen.closePayment();
    notifyOutboxWritten();
    screen.setLastSale({
      orderId: result.orderId,
      orderNo: result.orderNo,
      total: result.total,
      paid: result.paid,
      change: result.change,
      debt: result.debt,
      printed: false,
    });
    // Worded when shown, so a change of language while it stands rewords it.
    const feedback = () =>
      result.debt > 0 && cart.customer
        ? text("customer.debt.done", { orderNo: result.orderNo, debt: money(result.debt), name: cart.customer.name })
        : result.change > 0
          ? text("sale.checkout.doneWithChange", { orderNo: result.orderNo, change: money(result.change) })
          : text("sale.checkout.done", { orderNo: result.orderNo });
    context.actions.showFeedback({ tone: "ok", text: feedback });
    done();
    context.actions.focusScanBox();
    await showPrinting(result.orderId, printing);
    if (isNativeRuntime()) {
      prepareNextSale();
      readReceiptAhead();
    }
  } catch (failure) {
    log.warn("checkout failed", { failure: errorText(failure) });
    screen.closePayment();
    done();
    context.actions.showFeedback({ tone: "error", text: () => codeText("sale.checkout", failure) });
    context.actions.focusScanBox();
  }
}

/** Parks the cart on screen; true when it did. */
export async function hold(session: SaleSession, context: SaleAreaContext): Promise<boolean> {
  const { cart, payments } = useCartStore.getState();
  if (cart.lines.length === 0 || !session.member.id) return false;
  const say = context.actions.showFeedback;
  if (payments.length > 0) {
    say({ tone: "error", text: () => text("sale.held.paymentsTaken") });
    return false;
  }
  try {
    await holdCart(dbClient, cart, { memberId: session.member.id, memberName: session.member.name });
    useCartStore.getState().clear();
    await context.actions.refreshHeldCount();
    say({ tone: "ok", text: () => text("sale.held.held") });
    return true;
  } catch (failure) {
    log.warn("could not hold the cart", { failure: errorText(failure) });
    const code = failure instanceof HeldError && failure.code === "TOO_MANY" ? "TOO_MANY" : "OTHER";
    say({ tone: "error", text: () => text(`sale.held.errors.${code}`) });
    return false;
  } finally {
    context.actions.focusScanBox();
  }
}

export async function openHeldList(context: SaleAreaContext): Promise<void> {
  try {
    set({ held: await listHeldCarts(dbClient) });
  } catch (failure) {
    log.warn("could not read the held carts", { failure: errorText(failure) });
    context.actions.showFeedback({ tone: "error", text: () => text("sale.held.errors.OTHER") });
  }
}

/** F7: hold a cart with lines, else list the held ones. */
export function holdOrList(session: SaleSession, context: SaleAreaContext): void {
  if (useCartStore.getState().cart.lines.length > 0) void hold(session, context);
  else void openHeldList(context);
}

export async function resume(session: SaleSession, context: SaleAreaContext, id: string): Promise<void> {
  if (useCartStore.getState().cart.lines.length > 0 && !(await hold(session, context))) return;
  const say = context.actions.showFeedback;
  try {
    const result = await resumeHeldCart(dbClient, id, context.branchId);
    useCartStore.getState().load(result.cart);
    set({ held: null });
    await context.actions.refreshHeldCount();
    const notes = [text("sale.held.resumed")];
    if (result.changedPrices > 0) notes.push(text("sale.held.pricesChanged", { count: result.changedPrices }));
    if (result.unavailable > 0) notes.push(text("sale.held.unavailable", { count: result.unavailable }));
    say({ tone: notes.length > 1 ? "warn" : "ok", text: notes.join(" ") });
  } catch (failure) {
    log.warn("could not call back the held cart", { failure: errorText(failure) });
    say({ tone: "error", text: () => text("sale.held.errors.OTHER") });
  } finally {
    context.actions.focusScanBox();
  }
}

export async function discard(context: SaleAreaContext, id: string): Promise<void> {
  try {
    await discardHeldCart(dbClient, id);
  } catch (failure) {
    log.warn("could not throw the held cart away", { failure: errorText(failure) });
  }
  await openHeldList(context);
  await context.actions.refreshHeldCount();
}

/** Installs a customer (or none) in the cart, re-priced for them when the cart has lines. */
export async function changeCustomer(context: SaleAreaContext, customer: CartCustomer | null): Promise<void> {
  set({ customerOpen: false });
  const copy: Cart = setCartCustomer(useCartStore.getState().cart, customer);
  let next = copy;
  if (isNativeRuntime() && copy.lines.length > 0) {
    try {
      next = (await refreshCart(dbClient, copy, context.branchId)).cart;
    } catch (failure) {
      log.warn("could not price the cart for the customer", { failure: errorText(failure) });
    }
  }
  useCartStore.getState().applyCustomer(next);
  // With the payment dialog open, its amount field keeps the focus.
  if (!useSaleScreenStore.getState().payment.open) context.actions.focusScanBox();
}

export function askApproval(approval: Approval): void {
  set({ approval });
}

export function resetSaleFlow(): void {
  finishing = false;
  saleAhead = null;
  forgetReadAhead();
  useSaleFlow.setState({ ...initial });
}
