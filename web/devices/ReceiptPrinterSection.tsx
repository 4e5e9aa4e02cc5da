import { useId } from "react";
import { type StringKey, useT } from "../strings";
import { isPrinterUsable, printerStatusKey } from "./printClient";
import { MessageLine } from "./SectionMessage";
import type { ReceiptPrinterSettings } from "./useReceiptPrinterSettings";

const kinds = ["spooler", "tcp", "serial"] as const;

/** How the receipt printer is reached, checked, tried and saved. */
export function ReceiptPrinterSection({ settings }: { settings: ReceiptPrinterSettings }) {
  const t = useT();
  const portList = useId();
  const { form, setField, status } = settings;
  const names =
    settings.printers.includes(form.spooler) || !form.spooler
      ? settings.printers
      : [...settings.printers, form.spooler];

  return (
    <section className="device-section" aria-labelledby={`${portList}-title`}>
      <h2 id={`${portList}-title`}>{t("hardware.settings.printer.title")}</h2>
      <p>{t(settings.saved ? "hardware.settings.printer.current" : "hardware.settings.printer.none")}</p>

      <fieldset>
        <legend>{t("hardware.settings.printer.kind")}</legend>
        <div className="toggle-group">
          {kinds.map((kind) => (
            <button key={kind} type="button" aria-pressed={form.kind === kind} onClick={() => setField("kind", kind)}>
              {t(`hardware.settings.printer.kind_${kind}`)}
            </button>
          ))}
        </div>
        <p className="device-help">{t(`hardware.settings.printer.kindHelp_${form.kind}` as StringKey)}</p>
      </fieldset>

      {form.kind === "spooler" && (
        <label>
          {t("hardware.settings.printer.spooler")}
          <select value={form.spooler} onChange={(e) => setField("spooler", e.target.value)}>
            <option value="">
              {t(
                settings.printers.length === 0
                  ? "hardware.settings.printer.noneInstalled"
                  : "hardware.settings.printer.choose",
              )}
            </option>
            {names.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        </label>
      )}
      {form.kind === "tcp" && (
        <div className="device-row">
          <label>
            {t("hardware.settings.printer.host")}
            <input
              type="text"
              value={form.host}
              placeholder="192.168.1.50"
              onChange={(e) => setField("host", e.target.value)}
            />
          </label>
          <label>
            {t("hardware.settings.printer.port")}
            <input
              type="text"
              inputMode="numeric"
              value={form.port}
              onChange={(e) => setField("port", e.target.value)}
            />
          </label>
        </div>
      )}
      {form.kind === "serial" && (
        <>
          <label>
            {t("hardware.settings.printer.serialPort")}
            <input
              type="text"
              list={portList}
              value={form.serialPort}
              placeholder="COM3"
              onChange={(e) => setField("serialPort", e.target.value)}
            />
            <datalist id={portList}>
              {settings.ports.map((p) => (
                <option key={p.port} value={p.port} label={p.device} />
              ))}
            </datalist>
          </label>
          {settings.ports.length === 0 && <p className="device-help">{t("hardware.settings.printer.noPorts")}</p>}
        </>
      )}
      {form.kind !== "tcp" && (
        <button type="button" onClick={() => void settings.refreshLists()}>
          {t("hardware.settings.printer.refresh")}
        </button>
      )}

      <div className="device-row">
        <label>
          {t("hardware.settings.printer.paper")}
          <select value={form.paper} onChange={(e) => setField("paper", e.target.value as "58mm" | "80mm")}>
            <option value="80mm">80 mm</option>
            <option value="58mm">58 mm</option>
          </select>
        </label>
        <label>
          {t("hardware.settings.printer.mode")}
          <select value={form.mode} onChange={(e) => setField("mode", e.target.value as "bitmap" | "text")}>
            <option value="bitmap">{t("hardware.settings.printer.modeBitmap")}</option>
            <option value="text">{t("hardware.settings.printer.modeText")}</option>
          </select>
        </label>
      </div>

      {/* The section's actions stay along the bottom of the window while the section goes on below
          it, their outcomes under them: in view when the page opens and after a press. */}
      <div className="device-foot">
        <div className="device-actions">
          <button type="button" disabled={status === "CHECKING"} onClick={() => void settings.check()}>
            {t("hardware.settings.check")}
          </button>
          <button type="button" disabled={settings.printing} onClick={() => void settings.testPrint()}>
            {t(settings.printing ? "hardware.settings.printing" : "hardware.settings.testPrint")}
          </button>
          <button type="button" disabled={!settings.canSave} onClick={() => void settings.save()}>
            {t("hardware.settings.save")}
          </button>
        </div>
        <div className="device-outcomes">
          {/* Its room is kept while no state is known, as the message line's is. */}
          <p
            className="device-status device-outcome"
            role="status"
            style={{
              color: !status || status === "CHECKING" ? undefined : isPrinterUsable(status) ? "#15803d" : "#b91c1c",
            }}
          >
            {status ? t(status === "CHECKING" ? "hardware.status.CHECKING" : printerStatusKey(status)) : ""}
          </p>
          <MessageLine message={settings.message} />
          <p className="device-help device-outcome">
            {settings.canSave && settings.saved ? t("hardware.settings.unsaved") : ""}
          </p>
        </div>
      </div>
    </section>
  );
}
