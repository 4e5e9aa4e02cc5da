import { useEffect, useId, useState } from "react";
import { dbClient } from "../data";
import { errorText, isNativeRuntime, log } from "../shell";
import { formatMilli, type StringKey, useLanguage, useT } from "../strings";
import { listSerialPorts, type SerialPortEntry } from "./printClient";
import { MessageLine } from "./SectionMessage";
import type { SectionMessage } from "./SectionMessage";
import {
  defaultScaleConfig,
  loadScaleConfig,
  maxRequestLength,
  sameScaleConfig,
  saveScaleConfig,
  scaleBauds,
  scaleConfigProblem,
  scaleProtocols,
  type ScaleConfig,
} from "./scale/config";
import { type ScaleController, scaleController, useScaleState } from "./scale/controller";

const k = (key: string) => `hardware.scaleDevice.${key}` as StringKey;

/** The counter scale part of the devices page: its settings and a live view of what it sends. */
export function CounterScaleSection({ controller = scaleController }: { controller?: ScaleController }) {
  const t = useT();
  const language = useLanguage();
  const id = useId();
  const live = useScaleState(controller);
  const [saved, setSaved] = useState<ScaleConfig>(defaultScaleConfig);
  const [form, setForm] = useState<ScaleConfig>(defaultScaleConfig);
  const [ports, setPorts] = useState<SerialPortEntry[]>([]);
  const [message, setMessage] = useState<SectionMessage | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    let on = true;
    void loadScaleConfig(dbClient)
      .catch(() => defaultScaleConfig)
      .then((config) => {
        if (!on) return;
        setSaved(config);
        setForm(config);
      });
    void listSerialPorts().then((list) => on && setPorts(list));
    return () => {
      on = false;
    };
  }, []);

  if (!isNativeRuntime()) return null;

  const change = (patch: Partial<ScaleConfig>) => {
    setForm((f) => ({ ...f, ...patch }));
    setMessage(null);
  };

  async function save() {
    const problem = scaleConfigProblem(form);
    if (problem) {
      setMessage({ tone: "error", key: k(`problems.${problem}`) });
      return;
    }
    setSaving(true);
    try {
      await saveScaleConfig(dbClient, form);
      setSaved(form);
      void controller.start(form);
      setMessage({ tone: "ok", key: k(form.enabled ? "savedOn" : "savedOff") });
    } catch (failure) {
      log.warn("could not save the counter scale settings", { failure: errorText(failure) });
      setMessage({ tone: "error", key: k("saveFailed") });
    } finally {
      setSaving(false);
    }
  }

  const portNames = ports.map((p) => p.port);
  if (form.port && !portNames.includes(form.port)) portNames.push(form.port);

  return (
    <section className="device-section scale-device-section" aria-labelledby={`${id}-title`}>
      <h2 id={`${id}-title`}>{t(k("title"))}</h2>
      <p className="device-help">{t(k("intro"))}</p>
      <label className="inline">
        <input type="checkbox" checked={form.enabled} onChange={(e) => change({ enabled: e.target.checked })} />
        {t(k("enabled"))}
      </label>
      <div className="device-fields">
        <label>
          <span>{t(k("port"))}</span>
          <select value={form.port} onChange={(e) => change({ port: e.target.value })}>
            <option value="">{t(k("choosePort"))}</option>
            {portNames.map((port) => (
              <option key={port} value={port}>
                {port}
              </option>
            ))}
          </select>
        </label>
        <label>
          <span>{t(k("baud"))}</span>
          <select value={form.baud} onChange={(e) => change({ baud: Number(e.target.value) })}>
            {scaleBauds.map((b) => (
              <option key={b} value={b}>
                {b}
              </option>
            ))}
          </select>
        </label>
        <label>
          <span>{t(k("protocol"))}</span>
          <select value={form.protocol} onChange={(e) => change({ protocol: e.target.value as ScaleConfig["protocol"] })}>
            {scaleProtocols.map((p) => (
              <option key={p} value={p}>
                {t(k(`protocols.${p}`))}
              </option>
            ))}
          </select>
        </label>
        <label>
          <span>{t(k("dataBits"))}</span>
          <select value={form.dataBits} onChange={(e) => change({ dataBits: e.target.value === "7" ? 7 : 8 })}>
            <option value={8}>8</option>
            <option value={7}>7</option>
          </select>
        </label>
        <label>
          <span>{t(k("parity"))}</span>
          <select value={form.parity} onChange={(e) => change({ parity: e.target.value as ScaleConfig["parity"] })}>
            <option value="N">{t(k("parityNone"))}</option>
            <option value="E">{t(k("parityEven"))}</option>
            <option value="O">{t(k("parityOdd"))}</option>
          </select>
        </label>
        <label>
          <span>{t(k("stopBits"))}</span>
          <select value={form.stopBits} onChange={(e) => change({ stopBits: e.target.value === "2" ? 2 : 1 })}>
            <option value={1}>1</option>
            <option value={2}>2</option>
          </select>
        </label>
        <label>
          <span>{t(k("unit"))}</span>
          <select value={form.unit} onChange={(e) => change({ unit: e.target.value === "g" ? "g" : "kg" })}>
            <option value="kg">kg</option>
            <option value="g">g</option>
          </select>
        </label>
        <label>
          <span>{t(k("request"))}</span>
          <input
            type="text"
            maxLength={maxRequestLength}
            placeholder={t(k("requestPlaceholder"))}
            value={form.request}
            onChange={(e) => change({ request: e.target.value })}
          />
        </label>
      </div>
      <p className="device-help">{t(k("hint"))}</p>
      <button type="button" className="primary" disabled={saving || sameScaleConfig(form, saved)} onClick={() => void save()}>
        {t(k("save"))}
      </button>
      <MessageLine message={message} />
      <h3>{t(k("liveTitle"))}</h3>
      <p className="scale-live" role="status">
        {t(k(`status.${live.status}`), { reason: live.error ?? "" })}
        {live.status === "READY" && (
          <>
            {" "}
            <strong>{formatMilli(live.milliKg, language)} kg</strong> · {t(live.stable ? "sale.scale.stable" : "sale.scale.moving")}
          </>
        )}
      </p>
      <h4>{t(k("rawLines"))}</h4>
      {live.lines.length === 0 ? (
        <p className="muted">{t(k("noLines"))}</p>
      ) : (
        <pre className="scale-lines">{live.lines.join("\n")}</pre>
      )}
      <p className="device-help">{t(k("rawHint"))}</p>
    </section>
  );
}
