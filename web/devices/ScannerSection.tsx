import { type KeyboardEvent, useEffect, useId, useState } from "react";
import { dbClient } from "../data";
import { errorText, isNativeRuntime, log } from "../shell";
import { type StringKey, useT } from "../strings";
import { describeBarcode } from "./barcodes";
import { listSerialPorts, type SerialPortEntry } from "./printClient";
import { MessageLine } from "./SectionMessage";
import {
  loadScannerConfig,
  maxGapMs,
  minGapMs,
  normalizeScannerConfig,
  sameScannerConfig,
  saveScannerConfig,
  scannerConfigProblem,
  scannerPresets,
  ScanSpeedMeter,
  suggestGap,
  type ScannerConfig,
  type ScanSpeed,
  type Terminator,
} from "./scanner/config";
import { scannerController, useScanner, type ScanEvent, type ScannerController, type SerialState } from "./scanner/controller";

type Message = { tone: "ok" | "error"; key: StringKey } | null;

/** The scanner part of the devices page: a test field with its speed, and the scanner's settings. */
export function ScannerSection({ controller = scannerController }: { controller?: ScannerController }) {
  const t = useT();
  const id = useId();
  const native = isNativeRuntime();
  const [saved, setSaved] = useState<ScannerConfig>(() => controller.getConfig());
  const [form, setForm] = useState<ScannerConfig>(() => controller.getConfig());
  const [gapText, setGapText] = useState(() => String(controller.getConfig().maxGapMs));
  const [serial, setSerial] = useState<SerialState>(() => controller.getSerialState());
  const [scans, setScans] = useState<ScanEvent[]>([]);
  const [ports, setPorts] = useState<SerialPortEntry[]>([]);
  const [meter] = useState(() => new ScanSpeedMeter());
  const [speed, setSpeed] = useState<ScanSpeed | null>(null);
  const [message, setMessage] = useState<Message>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (!native) return;
    let live = true;
    loadScannerConfig(dbClient).then(
      (config) => {
        if (!live) return;
        setSaved(config);
        setForm(config);
        setGapText(String(config.maxGapMs));
      },
      (failure: unknown) => log.warn("could not read the scanner settings", { failure: errorText(failure) }),
    );
    listSerialPorts().then(
      (list) => live && setPorts(list),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [native]);
  useEffect(() => controller.watchSerial(setSerial), [controller]);
  useScanner((scan) => setScans((list) => [scan, ...list].slice(0, 5)), native, controller);

  const candidate = normalizeScannerConfig({ ...form, maxGapMs: gapText.trim() === "" ? Number.NaN : Number(gapText) });
  const changed = !sameScannerConfig(candidate, saved);
  const suggestion = speed ? suggestGap(speed.maxGapMs) : null;

  function testKey(event: KeyboardEvent<HTMLInputElement>) {
    const result = meter.key(event.key, event.timeStamp);
    if (result !== undefined) setSpeed(result);
  }

  function setTerminator(terminator: Terminator, on: boolean) {
    const list = on ? [...form.terminators, terminator] : form.terminators.filter((x) => x !== terminator);
    setForm({ ...form, terminators: (["Enter", "Tab"] as const).filter((x) => list.includes(x)) });
  }

  async function save() {
    const problem = scannerConfigProblem(candidate);
    if (problem) {
      setMessage({ tone: "error", key: `hardware.settings.scanner.problems.${problem}` });
      return;
    }
    setSaving(true);
    try {
      const stored = await saveScannerConfig(dbClient, candidate);
      setSaved(stored);
      setForm(stored);
      setGapText(String(stored.maxGapMs));
      await controller.reload(stored);
      setMessage({ tone: "ok", key: "hardware.settings.scanner.saved" });
    } catch (failure) {
      log.warn("could not save the scanner settings", { failure: errorText(failure) });
      setMessage({ tone: "error", key: "hardware.settings.scanner.saveFailed" });
    } finally {
      setSaving(false);
    }
  }

  const s = "hardware.settings.scanner";
  const k = (key: string) => `${s}.${key}` as StringKey;
  return (
    <section className="device-section scanner-section" aria-labelledby={`${id}-title`}>
      <h2 id={`${id}-title`}>{t(k("title"))}</h2>
      <p className="device-help">{t(k("help"))}</p>
      <label className="scanner-test">
        {t(k("field"))}
        <input className="scanner-test-field" data-scan-meter="" placeholder={t(k("field"))} autoComplete="off" onKeyDown={testKey} />
      </label>
      {scans.length === 0 ? (
        <p className="muted">{t(k("none"))}</p>
      ) : (
        <ul className="scanner-scans">
          {scans.map((scan, i) => {
            const d = describeBarcode(scan.code);
            return (
              <li key={`${scan.at}-${i}`}>
                <code>{scan.code}</code> {t(k(`kind_${d.kind}`))} ·{" "}
                <span className={d.checkDigit === "wrong" ? "text-error" : undefined}>{t(k(`check_${d.checkDigit}`))}</span>
                {scan.scale && <> · {t(k("scaleLabel"))}</>} · {t(k(`source_${scan.source}`))}
              </li>
            );
          })}
        </ul>
      )}
      {speed && suggestion && (
        <div className="scanner-speed" role="status">
          <p>{t(k("measured"), { chars: speed.chars, max: speed.maxGapMs, median: speed.medianGapMs })}</p>
          <p>{t(k("suggestion"), { ms: suggestion.ms })}</p>
          {suggestion.nearTyping && <p className="device-message device-message-warn">{t(k("nearTyping"))}</p>}
          <button type="button" onClick={() => setGapText(String(suggestion.ms))}>
            {t(k("apply"), { ms: suggestion.ms })}
          </button>
        </div>
      )}
      <fieldset>
        <legend>{t(k("mode"))}</legend>
        {(["keyboard", "serial"] as const).map((mode) => (
          <button key={mode} type="button" aria-pressed={form.mode === mode} onClick={() => setForm({ ...form, mode })}>
            {t(k(`mode_${mode}`))}
          </button>
        ))}
        <p className="device-help">{t(k(`modeHelp_${form.mode}`))}</p>
      </fieldset>
      {form.mode === "keyboard" ? (
        <fieldset>
          <legend>{t(k("speed"))}</legend>
          {scannerPresets.map((preset) => (
            <button
              key={preset.id}
              type="button"
              aria-pressed={gapText.trim() === String(preset.ms)}
              onClick={() => setGapText(String(preset.ms))}
            >
              {t(k(`preset_${preset.id}`), { ms: preset.ms })}
            </button>
          ))}
          <label>
            {t(k("gap"))}
            <span className="inline">
              <input inputMode="numeric" className="narrow" value={gapText} onChange={(e) => setGapText(e.target.value)} /> ms
            </span>
          </label>
          <p className="device-help">{t(k("speedHelp"), { min: minGapMs, max: maxGapMs })}</p>
          <div>
            {t(k("terminators"))}:
            {(["Enter", "Tab"] as const).map((key) => (
              <label key={key} className="check">
                <input type="checkbox" checked={form.terminators.includes(key)} onChange={(e) => setTerminator(key, e.target.checked)} />
                {key}
              </label>
            ))}
          </div>
        </fieldset>
      ) : (
        <fieldset>
          <label>
            {t(k("serialPort"))}
            <input
              list={`${id}-ports`}
              placeholder="COM4"
              value={form.serialPort}
              onChange={(e) => setForm({ ...form, serialPort: e.target.value.toUpperCase() })}
            />
          </label>
          <datalist id={`${id}-ports`}>
            {ports.map((p) => (
              <option key={p.port} value={p.port} label={p.device} />
            ))}
          </datalist>
          <p className="device-help">{t(k("serialHelp"))}</p>
        </fieldset>
      )}
      <div className="scanner-affixes">
        <label>
          {t(k("prefix"))}
          <input maxLength={8} value={form.prefix} onChange={(e) => setForm({ ...form, prefix: e.target.value })} />
        </label>
        <label>
          {t(k("suffix"))}
          <input maxLength={8} value={form.suffix} onChange={(e) => setForm({ ...form, suffix: e.target.value })} />
        </label>
      </div>
      <p className="device-help">{t(k("affixHelp"))}</p>
      <label className="check">
        <input type="checkbox" checked={form.scaleBarcodes} onChange={(e) => setForm({ ...form, scaleBarcodes: e.target.checked })} />
        {t(k("scaleBarcodes"))}
      </label>
      <p className="device-help">{t(k("scaleHelp"))}</p>
      <MessageLine
        message={
          serial.kind === "open"
            ? { tone: "ok", key: k("serialOpen"), values: { port: serial.port } }
            : serial.kind === "failed"
              ? { tone: "error", key: k("serialFailed"), values: { port: serial.port || "—" } }
              : null
        }
      />
      <button type="button" className="primary" disabled={!changed || saving} onClick={() => void save()}>
        {t(k("save"))}
      </button>
      <MessageLine message={message} />
    </section>
  );
}
