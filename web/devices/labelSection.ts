// State of the label-printer section: the connection form, the label settings and the one-at-a-time actions.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { dbClient } from "../data";
import type { Db } from "../data";
import { errorText, isNativeRuntime, log } from "../shell";
import type { StringKey } from "../strings";
import type { MonoImage } from "./escpos";
import {
  defaultLabelPrinterConfig,
  labelLimits,
  LabelPrintError,
  loadLabelPrinterConfig,
  saveLabelPrinterConfig,
} from "./labelConfig";
import type { LabelItem, LabelPrinterConfig } from "./labelConfig";
import type { LabelWarning } from "./labelLayout";
import { printLabels } from "./labelPrint";
import { renderLabel } from "./labelRender";
import { listPrinters } from "./printClient";
import { defaultPrinterForm, hasOffscreenCanvas, printerFormOf, validatePrinterForm } from "./printerConfig";
import type { PrinterForm } from "./printerConfig";
import type { SectionMessage } from "./SectionMessage";

export type LabelSettings = Omit<LabelPrinterConfig, "target">;
export type LabelConnection = Pick<PrinterForm, "kind" | "spooler" | "host" | "port" | "serialPort">;

export const sampleLabelItem: LabelItem = {
  name: "Nước ngọt Coca-Cola lon 330ml",
  unitName: "Lon",
  price: 9_000,
  code: "8934563138165",
  plu: null,
};

/** A typed size field: "," counts as ".", anything else than a number gives the default, then the range. */
export function labelFieldValue(text: string, field: keyof typeof labelLimits): number {
  const limit = labelLimits[field];
  const trimmed = text.trim().replace(",", ".");
  const value = trimmed === "" ? Number.NaN : Number(trimmed);
  if (!Number.isFinite(value)) return limit.fallback;
  return Math.min(limit.max, Math.max(limit.min, value));
}

function connectionOf(config: LabelPrinterConfig): LabelConnection {
  const form = config.target
    ? printerFormOf({ target: config.target, paper: "80mm", mode: "bitmap" })
    : { ...defaultPrinterForm };
  return { kind: form.kind, spooler: form.spooler, host: form.host, port: form.port, serialPort: form.serialPort };
}

const settingsOf = (config: LabelPrinterConfig): LabelSettings => ({
  language: config.language,
  dpi: config.dpi,
  size: { ...config.size },
  gapMm: config.gapMm,
  darkness: config.darkness,
  invert: config.invert,
  rotate: config.rotate,
  template: config.template,
});

export interface LabelPrinterSettings {
  saved: LabelPrinterConfig;
  connection: LabelConnection;
  settings: LabelSettings;
  edited: LabelPrinterConfig;
  printers: string[];
  message: SectionMessage | null;
  preview: { bitmap: MonoImage; warnings: LabelWarning[] } | null;
  busy: boolean;
  canSave: boolean;
  canTest: boolean;
  setConnection<K extends keyof LabelConnection>(field: K, value: LabelConnection[K]): void;
  setSetting<K extends keyof LabelSettings>(field: K, value: LabelSettings[K]): void;
  save(): Promise<void>;
  test(): Promise<void>;
}

export function useLabelPrinterSettings(db: Db = dbClient): LabelPrinterSettings {
  const [saved, setSaved] = useState<LabelPrinterConfig>(defaultLabelPrinterConfig);
  const [connection, setConnectionState] = useState<LabelConnection>(() => connectionOf(defaultLabelPrinterConfig));
  const [settings, setSettings] = useState<LabelSettings>(() => settingsOf(defaultLabelPrinterConfig));
  const [printers, setPrinters] = useState<string[]>([]);
  const [message, setMessage] = useState<SectionMessage | null>(null);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);

  useEffect(() => {
    if (!isNativeRuntime()) return;
    let live = true;
    void loadLabelPrinterConfig(db)
      .then((config) => {
        if (!live) return;
        setSaved(config);
        setConnectionState(connectionOf(config));
        setSettings(settingsOf(config));
      })
      .catch((failure: unknown) => log.error("could not read the device settings", { error: errorText(failure) }));
    void listPrinters()
      .then((names) => live && setPrinters(names))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [db]);

  const valid = validatePrinterForm({ ...defaultPrinterForm, ...connection });
  const target = valid.ok ? valid.config.target : null;
  const targetKey = JSON.stringify(target);
  const edited = useMemo(
    (): LabelPrinterConfig => ({ target: JSON.parse(targetKey) as LabelPrinterConfig["target"], ...settings }),
    [targetKey, settings],
  );

  // Redrawn only when a setting of the label changes, never for the connection.
  const preview = useMemo(() => {
    if (!hasOffscreenCanvas()) return null;
    try {
      return renderLabel(sampleLabelItem, { target: null, ...settings });
    } catch (failure) {
      log.error("could not draw the sample label", { error: errorText(failure) });
      return null;
    }
  }, [settings]);

  const setConnection = useCallback(<K extends keyof LabelConnection>(field: K, value: LabelConnection[K]) => {
    setConnectionState((current) => ({ ...current, [field]: value }));
    setMessage(null);
  }, []);
  const setSetting = useCallback(<K extends keyof LabelSettings>(field: K, value: LabelSettings[K]) => {
    setSettings((current) => ({ ...current, [field]: value }));
    setMessage(null);
  }, []);

  const once = async (work: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await work();
    } finally {
      running.current = false;
      setBusy(false);
    }
  };

  const save = () =>
    once(async () => {
      try {
        await saveLabelPrinterConfig(db, edited);
        setSaved(edited);
        setMessage({ tone: "ok", key: "hardware.labels.saved" });
      } catch (failure) {
        log.error("could not save the label printer", { error: errorText(failure) });
        setMessage({ tone: "error", key: "hardware.labels.saveFailed" });
      }
    });

  const test = () =>
    once(async () => {
      try {
        await printLabels(edited, [{ item: sampleLabelItem, copies: 1 }]);
        setMessage({ tone: "ok", key: "hardware.labels.testSent" });
      } catch (failure) {
        const code = failure instanceof LabelPrintError ? failure.code : "FAILED";
        setMessage({ tone: "error", key: `hardware.labels.errors.${code}` as StringKey });
      }
    });

  return {
    saved,
    connection,
    settings,
    edited,
    printers,
    message,
    preview,
    busy,
    canSave: !busy && JSON.stringify(edited) !== JSON.stringify(saved),
    canTest: !busy && target !== null,
    setConnection,
    setSetting,
    save,
    test,
  };
}
