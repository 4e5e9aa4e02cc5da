import { type FormEvent, useEffect, useId, useState } from "react";
import { dbClient } from "../data";
import { errorText, isNativeRuntime, log } from "../shell";
import { formatMilli, formatNumber, type StringKey, useLanguage, useT } from "../strings";
import { readSyncState, syncKeys } from "../sync";
import {
  defaultScaleBarcodeSettings,
  loadScaleBarcodeSettings,
  makeWeighedBarcode,
  type ScaleBarcodeSettings,
} from "./barcodes";
import { resolveScannedCode } from "./saleProducts";

export const labelScaleRefreshMs = 3_000;

type ReadLine = { tone: "ok" | "warn" | "error"; text: string };

/** The store's weighed-label format, with a field to read a label or make a test one. */
export function LabelScaleSection() {
  const native = isNativeRuntime();
  return native ? <LabelScaleDetails /> : null;
}

function LabelScaleDetails() {
  const t = useT();
  const language = useLanguage();
  const id = useId();
  const [settings, setSettings] = useState<ScaleBarcodeSettings>(defaultScaleBarcodeSettings);
  const [qualifying, setQualifying] = useState<number | null>(null);
  const [code, setCode] = useState("");
  const [plu, setPlu] = useState("");
  const [value, setValue] = useState("");
  const [line, setLine] = useState<ReadLine | null>(null);

  useEffect(() => {
    let live = true;
    const read = async () => {
      try {
        const [next, rows] = await Promise.all([
          loadScaleBarcodeSettings(dbClient),
          dbClient.query<{ n: number }>(
            "SELECT COUNT(*) AS n FROM store_products WHERE is_active = 1 AND sold_by_weight = 1 AND plu IS NOT NULL AND plu <> ''",
          ),
        ]);
        if (!live) return;
        setSettings(next);
        setQualifying(Number(rows[0]?.n ?? 0));
      } catch (failure) {
        log.warn("could not read the scale barcode settings", { failure: errorText(failure) });
      }
    };
    void read();
    const timer = setInterval(() => void read(), labelScaleRefreshMs);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  async function readCode(text: string) {
    const trimmed = text.trim();
    if (!trimmed) {
      setLine({ tone: "warn", text: t("hardware.scale.empty") });
      return;
    }
    try {
      const branchId = await readSyncState(dbClient, syncKeys.branchId);
      if (!branchId) return;
      const r = await resolveScannedCode(dbClient, branchId, trimmed, { scale: true });
      if (r.kind === "weighed") {
        const total = Math.round((r.unit.price * r.quantityMilli) / 1000);
        setLine({
          tone: "ok",
          text: t("hardware.scale.read.weighed", {
            name: r.product.name,
            qty: `${formatMilli(r.quantityMilli, language)} ${r.unit.name}`,
            total: formatNumber(total, language),
          }),
        });
      } else if (r.kind === "weighed-unknown") {
        const key: StringKey = r.reason === "NO_PRODUCT" ? "hardware.scale.read.unknown" : "hardware.scale.read.noUnit";
        setLine({ tone: "error", text: t(key, { plu: r.plu, name: "name" in r ? r.name : "" }) });
      } else if (r.kind === "damaged") setLine({ tone: "error", text: t("hardware.scale.read.damaged") });
      else if (r.kind === "found")
        setLine({ tone: "warn", text: t("hardware.scale.read.ordinary", { name: r.product.name }) });
      else setLine({ tone: "warn", text: t("hardware.scale.read.none") });
    } catch (failure) {
      log.warn("could not read the scale code", { failure: errorText(failure) });
    }
  }

  function submitRead(event: FormEvent) {
    event.preventDefault();
    void readCode(code);
  }

  function make() {
    const made = makeWeighedBarcode(settings, Number(plu.trim() || "x"), Number(value.trim() || "x"));
    if (!made) {
      setLine({ tone: "warn", text: t("hardware.scale.empty") });
      return;
    }
    setCode(made);
    void readCode(made);
  }

  const kind = settings.valueKind;
  return (
    <section className="device-section label-scale-section" aria-labelledby={`${id}-title`}>
      <h2 id={`${id}-title`}>{t("hardware.scale.title")}</h2>
      <p className="device-help">{t("hardware.scale.intro")}</p>
      {settings.enabled ? (
        <p className="device-message device-message-ok">
          {t("hardware.scale.formatOn", {
            prefix: `${settings.prefixMin}–${settings.prefixMax}`,
            plu: settings.pluLength,
            kind: t(`hardware.scale.kind.${kind}`),
            digits: settings.valueDigits,
          })}
        </p>
      ) : (
        <p className="device-message device-message-warn">{t("hardware.scale.formatOff")}</p>
      )}
      {settings.enabled && qualifying === 0 && (
        <p className="device-message device-message-warn">{t("hardware.scale.noProducts")}</p>
      )}
      {settings.enabled && (
        <div className="label-scale-try">
          <h3>{t("hardware.scale.tryTitle")}</h3>
          <form onSubmit={submitRead}>
            <label>
              {t("hardware.scale.code")}
              <input value={code} inputMode="numeric" data-scan-code="" onChange={(e) => setCode(e.target.value)} />
            </label>
            <button type="submit">{t("hardware.scale.read.button")}</button>
            {/* Beside the button that reads, and the room kept: in view wherever the button is, and
                moving nothing when it comes. */}
            <p
              className={
                line ? `label-scale-outcome device-message device-message-${line.tone}` : "label-scale-outcome"
              }
              role="status"
            >
              {line?.text ?? ""}
            </p>
          </form>
          <div className="label-scale-make">
            <label>
              {t("hardware.scale.plu")}
              <input value={plu} inputMode="numeric" onChange={(e) => setPlu(e.target.value)} />
            </label>
            <label>
              {t(kind === "WEIGHT" ? "hardware.scale.weightValue" : "hardware.scale.priceValue")}
              <input value={value} inputMode="numeric" onChange={(e) => setValue(e.target.value)} />
            </label>
            <button type="button" onClick={make}>
              {t("hardware.scale.make")}
            </button>
          </div>
          <p className="device-help">
            {t(kind === "WEIGHT" ? "hardware.scale.weightValueHint" : "hardware.scale.priceValueHint")}
          </p>
        </div>
      )}
    </section>
  );
}
