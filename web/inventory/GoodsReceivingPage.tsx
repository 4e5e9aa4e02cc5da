import { useCallback, useEffect, useState } from "react";
import { MoneyInput } from "../cash";
import { dbClient } from "../data";
import { errorText, isNativeRuntime, log } from "../shell";
import { amountsIn, useLanguage, useT } from "../strings";
import { notifyOutboxWritten } from "../sync";
import { ErrorLine, useAction } from "../ui";
import { useReceiptDraft } from "./drafts";
import { dayPlaceholder, dayText, typedDay } from "./entry";
import { StockPage, useMember, useQuantity, useShortTime } from "./pageSupport";
import {
  createGoodsReceipt,
  listGoodsReceipts,
  listSuppliers,
  validateReceipt,
  voidGoodsReceipt,
  type ReceiptSummary,
} from "./receipts";
import { SearchColumn } from "./SearchColumn";
import { DraftActions, DraftLines, RecentDocuments, StockField, useDraftSearch } from "./DraftParts";
import { VoidDialog } from "./VoidDialog";

export function GoodsReceivingPage() {
  return (
    <StockPage
      permission="inventory.receive"
      titleKey="inventory.receive.title"
      noPermissionKey="inventory.receive.noPermission"
      className="stock-receive-page"
    >
      <Receiving />
    </StockPage>
  );
}

function Receiving() {
  const t = useT();
  const language = useLanguage();
  const { moneyWithUnit: money } = amountsIn(language);
  const quantity = useQuantity();
  const time = useShortTime();
  const member = useMember();
  const draft = useReceiptDraft();
  const [saved, setSaved] = useState<{ receiptNo: string; total: number } | null>(null);
  const [recent, setRecent] = useState<ReceiptSummary[]>([]);
  const [suppliers, setSuppliers] = useState<{ id: string; name: string }[]>([]);
  const [voiding, setVoiding] = useState<ReceiptSummary | null>(null);

  const search = useDraftSearch("receive", useReceiptDraft.getState().add, () => setSaved(null));

  const readRecent = useCallback(() => {
    listGoodsReceipts(dbClient)
      .then(setRecent)
      .catch((error: unknown) => log.warn("could not read the receipts", { error: errorText(error) }));
  }, []);
  useEffect(() => {
    if (!isNativeRuntime()) return;
    readRecent();
    listSuppliers(dbClient)
      .then(setSuppliers)
      .catch(() => setSuppliers([]));
  }, [readRecent]);

  const { lines, total, problems } = validateReceipt(draft.lines);

  const save = useAction(
    () =>
      createGoodsReceipt(dbClient, {
        draft: draft.lines,
        supplier: draft.supplierId
          ? { id: draft.supplierId, name: suppliers.find((s) => s.id === draft.supplierId)?.name ?? null }
          : { name: draft.supplierName },
        note: draft.note,
        actor: member,
      }),
    { onFailure: (failure) => log.warn("could not save the receipt", { failure: errorText(failure) }) },
  );

  async function onSave() {
    const done = await save.run();
    if (!done) return;
    notifyOutboxWritten();
    draft.clear();
    setSaved({ receiptNo: done.value.receiptNo, total: done.value.total });
    readRecent();
  }

  return (
    <>
      <div className="stock-columns">
        <div className="stock-search-column">
          <h1>{t("inventory.receive.title")}</h1>
          <SearchColumn group="receive" search={search} />
        </div>
        <div className="stock-draft">
          <h2>{t("inventory.receive.draft")}</h2>
          {draft.lines.length === 0 && <p className="stock-hint">{t("inventory.receive.empty")}</p>}
          <DraftLines
            group="receive"
            draft={draft}
            problems={problems}
            fields={(line, shared) => {
              const valid = lines.find((l) => l.key === line.key);
              return (
                <>
                  {shared.unit}
                  {shared.quantity}
                  {shared.cost}
                  <StockField label={t("inventory.receive.discount")}>
                    <MoneyInput
                      className="stock-discount"
                      value={line.discount}
                      onChange={(e) => draft.update(line.key, { discount: e.target.value })}
                    />
                  </StockField>
                  <StockField label={t("inventory.receive.lot")}>
                    <input
                      className="stock-lot"
                      value={line.lotNumber}
                      onChange={(e) => draft.update(line.key, { lotNumber: e.target.value })}
                    />
                  </StockField>
                  <StockField label={t("inventory.receive.expiry")}>
                    {/* Typed rather than the system's date control, which follows the computer's locale. */}
                    <input
                      className="stock-expiry"
                      inputMode="numeric"
                      autoComplete="off"
                      placeholder={dayPlaceholder(language)}
                      value={dayText(line.expiryDate, language)}
                      onChange={(e) => draft.update(line.key, { expiryDate: typedDay(e.target.value, language) })}
                    />
                  </StockField>
                  <span className="stock-line-total">{valid ? money(valid.lineTotal) : "—"}</span>
                </>
              );
            }}
          />
          <div className="stock-line-fields">
            <StockField label={t("inventory.receive.supplier")}>
              <select
                className="stock-supplier"
                value={draft.supplierId}
                onChange={(e) => draft.setSupplier(e.target.value, "")}
              >
                <option value="">{t("inventory.receive.noSupplier")}</option>
                {suppliers.map((s) => (
                  <option key={s.id} value={s.id}>
                    {s.name}
                  </option>
                ))}
              </select>
            </StockField>
            <StockField label={t("inventory.receive.supplierName")}>
              <input
                className="stock-supplier-name"
                disabled={draft.supplierId !== ""}
                value={draft.supplierName}
                onChange={(e) => draft.setSupplier("", e.target.value)}
              />
            </StockField>
          </div>
          <StockField label={t("inventory.receive.note")}>
            <input maxLength={300} value={draft.note} onChange={(e) => draft.setNote(e.target.value)} />
          </StockField>
        </div>
      </div>
      <DraftActions
        group="receive"
        canDiscard={draft.lines.length > 0 && !save.busy}
        canSave={problems.length === 0 && !save.busy}
        onDiscard={() => draft.clear()}
        onSave={onSave}
        outcome={
          save.error ? (
            <ErrorLine group="inventory.receive" code={save.error} />
          ) : (
            saved && (
              <p className="stock-saved" role="status">
                {t("inventory.receive.saved", { receiptNo: saved.receiptNo, total: money(saved.total) })}
              </p>
            )
          )
        }
        summary={
          <p className="stock-total">
            {t("inventory.receive.total")} <strong>{money(total)}</strong>
          </p>
        }
      />
      <RecentDocuments
        group="receive"
        documents={recent}
        head={(doc) => <strong>{doc.receiptNo}</strong>}
        total={(doc) => <span className="stock-doc-total">{money(doc.total)}</span>}
        details={(doc) => (
          <>
            <p className="stock-small">
              {[time(doc.createdAt), doc.memberName, doc.supplierName].filter(Boolean).join(" · ")}
            </p>
            <p>{doc.lines.map((l) => `${l.productName} × ${quantity(l.quantityMilli, l.unitName)}`).join(", ")}</p>
          </>
        )}
        onVoid={(doc) => setVoiding(doc)}
      />
      {voiding && (
        <VoidDialog
          group="inventory.receive"
          title={t("inventory.receive.void.title", { receiptNo: voiding.receiptNo })}
          failureLog="could not void the receipt"
          onClose={() => setVoiding(null)}
          onVoid={async (reason) => {
            await voidGoodsReceipt(dbClient, { receiptId: voiding.id, reason, actor: member });
            notifyOutboxWritten();
            readRecent();
          }}
        />
      )}
    </>
  );
}
