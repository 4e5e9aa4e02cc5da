import { useState } from "react";
import { formatNumber, useLanguage, useT } from "../strings";
import { Dialog } from "../ui";
import { onEnter, parsePointsInput } from "./entryParsing";
import { maxRedeemablePoints, pointsValue, type LoyaltySettings } from "./pricing";

export interface PointsDialogProps {
  balance: number;
  current: number;
  /** The cart total before points. */
  payable: number;
  loyalty: LoyaltySettings;
  onApply(points: number): void;
  onClose(): void;
}

export function PointsDialog({ balance, current, payable, loyalty, onApply, onClose }: PointsDialogProps) {
  const t = useT();
  const language = useLanguage();
  const [value, setValue] = useState(current > 0 ? String(current) : "");
  // What is wrong with the points typed, worded when shown, so a change of language rewords it.
  const [problem, setProblem] = useState<"invalid" | "min" | "max" | null>(null);
  const max = maxRedeemablePoints(balance, loyalty.redeemValue, payable);
  const typed = parsePointsInput(value);
  const points = (n: number) => formatNumber(n, language);

  const problemText = {
    invalid: () => t("customer.points.invalid"),
    min: () => t("customer.points.min", { min: points(loyalty.minRedeem) }),
    max: () => t("customer.points.max", { max: points(max) }),
  };

  function apply() {
    if (value.trim() === "") {
      onApply(0);
      return;
    }
    if (typed === null) setProblem("invalid");
    else if (typed < loyalty.minRedeem) setProblem("min");
    else if (typed > max) setProblem("max");
    else onApply(typed);
  }

  return (
    <Dialog label={t("customer.points.title")} className="sale-dialog points-dialog" onClose={onClose}>
      <h2>{t("customer.points.title")}</h2>
      <p>{t("customer.points.have", { points: points(balance), value: formatNumber(loyalty.redeemValue, language) })}</p>
      <label className="pay-field">
        <span>{t("customer.points.amount")}</span>
        <input
          type="text"
          inputMode="decimal"
          data-autofocus=""
          aria-invalid={problem !== null}
          value={value}
          onChange={(e) => {
            setValue(e.target.value);
            setProblem(null);
          }}
          onKeyDown={onEnter(apply)}
        />
      </label>
      {/* Its line is kept while empty, so Apply stays where it is as points are typed. */}
      <p className="points-worth">
        {typed !== null && typed > 0 && t("customer.points.worth", { amount: formatNumber(pointsValue(typed, loyalty.redeemValue), language) })}
      </p>
      <p className="muted">
        {t("customer.points.max", { max: points(max) })}
        {loyalty.minRedeem > 0 && <> {t("customer.points.min", { min: points(loyalty.minRedeem) })}</>}
      </p>
      <p className="muted">{t("customer.points.emptyClears")}</p>
      {/* The problem under the buttons, which it never moves. */}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          {t("customer.points.cancel")}
        </button>
        <button type="button" className="primary" onClick={apply}>
          {t("customer.points.apply")}
        </button>
        {problem && (
          <p className="error-line dialog-outcome" role="alert">
            {problemText[problem]()}
          </p>
        )}
      </div>
    </Dialog>
  );
}
