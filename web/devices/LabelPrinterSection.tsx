import { useId, useState } from "react";
import { useT } from "../strings";
import { labelSizes, labelTemplates } from "./labelConfig";
import type { LabelLanguage, LabelTemplate } from "./labelConfig";
import { LabelPreview } from "./LabelPreview";
import { labelFieldValue, useLabelPrinterSettings } from "./labelSection";
import type { LabelConnection } from "./labelSection";
import type { SerialPortEntry } from "./printClient";
import { MessageLine } from "./SectionMessage";
import { isNativeRuntime } from "../shell";
import "./labels.css";

const kinds: LabelConnection["kind"][] = ["spooler", "tcp", "serial"];
const languages: LabelLanguage[] = ["TSPL", "ZPL"];
const sizeKey = (w: number, h: number) => `${w}x${h}`;

/** A number field that keeps what is typed while it has focus and shows the value it stands for after. */
function MillimetreField({
  label,
  value,
  field,
  onValue,
}: {
  label: string;
  value: number;
  field: "widthMm" | "heightMm" | "gapMm";
  onValue: (value: number) => void;
}) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <label>
      {label}
      <input
        type="text"
        inputMode="decimal"
        value={typed ?? String(value)}
        onChange={(e) => {
          setTyped(e.target.value);
          onValue(labelFieldValue(e.target.value, field));
        }}
        onBlur={() => setTyped(null)}
      />
    </label>
  );
}

/** Where the label printer is, what it speaks and which labels it takes; native runtime only. */
export function LabelPrinterSection({ ports }: { ports: readonly SerialPortEntry[] }) {
  return isNativeRuntime() ? <LabelPrinterDetails ports={ports} /> : null;
}

function LabelPrinterDetails({ ports }: { ports: readonly SerialPortEntry[] }) {
  const t = useT();
  const id = useId();
  const s = useLabelPrinterSettings();
  const { connection, settings, setConnection, setSetting } = s;
  const { widthMm, heightMm } = settings.size;
  const preset = labelSizes.some((p) => p.widthMm === widthMm && p.heightMm === heightMm);
  const printers =
    !connection.spooler || s.printers.includes(connection.spooler) ? s.printers : [...s.printers, connection.spooler];

  return (
    <section className="device-section label-printer-section" aria-labelledby={`${id}-title`}>
      <h2 id={`${id}-title`}>{t("hardware.labels.title")}</h2>
      <p className="device-help">{t("hardware.labels.intro")}</p>

      <div className="label-printer-body">
        <div className="label-printer-form">
          <fieldset>
            <legend>{t("hardware.labels.connection")}</legend>
            <div className="toggle-group">
              {kinds.map((kind) => (
                <button
                  key={kind}
                  type="button"
                  aria-pressed={connection.kind === kind}
                  onClick={() => setConnection("kind", kind)}
                >
                  {t(`hardware.labels.kinds.${kind}`)}
                </button>
              ))}
            </div>
            {connection.kind === "spooler" && (
              <label>
                {t("hardware.labels.windowsPrinter")}
                <select value={connection.spooler} onChange={(e) => setConnection("spooler", e.target.value)}>
                  <option value="">{t("hardware.labels.choose")}</option>
                  {printers.map((name) => (
                    <option key={name} value={name}>
                      {name}
                    </option>
                  ))}
                </select>
              </label>
            )}
            {connection.kind === "tcp" && (
              <div className="device-row">
                <label>
                  {t("hardware.labels.host")}
                  <input
                    type="text"
                    value={connection.host}
                    placeholder="192.168.1.50"
                    onChange={(e) => setConnection("host", e.target.value)}
                  />
                </label>
                <label>
                  {t("hardware.labels.port")}
                  <input
                    type="text"
                    inputMode="numeric"
                    value={connection.port}
                    onChange={(e) => setConnection("port", e.target.value)}
                  />
                </label>
              </div>
            )}
            {connection.kind === "serial" && (
              <label>
                {t("hardware.labels.comPort")}
                <select value={connection.serialPort} onChange={(e) => setConnection("serialPort", e.target.value)}>
                  <option value="">{t("hardware.labels.choose")}</option>
                  {connection.serialPort && !ports.some((p) => p.port === connection.serialPort) && (
                    <option value={connection.serialPort}>{connection.serialPort}</option>
                  )}
                  {ports.map((p) => (
                    <option key={p.port} value={p.port}>
                      {p.port}
                    </option>
                  ))}
                </select>
              </label>
            )}
          </fieldset>

          <div className="device-row">
            <label>
              {t("hardware.labels.language")}
              <select
                value={settings.language}
                onChange={(e) => setSetting("language", e.target.value as LabelLanguage)}
              >
                {languages.map((language) => (
                  <option key={language} value={language}>
                    {t(`hardware.labels.languages.${language}`)}
                  </option>
                ))}
              </select>
            </label>
            <label>
              {t("hardware.labels.dpi")}
              <select value={settings.dpi} onChange={(e) => setSetting("dpi", e.target.value === "300" ? 300 : 203)}>
                <option value={203}>{t("hardware.labels.dpi203")}</option>
                <option value={300}>{t("hardware.labels.dpi300")}</option>
              </select>
            </label>
          </div>

          <div className="device-row">
            <label>
              {t("hardware.labels.size")}
              <select
                value={preset ? sizeKey(widthMm, heightMm) : "custom"}
                onChange={(e) => {
                  const chosen = labelSizes.find((p) => sizeKey(p.widthMm, p.heightMm) === e.target.value);
                  if (chosen) setSetting("size", { ...chosen });
                }}
              >
                {labelSizes.map((p) => (
                  <option key={sizeKey(p.widthMm, p.heightMm)} value={sizeKey(p.widthMm, p.heightMm)}>
                    {`${p.widthMm} × ${p.heightMm} mm`}
                  </option>
                ))}
                {!preset && (
                  <option value="custom">{t("hardware.labels.customSize", { w: widthMm, h: heightMm })}</option>
                )}
              </select>
            </label>
            <label>
              {t("hardware.labels.template")}
              <select
                value={settings.template}
                onChange={(e) => setSetting("template", e.target.value as LabelTemplate)}
              >
                {labelTemplates.map((template) => (
                  <option key={template} value={template}>
                    {t(`hardware.labels.templates.${template}`)}
                  </option>
                ))}
              </select>
            </label>
          </div>

          <div className="device-row">
            <MillimetreField
              label={t("hardware.labels.width")}
              field="widthMm"
              value={widthMm}
              onValue={(value) => setSetting("size", { widthMm: value, heightMm })}
            />
            <MillimetreField
              label={t("hardware.labels.height")}
              field="heightMm"
              value={heightMm}
              onValue={(value) => setSetting("size", { widthMm, heightMm: value })}
            />
            <MillimetreField
              label={t("hardware.labels.gap")}
              field="gapMm"
              value={settings.gapMm}
              onValue={(value) => setSetting("gapMm", value)}
            />
          </div>

          <label>
            {t("hardware.labels.darkness", { value: settings.darkness })}
            <input
              type="range"
              min={0}
              max={15}
              step={1}
              value={settings.darkness}
              onChange={(e) => setSetting("darkness", Number(e.target.value))}
            />
          </label>

          <p className="device-help">{t("hardware.labels.gapHint")}</p>
          <label className="device-check">
            <input type="checkbox" checked={settings.rotate} onChange={(e) => setSetting("rotate", e.target.checked)} />
            {t("hardware.labels.rotate")}
          </label>
          <label className="device-check">
            <input type="checkbox" checked={settings.invert} onChange={(e) => setSetting("invert", e.target.checked)} />
            {t("hardware.labels.invert")}
          </label>
          <p className="device-help">{t("hardware.labels.fixHint")}</p>
        </div>

        {s.preview && (
          <figure className="label-printer-preview">
            <figcaption>{t("hardware.labels.preview")}</figcaption>
            <LabelPreview bitmap={s.preview.bitmap} label={t("hardware.labels.preview")} />
            {s.preview.warnings.map((warning) => (
              <p key={warning} className="label-printer-warning" role="note">
                {t(`labels.warnings.${warning}`)}
              </p>
            ))}
          </figure>
        )}
      </div>

      <div className="device-actions">
        <button type="button" disabled={!s.canTest} onClick={() => void s.test()}>
          {t("hardware.labels.test")}
        </button>
        <button type="button" disabled={!s.canSave} onClick={() => void s.save()}>
          {t("hardware.labels.save")}
        </button>
      </div>
      <MessageLine message={s.message} />
    </section>
  );
}
