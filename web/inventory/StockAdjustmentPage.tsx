import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { dbClient } from "../data";
import { errorText, log } from "../shell";
import { useT, type StringKey } from "../strings";
import { notifyOutboxWritten } from "../sync";
import { ErrorLine, useAction } from "../ui";
import {
  addsStock,
  adjustmentKinds,
  createAdjustment,
  listAdjustments,
  validateAdjustment,
  voidAdjustment,
  type AdjustmentKind,
  type AdjustmentSummary,
} from "./adjustments";
import { useAdjustmentDraft } from "./drafts";
import { StockPage, useMember, useQuantity, useShortTime, useTillBranch } from "./pageSupport";
import { SearchColumn } from "./SearchColumn";
import { stockItem } from "./stock";
import { DraftActions, DraftLines, RecentDocuments, StockField, useDraftSearch } from "./DraftParts";
import { VoidDialog } from "./VoidDialog";

const quickReasons: Readonly<Record<AdjustmentKind, readonly string[]>> = {
  STOCK_ADJUSTMENT: ["countDiff", "lost", "foundMore"],
  DAMAGE: ["broken", "spoiled", "torn"],
  EXPIRED: ["expired"],
};

export function StockAdjustmentPage() {
  return (
    <StockPage
      permission="inventory.adjust"
      titleKey="inventory.adjust.title"
      noPermissionKey="inventory.adjust.noPermission"
      className="stock-adjust-page"
    >
      <Adjustment />
    </StockPage>
  );
}

function Adjustment() {
  const t = useT();
  const quantity = useQuantity();
  const time = useShortTime();
  const member = useMember();
  const branch = useTillBranch();
  const draft = useAdjustmentDraft();
  const [saved, setSaved] = useState<string | null>(null);
  const [recent, setRecent] = useState<AdjustmentSummary[]>([]);
  const [stockNow, setStockNow] = useState<Record<string, number>>({});
  const [voiding, setVoiding] = useState<AdjustmentSummary | null>(null);
  const reasons = useRef<HTMLDivElement>(null);

  const search = useDraftSearch("adjust", useAdjustmentDraft.getState().add, () => setSaved(null));

  const readRecent = useCallback(() => {
    listAdjustments(dbClient)
      .then(setRecent)
      .catch((error: unknown) => log.warn("could not read the adjustments", { error: errorText(error) }));
  }, []);
  useEffect(readRecent, [readRecent]);

  const products = useMemo(
    () => [...new Set(draft.lines.map((l) => l.storeProductId))].sort().join(","),
    [draft.lines],
  );
  useEffect(() => {
    if (!branch || products === "") return;
    let live = true;
    Promise.all(
      products.split(",").map(async (id) => [id, (await stockItem(dbClient, branch, id))?.stockMilli ?? 0] as const),
    )
      .then((pairs) => live && setStockNow(Object.fromEntries(pairs)))
      .catch((error: unknown) => log.warn("could not read the stock", { error: errorText(error) }));
    return () => {
      live = false;
    };
  }, [branch, products]);

  const { lines, problems } = validateAdjustment(draft.kind, draft.lines, draft.reason);
  const deltaOf = (productId: string) =>
    lines.filter((l) => l.storeProductId === productId).reduce((sum, l) => sum + l.baseDeltaMilli, 0);

  const save = useAction(
    () =>
      createAdjustment(dbClient, {
        kind: draft.kind,
        draft: draft.lines,
        reason: draft.reason,
        note: draft.note,
        actor: member,
      }),
    { onFailure: (failure) => log.warn("could not save the adjustment", { failure: errorText(failure) }) },
  );

  async function onSave() {
    const done = await save.run();
    if (!done) return;
    notifyOutboxWritten();
    draft.clear();
    setSaved(done.value.adjustmentNo);
    readRecent();
  }

  return (
    <>
      <div className="stock-columns">
        {/* The search, its notice and its hits right under the title, so they are in view on the smallest
            window; the document's kind heads the document. */}
        <div className="stock-search-column">
          <h1>{t("inventory.adjust.title")}</h1>
          <SearchColumn group="adjust" search={search} hideHeading />
        </div>
        <div className="stock-draft">
          <h2>{t("inventory.adjust.draft")}</h2>
          <div className="stock-kinds" role="group" aria-label={t("inventory.adjust.kind")}>
            {adjustmentKinds.map((kind) => (
              <button
                key={kind}
                type="button"
                aria-pressed={kind === draft.kind}
                className={kind === draft.kind ? "stock-filter chosen" : "stock-filter"}
                onClick={() => draft.setKind(kind)}
              >
                {t(`inventory.adjust.kinds.${kind}`)}
              </button>
            ))}
          </div>
          <p className="stock-small">{t(`inventory.adjust.kindHelp.${draft.kind}`)}</p>
          {draft.lines.length === 0 && <p className="stock-hint">{t("inventory.adjust.empty")}</p>}
          <DraftLines
            group="adjust"
            draft={draft}
            problems={problems}
            follow={reasons}
            fields={(line, shared) => (
              <>
                {draft.kind === "STOCK_ADJUSTMENT" ? (
                  <div className="stock-direction" role="group" aria-label={t("inventory.adjust.direction")}>
                    {(["DOWN", "UP"] as const).map((d) => (
                      <button
                        key={d}
                        type="button"
                        aria-pressed={line.direction === d}
                        className={line.direction === d ? `chosen dir-${d}` : ""}
                        onClick={() => draft.update(line.key, { direction: d })}
                      >
                        {t(`inventory.adjust.directions.${d}`)}
                      </button>
                    ))}
                  </div>
                ) : (
                  <span className="stock-direction-fixed">{t("inventory.adjust.directions.DOWN")}</span>
                )}
                {shared.quantity}
                {shared.unit}
                {addsStock(draft.kind, line.direction) && shared.cost}
              </>
            )}
            below={(line) => {
              const valid = lines.some((l) => l.key === line.key);
              const base = line.units.find((u) => u.is_base) ?? line.units[0];
              const now = stockNow[line.storeProductId] ?? 0;
              const after = now + deltaOf(line.storeProductId);
              return (
                <>
                  {addsStock(draft.kind, line.direction) && (
                    <p className="stock-small">{t("inventory.adjust.costHelp")}</p>
                  )}
                  <p className="stock-after">
                    {t("inventory.adjust.stockNow", { now: quantity(now, base?.name) })}
                    {valid && <> → {t("inventory.adjust.stockAfter", { after: quantity(after, base?.name) })}</>}
                    {valid && after < 0 && (
                      <span className="stock-warning"> — {t("inventory.adjust.negativeWarning")}</span>
                    )}
                  </p>
                </>
              );
            }}
          />
          {/* The label beside its field, so the field and the ready reasons fit above the foot under the
              line just scanned on the smallest window. */}
          <StockField label={t("inventory.adjust.reason")} beside>
            <input maxLength={200} value={draft.reason} onChange={(e) => draft.setReason(e.target.value)} />
          </StockField>
          {/* The ready reasons are what a line scanned brings into view, with the reason's field above them. */}
          <div ref={reasons} className="stock-quick">
            {quickReasons[draft.kind].map((key) => (
              <button
                key={key}
                type="button"
                onClick={() => draft.setReason(t(`inventory.adjust.reasons.${key}` as StringKey))}
              >
                {t(`inventory.adjust.reasons.${key}` as StringKey)}
              </button>
            ))}
          </div>
          <StockField label={t("inventory.adjust.note")}>
            <input maxLength={300} value={draft.note} onChange={(e) => draft.setNote(e.target.value)} />
          </StockField>
        </div>
      </div>
      <DraftActions
        group="adjust"
        canDiscard={(draft.lines.length > 0 || draft.reason !== "") && !save.busy}
        canSave={problems.length === 0 && !save.busy}
        onDiscard={() => draft.clear()}
        onSave={onSave}
        outcome={
          save.error ? (
            <ErrorLine group="inventory.adjust" code={save.error} />
          ) : (
            saved && (
              <p className="stock-saved" role="status">
                {t("inventory.adjust.saved", { number: saved })}
              </p>
            )
          )
        }
      />
      <RecentDocuments
        group="adjust"
        documents={recent}
        head={(doc) => (
          <>
            <strong>{doc.adjustmentNo}</strong> <span>{t(`inventory.adjust.kinds.${doc.kind}`)}</span>
          </>
        )}
        details={(doc) => (
          <>
            <p className="stock-small">{[time(doc.createdAt), doc.memberName, doc.reason].join(" · ")}</p>
            <p>
              {doc.lines
                .map(
                  (l) => `${l.productName} ${l.quantityMilli > 0 ? "+" : ""}${quantity(l.quantityMilli, l.unitName)}`,
                )
                .join(", ")}
            </p>
          </>
        )}
        onVoid={(doc) => setVoiding(doc)}
      />
      {voiding && (
        <VoidDialog
          group="inventory.adjust"
          title={t("inventory.adjust.void.title", { number: voiding.adjustmentNo })}
          failureLog="could not void the adjustment"
          onClose={() => setVoiding(null)}
          onVoid={async (reason) => {
            await voidAdjustment(dbClient, { adjustmentId: voiding.id, reason, actor: member });
            notifyOutboxWritten();
            readRecent();
          }}
        />
      )}
    </>
  );
}
