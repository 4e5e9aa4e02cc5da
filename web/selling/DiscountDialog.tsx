import { useState } from "react";
import { MoneyInput } from "../cash";
import { useT } from "../strings";
import { Dialog } from "../ui";
import type { Discount } from "./cart";
import { discountFieldText, onEnter, parseDiscountInput } from "./entryParsing";
import type { DiscountTarget } from "./saleFlow";

export interface DiscountDialogProps {
  target: DiscountTarget;
  current: Discount | null;
  /** The new discount, or null to remove it. */
  onApply(discount: Discount | null): void;
  onClose(): void;
}

export function DiscountDialog({ target, current, onApply, onClose }: DiscountDialogProps) {
  const t = useT();
  const [kind, setKind] = useState<Discount["kind"]>(current?.kind ?? "amount");
  const [value, setValue] = useState(discountFieldText(current));
  const [invalid, setInvalid] = useState(false);
  const title = t(target.kind === "order" ? "sale.discount.titleOrder" : "sale.discount.titleLine");

  function apply() {
    if (value.trim() === "") {
      onApply(null);
      return;
    }
    const discount = parseDiscountInput(kind, value);
    if (!discount) {
      setInvalid(true);
      return;
    }
    onApply(discount);
  }

  function choose(next: Discount["kind"]) {
    if (next === kind) return;
    setKind(next);
    setValue("");
    setInvalid(false);
  }

  const common = {
    className: `discount-value${invalid ? " invalid" : ""}`,
    "aria-label": t("sale.discount.value"),
    "aria-invalid": invalid,
    "data-autofocus": "",
    onKeyDown: onEnter(apply),
  };

  return (
    <Dialog label={title} className="sale-dialog discount-dialog" onClose={onClose}>
      <h2>{title}</h2>
      <div className="pay-methods" role="group" aria-label={t("sale.discount.kind")}>
        <button type="button" aria-pressed={kind === "amount"} className={kind === "amount" ? "chosen" : undefined} onClick={() => choose("amount")}>
          {t("sale.discount.dong")}
        </button>
        <button type="button" aria-pressed={kind === "percent"} className={kind === "percent" ? "chosen" : undefined} onClick={() => choose("percent")}>
          %
        </button>
      </div>
      {kind === "amount" ? (
        <MoneyInput {...common} key="amount" value={value} onChange={(e) => (setValue(e.target.value), setInvalid(false))} />
      ) : (
        <input
          {...common}
          key="percent"
          type="text"
          inputMode="decimal"
          placeholder="10"
          value={value}
          onChange={(e) => (setValue(e.target.value), setInvalid(false))}
        />
      )}
      {invalid ? (
        <p className="error-line" role="alert">
          {t("sale.discount.invalid")}
        </p>
      ) : (
        <p className="muted">{t("sale.discount.emptyClears")}</p>
      )}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          {t("sale.discount.cancel")}
        </button>
        <button type="button" className="primary" onClick={apply}>
          {t("sale.discount.apply")}
        </button>
      </div>
    </Dialog>
  );
}
