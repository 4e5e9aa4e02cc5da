import { useEffect, useId, useState } from "react";
import { dbClient, type Db } from "../data";
import { MessageLine, type SectionMessage } from "../devices";
import { errorText, isNativeRuntime, log } from "../shell";
import { type StringKey, useLanguage, useT } from "../strings";
import { listDisplayMonitors, type DisplayMonitor } from "./client";
import {
  defaultCustomerDisplayConfig,
  loadCustomerDisplayConfig,
  sameCustomerDisplayConfig,
  saveCustomerDisplayConfig,
  type CustomerDisplayConfig,
} from "./config";
import { customerDisplayController, type CustomerDisplayController } from "./controller";
import { sampleDisplayState } from "./samples";
import type { DisplayMode } from "./state";

const d = (key: string) => `hardware.display.${key}` as StringKey;

const demoModes: readonly DisplayMode[] = ["idle", "cart", "payment", "thanks"];

export interface CustomerDisplaySettingsProps {
  controller?: CustomerDisplayController;
  db?: Db;
}

/** The customer screen part of the devices page: on or off, which monitor, and a try-out of each screen. */
export function CustomerDisplaySettings({
  controller = customerDisplayController,
  db = dbClient,
}: CustomerDisplaySettingsProps) {
  const t = useT();
  const language = useLanguage();
  const id = useId();
  const native = isNativeRuntime();
  const [saved, setSaved] = useState<CustomerDisplayConfig>({ ...defaultCustomerDisplayConfig });
  const [form, setForm] = useState<CustomerDisplayConfig>({ ...defaultCustomerDisplayConfig });
  const [monitors, setMonitors] = useState<DisplayMonitor[]>([]);
  const [saving, setSaving] = useState(false);
  const [note, setNote] = useState<SectionMessage | null>(null);

  const detect = () =>
    listDisplayMonitors().then(
      (list) => setMonitors(list),
      (failure: unknown) => {
        log.warn("could not list the monitors", { failure: errorText(failure) });
        setMonitors([]);
      },
    );

  useEffect(() => {
    if (!native) return;
    let live = true;
    loadCustomerDisplayConfig(db).then(
      (config) => {
        if (!live) return;
        setSaved(config);
        setForm(config);
      },
      (failure: unknown) => log.warn("could not read the customer display settings", { failure: errorText(failure) }),
    );
    void detect();
    return () => {
      live = false;
    };
  }, [native, db]);

  async function save() {
    if (saving) return;
    setSaving(true);
    try {
      await saveCustomerDisplayConfig(db, form);
      setSaved(form);
      await controller.configure(form);
      setNote({ tone: "ok", key: d(form.enabled ? "savedOn" : "savedOff") });
    } catch (failure) {
      log.error("could not save the customer display settings", { failure: errorText(failure) });
      setNote({ tone: "error", key: "hardware.display.saveFailed" });
    } finally {
      setSaving(false);
    }
  }

  async function demo(mode: DisplayMode) {
    await controller.configure({ enabled: true, monitor: form.monitor });
    await controller.show(sampleDisplayState(mode, language === "en" ? "en" : "vi"));
    setNote({ tone: "ok", key: "hardware.display.demoSent" });
  }

  async function endTest() {
    await controller.configure(saved);
    setNote(null);
  }

  const known = monitors.some((m) => m.name === form.monitor);
  return (
    <section className="device-section customer-display-settings" aria-labelledby={`${id}-title`}>
      <h2 id={`${id}-title`}>{t(d("title"))}</h2>
      <p className="device-help">{t(d("intro"))}</p>
      <label className="check">
        <input
          type="checkbox"
          checked={form.enabled}
          onChange={(e) => setForm({ ...form, enabled: e.target.checked })}
        />
        {t(d("enabled"))}
      </label>
      <label>
        {t(d("monitor"))}
        <select value={form.monitor} onChange={(e) => setForm({ ...form, monitor: e.target.value })}>
          <option value="">{t(d("auto"))}</option>
          {monitors.map((m) => (
            <option key={m.name} value={m.name}>
              {`${m.name} · ${m.width}×${m.height}${m.primary ? ` · ${t(d("mine"))}` : ""}`}
            </option>
          ))}
          {form.monitor !== "" && !known && <option value={form.monitor}>{form.monitor}</option>}
        </select>
      </label>
      <p className="device-help">
        {monitors.length > 1 ? t(d("monitorsFound"), { count: monitors.length }) : t(d("oneMonitor"))}
      </p>
      <div className="device-actions">
        <button type="button" onClick={() => void detect()}>
          {t(d("refresh"))}
        </button>
        <button type="button" disabled={saving || sameCustomerDisplayConfig(form, saved)} onClick={() => void save()}>
          {t(d("save"))}
        </button>
      </div>
      <h3>{t(d("testTitle"))}</h3>
      <div className="device-actions">
        {demoModes.map((mode) => (
          <button key={mode} type="button" onClick={() => void demo(mode)}>
            {t(d(`demo.${mode}`))}
          </button>
        ))}
        <button type="button" onClick={() => void endTest()}>
          {t(d("endTest"))}
        </button>
      </div>
      <MessageLine message={note} />
    </section>
  );
}
