import { useCallback, useEffect, useState } from "react";
import { MoneyInput } from "../cash";
import { dbClient } from "../data";
import { isNativeRuntime, log } from "../shell";
import { amountSeparator, formatAmount, useLanguage, useT } from "../strings";
import { notifyOutboxWritten } from "../sync";
import { ErrorLine, useAction } from "../ui";
import { useReceiptDraft } from "./drafts";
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
import { LineHead, LineProblems, UnitSelect, useDraftSearch } from "./DraftParts";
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
  const money = (value: number) => `${formatAmount(value, amountSeparator(language))} đ`;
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
      .catch((error: unknown) => log.warn("could not read the receipts", { error: String(error) }));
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
    { onFailure: (failure) => log.warn("could not save the receipt", { failure: String(failure) }) },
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
    <div className="stock-columns">
      <div>
        <h1>{t("inventory.receive.title")}</h1>
        <SearchColumn group="receive" search={search} />
      </div>
      <div className="stock-draft">
        <h2>{t("inventory.receive.draft")}</h2>
        {saved && (
          <p className="stock-saved" role="status">
            {t("inventory.receive.saved", { receiptNo: saved.receiptNo, total: money(saved.total) })}
          </p>
        )}
        {draft.lines.length === 0 && <p className="stock-hint">{t("inventory.receive.empty")}</p>}
        <ul className="stock-lines">
          {draft.lines.map((line) => {
            const valid = lines.find((l) => l.key === line.key);
            const lineProblems = [...new Set(problems.filter((p) => p.lineKey === line.key).map((p) => p.code))];
            const classes = [
              "stock-line",
              lineProblems.length > 0 && "has-problem",
              draft.lastKey === line.key && "last",
            ];
            return (
              <li key={line.key} className={classes.filter(Boolean).join(" ")}>
                <LineHead
                  name={line.name}
                  removeLabel={t("inventory.receive.remove")}
                  onRemove={() => draft.remove(line.key)}
                />
                <div className="stock-line-fields">
                  <UnitSelect
                    line={line}
                    label={t("inventory.receive.unit")}
                    onChange={(unitId) => draft.update(line.key, { unitId })}
                  />
                  <label className="stock-field">
                    <span>{t("inventory.receive.quantity")}</span>
                    <input
                      inputMode="decimal"
                      className="stock-qty"
                      value={line.quantity}
                      onChange={(e) => draft.update(line.key, { quantity: e.target.value })}
                    />
                  </label>
                  <label className="stock-field">
                    <span>{t("inventory.receive.cost")}</span>
                    <MoneyInput
                      className="stock-cost"
                      value={line.cost}
                      onChange={(e) => draft.update(line.key, { cost: e.target.value })}
                    />
                  </label>
                  <label className="stock-field">
                    <span>{t("inventory.receive.discount")}</span>
                    <MoneyInput
                      className="stock-discount"
                      value={line.discount}
                      onChange={(e) => draft.update(line.key, { discount: e.target.value })}
                    />
                  </label>
                  <label className="stock-field">
                    <span>{t("inventory.receive.lot")}</span>
                    <input
                      className="stock-lot"
                      value={line.lotNumber}
                      onChange={(e) => draft.update(line.key, { lotNumber: e.target.value })}
                    />
                  </label>
                  <label className="stock-field">
                    <span>{t("inventory.receive.expiry")}</span>
                    <input
                      type="date"
                      className="stock-expiry"
                      value={line.expiryDate}
                      onChange={(e) => draft.update(line.key, { expiryDate: e.target.value })}
                    />
                  </label>
                  <span className="stock-line-total">{valid ? money(valid.lineTotal) : "—"}</span>
                </div>
                <LineProblems group="receive" codes={lineProblems} />
              </li>
            );
          })}
        </ul>
        <div className="stock-line-fields">
          <label className="stock-field">
            <span>{t("inventory.receive.supplier")}</span>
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
          </label>
          <label className="stock-field">
            <span>{t("inventory.receive.supplierName")}</span>
            <input
              className="stock-supplier-name"
              disabled={draft.supplierId !== ""}
              value={draft.supplierName}
              onChange={(e) => draft.setSupplier("", e.target.value)}
            />
          </label>
        </div>
        <label className="stock-field">
          <span>{t("inventory.receive.note")}</span>
          <input maxLength={300} value={draft.note} onChange={(e) => draft.setNote(e.target.value)} />
        </label>
        {save.error && <ErrorLine group="inventory.receive" code={save.error} />}
        <p className="stock-total">
          {t("inventory.receive.total")} <strong>{money(total)}</strong>
        </p>
        <div className="stock-actions">
          <button
            type="button"
            className="stock-secondary"
            disabled={draft.lines.length === 0 || save.busy}
            onClick={() => draft.clear()}
          >
            {t("inventory.receive.discard")}
          </button>
          <button type="button" className="stock-primary" disabled={problems.length > 0 || save.busy} onClick={onSave}>
            {t("inventory.receive.save")}
          </button>
        </div>
      </div>
      <section className="stock-recent">
        <h2>{t("inventory.receive.recent")}</h2>
        {recent.length === 0 && <p className="stock-hint">{t("inventory.receive.noneRecent")}</p>}
        <ul>
          {recent.map((doc) => (
            <li key={doc.id} className={doc.status === "VOIDED" ? "stock-doc voided" : "stock-doc"}>
              <div className="stock-doc-head">
                <strong>{doc.receiptNo}</strong>
                {doc.status === "VOIDED" && <span className="stock-voided">{t("inventory.receive.voided")}</span>}
                <span className="stock-doc-total">{money(doc.total)}</span>
                {doc.status === "COMPLETED" && (
                  <button type="button" className="stock-secondary" onClick={() => setVoiding(doc)}>
                    {t("inventory.receive.void.button")}
                  </button>
                )}
              </div>
              <p className="stock-small">
                {[time(doc.createdAt), doc.memberName, doc.supplierName].filter(Boolean).join(" · ")}
              </p>
              <p>{doc.lines.map((l) => `${l.productName} × ${quantity(l.quantityMilli, l.unitName)}`).join(", ")}</p>
              {doc.voidReason && (
                <p className="stock-small">{t("inventory.receive.voidReason", { reason: doc.voidReason })}</p>
              )}
            </li>
          ))}
        </ul>
      </section>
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
    </div>
  );
}
