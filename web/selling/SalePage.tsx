import { type KeyboardEvent, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { useNavigate } from "react-router";
import { dbClient, rankStoreSearchAhead } from "../data";
import {
  dialogIsOpen,
  resolveScannedCode,
  ScanRefusedNotice,
  scanOverDialog,
  searchSaleProducts,
  type SaleProduct,
  type SaleUnit,
  type ScanEvent,
  scannerController,
  useScanner,
} from "../devices";
import { errorText, isNativeRuntime, log } from "../shell";
import { formatMilli, formatNumber, t as translate, useLanguage, useT } from "../strings";
import { reachability, readSyncState, syncKeys } from "../sync";
import { afterNextPaint, Dialog, writeFieldValue } from "../ui";
import { CartPanel } from "./CartPanel";
import { currentShift, isShiftRequired } from "../cash";
import { unitListPrice } from "./cart";
import { useCartStore } from "./cartStore";
import { bestGroupPrice } from "./groupPrices";
import { countHeldCarts } from "./heldCarts";
import { barcodeLookupClient, lookupBarcodeOnline } from "./newProduct";
import { groupSavings, loadLoyaltySettings, type LoyaltySettings, pointsEarned, priceCart } from "./pricing";
import { ProductDialog, type ProductMade } from "./ProductDialog";
import { SearchResults } from "./SearchResults";
import {
  browserSaleSession,
  noShortcutRegistry,
  type SaleActions,
  type SaleAreaContext,
  type SaleAreas,
  type SaleSession,
  type SaleShortcutRegistry,
} from "./saleSession";
import { type Feedback, looksLikeScannedCode, type ProductRequest, saleScanAction } from "./scanning";
import "./sale.css";

export interface SalePageProps {
  session?: SaleSession;
  shortcuts?: SaleShortcutRegistry;
  areas?: SaleAreas;
}

type Shown = { tone: "ok" | "warn" | "error"; text: string | (() => string) };

export const searchQuietMs = 120;
/** How long the screen rests, no key or scan and an empty box, before it ranks searches ahead. */
const rankAheadRestMs = 500;
/** The pace of ranking ahead: one character, then this long before the next. */
const rankAheadPaceMs = 100;
/** What a folded search can start with: each alone is ranked ahead while the screen rests. */
const rankedAhead = [..."abcdefghijklmnopqrstuvwxyz0123456789"];
/** How long the search box keeps trying to take the focus back from a closing dialog. */
const focusRetryMs = 1_000;
const feedbackMs = { ok: 2_500, warn: 6_000, error: 6_000 } as const;
const noResults = { query: "", hits: [] as SaleProduct[] };
const disabledLoyalty: LoyaltySettings = { enabled: false, redeemValue: 0, minRedeem: 0, earnPerAmount: 0 };
const noAreas: SaleAreas = {};

/** The sale screen: search and scan on the left, the cart on the right. */
export function SalePage({ session = browserSaleSession, shortcuts = noShortcutRegistry, areas = noAreas }: SalePageProps) {
  const t = useT();
  const language = useLanguage();
  const navigate = useNavigate();
  const native = isNativeRuntime();
  const cart = useCartStore((s) => s.cart);
  const lastKey = useCartStore((s) => s.lastKey);
  const store = useCartStore;

  const [branchId, setBranchId] = useState("");
  const [negativeAllowed, setNegativeAllowed] = useState(true);
  const [loyalty, setLoyalty] = useState<LoyaltySettings>(disabledLoyalty);
  const [noShift, setNoShift] = useState(false);
  const [heldCount, setHeldCount] = useState(0);
  const [text, setText] = useState("");
  const [results, setResults] = useState<{ query: string; hits: SaleProduct[] }>(noResults);
  const [highlight, setHighlight] = useState(0);
  const [feedback, setFeedback] = useState<Shown | null>(null);
  const [request, setRequest] = useState<ProductRequest | null>(null);
  const [details, setDetails] = useState(false);
  const [approverId, setApproverId] = useState<string | null>(null);
  const searchBox = useRef<HTMLInputElement>(null);
  const searchSeq = useRef(0);
  const searchTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const feedbackTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const feedbackLater = useRef<() => void>(() => undefined);
  const feedbackLine = useRef<HTMLSpanElement>(null);
  const [refused, setRefused] = useState<string | null>(null);
  const refusedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const allowed = (key: string) => !native || session.hasPermission(key);
  const mayDiscount = allowed("sale.discount") || approverId !== null;
  const mayCreate = allowed("product.create");
  const mayReceive = allowed("inventory.receive");

  // Priced again only when the cart or what its prices depend on changed, not on every key typed.
  const redeemValue = loyalty.enabled ? loyalty.redeemValue : 0;
  const priced = useMemo(
    () => priceCart(cart, { storeAllowsNegativeStock: negativeAllowed, canDiscount: mayDiscount, redeemValue }),
    [cart, negativeAllowed, mayDiscount, redeemValue],
  );

  const focusScanBox = useCallback(() => {
    // Behind a modal dialog that is still closing the box cannot take the focus: try again each
    // frame for a moment, until it has gone (a dialog opening next keeps the box inert, so
    // nothing is stolen from it).
    // A dialog closing gives the focus back here: its refused scan's line goes with it.
    queueMicrotask(() => setRefused(null));
    const until = performance.now() + focusRetryMs;
    const attempt = () => {
      const box = searchBox.current;
      if (!box) return;
      box.focus();
      box.select();
      if (box.ownerDocument.activeElement !== box && performance.now() < until) requestAnimationFrame(attempt);
    };
    attempt();
  }, []);

  // A feedback longer than its room stands over what follows it: it is drawn as a layer then.
  useLayoutEffect(() => {
    const line = feedbackLine.current;
    const room = line?.parentElement;
    if (line && room) line.classList.toggle("over", line.offsetHeight > room.clientHeight + 2);
  }, [feedback, language]);

  // Whatever is said last stands: a line's feedback still waiting for its frame is called off.
  const showFeedback = useCallback((next: Shown | null) => {
    feedbackLater.current();
    clearTimeout(feedbackTimer.current);
    setFeedback(next);
    if (next) feedbackTimer.current = setTimeout(() => setFeedback(null), feedbackMs[next.tone]);
  }, []);
  useEffect(
    () => () => {
      feedbackLater.current();
      clearTimeout(feedbackTimer.current);
      clearTimeout(refusedTimer.current);
    },
    [],
  );
  const say = useCallback(
    (f: Feedback) => showFeedback({ tone: f.tone, text: () => translate(f.key, f.values) }),
    [showFeedback],
  );
  // The cart's column and the feedback's are far apart: the line is painted first, on its own.
  const sayAfterLine = useCallback(
    (f: Feedback) => {
      feedbackLater.current();
      feedbackLater.current = afterNextPaint(() => say(f));
    },
    [say],
  );

  // Mount: the store's settings, the shift, the held carts, each read on its own so that one failing
  // keeps its own fallback and costs the others nothing; then the search box takes the focus.
  useEffect(() => {
    let live = true;
    if (native) {
      const read = <T,>(what: string, reading: Promise<T>, take: (value: T) => void) =>
        reading.then(
          (value) => live && take(value),
          (failure: unknown) => log.warn(`could not read the sale screen's ${what}`, { failure: errorText(failure) }),
        );
      void read("branch", readSyncState(dbClient, syncKeys.branchId), (id) => setBranchId(id ?? ""));
      void read(
        "stock setting",
        dbClient.query<{ allow_negative_stock: number }>("SELECT allow_negative_stock FROM tenant_settings LIMIT 1"),
        (settings) => setNegativeAllowed(settings[0] ? Number(settings[0].allow_negative_stock) === 1 : true),
      );
      void read("loyalty settings", loadLoyaltySettings(dbClient), setLoyalty);
      void read("shift", Promise.all([isShiftRequired(dbClient), currentShift(dbClient)]), ([required, shift]) =>
        setNoShift(required && !shift),
      );
      void read("held carts", countHeldCarts(dbClient), setHeldCount);
    }
    focusScanBox();
    return () => {
      live = false;
    };
  }, [native, focusScanBox]);

  // A sale is in progress exactly while the cart has lines; an emptied cart forgets the discount approver.
  const inProgress = cart.lines.length > 0;
  useEffect(() => {
    session.setSaleInProgress(inProgress);
  }, [session, inProgress]);
  useEffect(() => () => session.setSaleInProgress(false), [session]);
  useEffect(
    () =>
      store.subscribe((state) => {
        if (state.cart.lines.length === 0) setApproverId(null);
      }),
    [store],
  );

  // What the page's stable callbacks read at the time they run.
  const latest = useRef({ native, language, branchId, mayCreate, mayDiscount, areas });
  useLayoutEffect(() => {
    latest.current = { native, language, branchId, mayCreate, mayDiscount, areas };
  });

  // The group price of a product unit for the cart's customer, when the customer has price groups.
  const groupPriceFor = useCallback(
    async (product: SaleProduct, unit: SaleUnit) => {
      const current = store.getState().cart;
      if (!latest.current.native || !current.customer || current.customer.priceGroupIds.length === 0) return null;
      return bestGroupPrice(
        dbClient,
        current.customer.priceGroupIds,
        product.id,
        unit.id,
        unitListPrice(unit, product.baseUnit.price),
        unit.conversion_to_base_milli,
      );
    },
    [store],
  );

  const addPriced = useCallback(
    (
      product: SaleProduct,
      unit: SaleUnit,
      quantityMilli: number,
      groupAlt: Awaited<ReturnType<typeof groupPriceFor>>,
    ) => {
      store.getState().add(product, unit, quantityMilli, groupAlt);
      const values = { name: product.name, unit: unit.name, qty: formatMilli(quantityMilli, latest.current.language) };
      if (product.archived) sayAfterLine({ tone: "warn", key: "sale.feedback.archived", values });
      else if (product.soldByWeight || quantityMilli !== 1000)
        sayAfterLine({ tone: "ok", key: "sale.feedback.addedWeighed", values });
      else sayAfterLine({ tone: "ok", key: "sale.feedback.added", values });
    },
    [sayAfterLine, store],
  );

  const addProduct = useCallback(
    async (product: SaleProduct, unit: SaleUnit, quantityMilli = 1000) => {
      addPriced(product, unit, quantityMilli, await groupPriceFor(product, unit));
    },
    [addPriced, groupPriceFor],
  );

  const withDiscountPermission = useCallback((action: () => void) => {
    const { mayDiscount: may, areas: current } = latest.current;
    if (may || !current.approveDiscount) {
      action();
      return;
    }
    current.approveDiscount((approver) => {
      setApproverId(approver);
      action();
    });
  }, []);

  const refreshHeldCount = useCallback(async () => {
    if (!latest.current.native) return;
    try {
      setHeldCount(await countHeldCarts(dbClient));
    } catch (failure) {
      log.warn("could not count the held carts", { failure: errorText(failure) });
    }
  }, []);

  // Search: a code-like text waits for Enter; other text is searched after a quiet moment, timed
  // from the change itself rather than from the page drawn for it.
  const searchAfterQuiet = useCallback((value: string) => {
    const seq = ++searchSeq.current;
    clearTimeout(searchTimer.current);
    const query = value.trim();
    if (query === "" || looksLikeScannedCode(query)) return;
    searchTimer.current = setTimeout(() => {
      searchSaleProducts(dbClient, latest.current.branchId, query, 20).then(
        (hits) => {
          if (seq !== searchSeq.current) return;
          // Drawn in the task of the reply, not after a further hop through the scheduler.
          flushSync(() => {
            setResults({ query, hits });
            setHighlight(0);
          });
        },
        (failure: unknown) => log.warn("search failed", { failure: errorText(failure) }),
      );
    }, searchQuietMs);
  }, []);
  const typed = useRef("");
  const lastActivity = useRef(0);
  const changeText = useCallback(
    (value: string) => {
      typed.current = value;
      lastActivity.current = performance.now();
      searchAfterQuiet(value);
      setText(value);
    },
    [searchAfterQuiet],
  );
  // Another branch asks the box's text again; leaving the page drops a search not yet run.
  useEffect(() => searchAfterQuiet(typed.current), [branchId, searchAfterQuiet]);
  useEffect(() => () => clearTimeout(searchTimer.current), []);

  // A single character asked for the first time ranks most of a large catalogue while the cashier
  // waits: while the screen rests between sales, each one is ranked ahead, one at a time, and kept.
  // Never during a sale or over a dialog, whose writes would wait behind it.
  useEffect(() => {
    if (!branchId) return;
    lastActivity.current = performance.now();
    const resting = () =>
      performance.now() - lastActivity.current >= rankAheadRestMs &&
      typed.current.trim() === "" &&
      store.getState().cart.lines.length === 0 &&
      !dialogIsOpen();
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    let next = 0;
    const later = () => {
      timer = setTimeout(() => void step(), rankAheadPaceMs);
    };
    const step = async () => {
      try {
        while (!stopped && next < rankedAhead.length && resting()) {
          if (await rankStoreSearchAhead(dbClient, rankedAhead[next++]!)) break;
        }
      } catch (failure) {
        log.warn("could not rank searches ahead", { failure: errorText(failure) });
        return;
      }
      if (!stopped && next < rankedAhead.length) later();
    };
    later();
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [branchId, store]);

  const emptySearch = useCallback(() => {
    if (searchBox.current) writeFieldValue(searchBox.current, "");
    changeText("");
    setResults(noResults);
  }, [changeText]);

  const actions: SaleActions = useMemo(
    () => ({
      addProduct,
      focusScanBox,
      clearSearch: emptySearch,
      showFeedback,
      withDiscountPermission,
      refreshHeldCount,
    }),
    [addProduct, focusScanBox, emptySearch, showFeedback, withDiscountPermission, refreshHeldCount],
  );
  const searched = text.trim() !== "" && !looksLikeScannedCode(text.trim());
  const shownResults = searched ? results.hits : noResults.hits;
  const highlighted = shownResults[highlight] ?? null;
  // Kept while the cart and the page's settings stay: a key or a new result list then draws the
  // search side again, not the cart and the areas beside it.
  const context: SaleAreaContext = useMemo(
    () => ({ actions, priced, heldCount, branchId, loyalty, approverId, mayDiscount }),
    [actions, priced, heldCount, branchId, loyalty, approverId, mayDiscount],
  );

  const handleScan = useCallback(
    async (code: string) => {
      lastActivity.current = performance.now();
      // What the scan leads to is drawn in the task of the host's last reply: the line and the
      // emptied box in one frame, the line's feedback in the small one after it.
      let outcome: () => void;
      try {
        const action = await saleScanAction(
          {
            db: dbClient,
            branchId: latest.current.branchId,
            mayCreateProducts: latest.current.mayCreate,
            online: () => reachability.canTry,
            lookupOnline: (c) => lookupBarcodeOnline(dbClient, barcodeLookupClient, c),
          },
          code,
        );
        if (action.kind === "add") {
          const groupAlt = await groupPriceFor(action.product, action.unit);
          outcome = () => addPriced(action.product, action.unit, action.quantityMilli ?? 1000, groupAlt);
        } else if (action.kind === "feedback") outcome = () => say(action.feedback);
        else outcome = () => setRequest(action.request);
      } catch (failure) {
        log.warn("scan lookup failed", { failure: errorText(failure) });
        outcome = () => say({ tone: "error", key: "sale.feedback.failed" });
      }
      try {
        flushSync(() => {
          emptySearch();
          outcome();
        });
      } finally {
        focusScanBox();
      }
    },
    [addPriced, groupPriceFor, say, emptySearch, focusScanBox],
  );

  useScanner((scan) => {
    // A dialog over the cart (paying, a discount, a manager's PIN) has the cashier's attention:
    // the code is not added, and the line over the dialog says so.
    const refuse = ({ code }: ScanEvent) => {
      clearTimeout(refusedTimer.current);
      setRefused(code);
      refusedTimer.current = setTimeout(() => setRefused(null), feedbackMs.warn);
    };
    if (scanOverDialog(scan, refuse)) return;
    void handleScan(scan.code);
  }, native);
  // A scan a dialog's code field took was used: the line about an earlier one is no longer true.
  useEffect(
    () =>
      scannerController.watchFieldScans(() => {
        clearTimeout(refusedTimer.current);
        setRefused(null);
      }),
    [],
  );

  // A button of the screen pressed with the pointer, or one that went away with the focus on it,
  // gives the focus back to the scan box, so what is typed or scanned next is not lost. A dialog it
  // opened gives it back when it closes; a field it moved to keeps it.
  const page = useRef<HTMLElement>(null);
  useEffect(() => {
    const root = page.current;
    if (!root) return;
    const clicked = (event: MouseEvent) => {
      if (!(event.target instanceof Element) || !event.target.closest("button")) return;
      const byPointer = event.detail > 0;
      requestAnimationFrame(() => {
        if (dialogIsOpen(root.ownerDocument)) return;
        const active = root.ownerDocument.activeElement;
        const lost = !active || active === root.ownerDocument.body || !active.isConnected;
        if (lost || (byPointer && active instanceof HTMLButtonElement)) focusScanBox();
      });
    };
    root.addEventListener("click", clicked);
    return () => root.removeEventListener("click", clicked);
  }, [focusScanBox]);

  const pay = useCallback(() => {
    if (context.priced.blockers.length > 0) {
      say({ tone: "error", key: "sale.pay.cannotYet" });
      return;
    }
    areas.openPayment?.(context);
  }, [context, say, areas]);
  const onKeys = useRef<{ pay(): void; context: SaleAreaContext; highlighted: SaleProduct | null } | null>(null);
  useLayoutEffect(() => {
    onKeys.current = { pay, context, highlighted };
  });

  // The page's keys, in its own scope while it is mounted.
  useEffect(() => {
    const current = () => onKeys.current!.context;
    const areasNow = () => latest.current.areas;
    const nonEmpty = () => store.getState().cart.lines.length > 0;
    const table = [
      { key: "F2", labelKey: "sale.shortcuts.search", handler: focusScanBox },
      {
        key: "F3",
        labelKey: "sale.shortcuts.quantity",
        handler: () => {
          const key = store.getState().lastKey;
          const field = key
            ? document.querySelector<HTMLInputElement>(`[data-line-quantity="${CSS.escape(key)}"]`)
            : null;
          field?.focus();
        },
      },
      {
        key: "F4",
        labelKey: "sale.shortcuts.discount",
        handler: () => {
          if (!nonEmpty()) return;
          // Straight to the dialog: a discount given without the right blocks the sale until a
          // manager approves it through one of the discount buttons.
          const key = store.getState().lastKey;
          if (key) areasNow().openLineDiscount?.(key, current());
          else areasNow().openOrderDiscount?.(current());
        },
      },
      { key: "F5", labelKey: "sale.shortcuts.pay", handler: () => nonEmpty() && onKeys.current?.pay() },
      { key: "F7", labelKey: "sale.shortcuts.hold", handler: () => areasNow().holdOrList?.(current()) },
      { key: "Ctrl+K", labelKey: "customer.shortcut", handler: () => areasNow().chooseCustomer?.(current()) },
      {
        key: "Ctrl+G",
        labelKey: "sale.shortcuts.weigh",
        handler: () => {
          if (!areasNow().weigh) return;
          const hit = onKeys.current!.highlighted;
          if (hit?.soldByWeight) areasNow().weigh?.(hit, current());
          else current().actions.showFeedback({ tone: "warn", text: () => translate("sale.scale.pickFirst") });
        },
      },
    ] as const;
    shortcuts.setScope("sale");
    const removers = table.map((entry) => shortcuts.register({ ...entry, scope: "sale" }));
    return () => {
      for (const remove of removers) remove();
      shortcuts.setScope("global");
    };
  }, [shortcuts, focusScanBox, store]);

  const chooseHit = useCallback(
    (product: SaleProduct, unit: SaleUnit = product.baseUnit) => {
      void addProduct(product, unit);
      emptySearch();
      focusScanBox();
    },
    [addProduct, emptySearch, focusScanBox],
  );
  const clearCart = useCallback(() => store.getState().clear(), [store]);
  const setQuantity = useCallback((key: string, q: number) => store.getState().setQuantity(key, q), [store]);
  const removeLine = useCallback((key: string) => store.getState().remove(key), [store]);
  const lineDiscount = useCallback(
    (key: string) => withDiscountPermission(() => areas.openLineDiscount?.(key, context)),
    [withDiscountPermission, areas, context],
  );
  const orderDiscount = useCallback(
    () => withDiscountPermission(() => areas.openOrderDiscount?.(context)),
    [withDiscountPermission, areas, context],
  );
  const openDetails = useCallback(() => setDetails(true), []);
  // The areas that do not follow the search, made once per context so that React passes them over.
  const customerRow = useMemo(() => areas.CustomerRow && <areas.CustomerRow {...context} />, [areas, context]);
  const pointsButton = useMemo(() => areas.PointsButton && <areas.PointsButton {...context} />, [areas, context]);
  const actionRow = useMemo(() => areas.ActionRow && <areas.ActionRow {...context} />, [areas, context]);
  const areaDialogs = useMemo(() => areas.Dialogs && <areas.Dialogs {...context} />, [areas, context]);
  const weighHit = useCallback((product: SaleProduct) => {
    latest.current.areas.weigh?.(product, onKeys.current!.context);
  }, []);

  function searchKey(event: KeyboardEvent<HTMLInputElement>) {
    if (event.key === "ArrowDown") {
      event.preventDefault();
      setHighlight((h) => Math.min(h + 1, Math.max(shownResults.length - 1, 0)));
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      setHighlight((h) => Math.max(h - 1, 0));
    } else if (event.key === "Escape") {
      event.preventDefault();
      emptySearch();
    } else if (event.key === "Enter") {
      event.preventDefault();
      const query = text.trim();
      if (query === "") return;
      if (looksLikeScannedCode(query)) void handleScan(query);
      else if (highlighted) chooseHit(highlighted);
    }
  }

  async function productMade(made: ProductMade) {
    const current = request;
    setRequest(null);
    if (made.stockFailed)
      showFeedback({ tone: "warn", text: () => translate("sale.newProduct.stockFailed", { name: made.name }) });
    else if (current?.mode === "create" && current.code === null) {
      showFeedback({ tone: "ok", text: () => translate("sale.newProduct.createdManual", { name: made.name }) });
    }
    if (current?.code) {
      try {
        const again = await resolveScannedCode(dbClient, branchId, current.code);
        if (again.kind === "found") await addProduct(again.product, again.unit);
      } catch (failure) {
        log.warn("scan lookup failed", { failure: errorText(failure) });
      }
    } else {
      changeText(made.name.trim());
    }
    focusScanBox();
  }

  const query = text.trim();
  // "None" only once a search has answered since the box was emptied: a scanner's first characters,
  // which reach the box before the burst is known, leave the hint as it stands.
  const hint =
    query === "" || (results.query === "" && !looksLikeScannedCode(query))
      ? "sale.search.hint"
      : looksLikeScannedCode(query)
        ? "sale.search.enterToScan"
        : "sale.search.none";
  const money = (n: number) => formatNumber(n, language);
  const savings = groupSavings(cart);
  const pointsUsed = priced.pointsDiscount;
  const earned = cart.customer && loyalty.enabled ? pointsEarned(priced.total, loyalty.earnPerAmount) : 0;

  return (
    <main ref={page} className="sale-page">
      <section className="sale-left" aria-label={t("sale.search.title")}>
        <div className="sale-search-label">
          <label htmlFor="sale-search">{t("sale.search.label")}</label>
          {mayCreate && (
            <button
              type="button"
              className="link"
              onClick={() => setRequest({ mode: "create", code: null, offline: false })}
            >
              + {t("sale.newProduct.open")}
            </button>
          )}
        </div>
        <input
          id="sale-search"
          ref={searchBox}
          data-scan-box=""
          className="sale-search"
          type="search"
          autoComplete="off"
          spellCheck={false}
          placeholder={t("sale.search.placeholder")}
          value={text}
          onChange={(e) => changeText(e.target.value)}
          onKeyDown={searchKey}
        />
        {noShift && (
          <div className="sale-banner" role="alert">
            <span>{t("cash.banner.noShift")}</span>
            <button type="button" className="button" onClick={() => void navigate("/cash")}>
              {t("cash.banner.open")}
            </button>
          </div>
        )}
        {areas.ScalePanel && <areas.ScalePanel {...context} highlighted={highlighted} />}
        <p className={`sale-feedback ${feedback ? `tone-${feedback.tone}` : ""}`} role="status" aria-live="polite">
          <span ref={feedbackLine} className="sale-feedback-text">
            {typeof feedback?.text === "function" ? feedback.text() : (feedback?.text ?? "")}
          </span>
        </p>
        {actionRow}
        <SearchResults
          query={shownResults.length > 0 || searched ? results.query : ""}
          hits={shownResults}
          highlight={highlight}
          hint={hint}
          scaleConfigured={areas.scaleConfigured === true}
          onChoose={chooseHit}
          onWeigh={weighHit}
        />
      </section>
      <CartPanel
        priced={priced}
        lastKey={lastKey}
        mayDiscount={mayDiscount}
        orderDiscountSet={cart.orderDiscount !== null}
        customerRow={customerRow}
        pointsButton={pointsButton}
        LineExtras={areas.LineExtras}
        context={context}
        onClear={clearCart}
        onSetQuantity={setQuantity}
        onRemove={removeLine}
        onLineDiscount={lineDiscount}
        onOrderDiscount={orderDiscount}
        onDetails={openDetails}
        onPay={pay}
        focusScanBox={focusScanBox}
      />
      {details && (
        <Dialog
          label={t("sale.cart.detailsTitle")}
          className="sale-dialog"
          onClose={() => {
            setDetails(false);
            focusScanBox();
          }}
        >
          <h2>{t("sale.cart.detailsTitle")}</h2>
          <dl className="sale-details">
            {savings.length > 0 && (
              <>
                <dt>{t("sale.cart.normalTotal")}</dt>
                <dd>{money(priced.subtotal + savings.reduce((s, g) => s + g.amount, 0))}</dd>
                {savings.map((g) => (
                  <div key={g.name}>
                    <dt>{t("customer.groupSaving", { name: g.name })}</dt>
                    <dd>−{money(g.amount)}</dd>
                  </div>
                ))}
              </>
            )}
            <dt>{t("sale.cart.subtotal")}</dt>
            <dd>{money(priced.subtotal)}</dd>
            {priced.discountTotal - pointsUsed > 0 && (
              <>
                <dt>{t("sale.cart.discount")}</dt>
                <dd>−{money(priced.discountTotal - pointsUsed)}</dd>
              </>
            )}
            {pointsUsed > 0 && (
              <>
                <dt>{t("customer.points.cartLine", { points: priced.redeemPoints })}</dt>
                <dd>−{money(pointsUsed)}</dd>
              </>
            )}
            <dt>{t("sale.cart.totalDue")}</dt>
            <dd>
              <strong>{money(priced.total)}</strong>
            </dd>
          </dl>
          {earned > 0 && <p className="muted">{t("customer.points.earn", { points: earned })}</p>}
          <div className="dialog-actions">
            <button
              type="button"
              onClick={() => {
                setDetails(false);
                focusScanBox();
              }}
            >
              {t("sale.cart.close")}
            </button>
          </div>
        </Dialog>
      )}
      {request && (
        <ProductDialog
          request={request}
          branchId={branchId}
          member={session.member}
          mayRecordStock={mayReceive}
          onClose={() => {
            setRequest(null);
            focusScanBox();
          }}
          onMade={(made) => void productMade(made)}
        />
      )}
      {areaDialogs}
      {refused !== null && (
        <ScanRefusedNotice className="sale-scan-refused" text={t("sale.feedback.scanOverDialog", { code: refused })} />
      )}
    </main>
  );
}
