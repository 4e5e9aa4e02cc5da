import { useEffect, useId, useState } from "react";
import { dbClient, type Db } from "../../data";
import { CodedError, errorText, isNativeRuntime, log } from "../../shell";
import {
  listSerialPorts,
  MessageLine,
  printErrorKey,
  serialPortSender,
  type SectionMessage,
  type SerialPortEntry,
} from "../../devices";
import { type StringKey, t as translate, useLanguage, useT } from "../../strings";
import { vfdController as pageVfdController, type PoleSender, type VfdController } from "./controller";
import {
  defaultVfdConfig,
  fitText,
  loadVfdConfig,
  maxGreetingLength,
  rowText,
  sameVfdConfig,
  saveVfdConfig,
  vfdConfigProblem,
  vfdFrameBytes,
  vfdInitBytes,
  vfdLabels,
  vfdPort,
  vfdProtocols,
  vfdRuler,
  vfdWidths,
  type VfdConfig,
  type VfdFrame,
} from "./vfd";

/** Between the frames of the sample sale. */
export const sampleFrameGapMs = 1_800;

const v = (key: string) => `hardware.vfd.${key}` as StringKey;

/** The four frames of the sample sale, in the UI language's labels. */
export function sampleSaleFrames(language: string, width: number): VfdFrame[] {
  const labels = vfdLabels(language);
  const total = "99.000";
  return [
    [fitText("Nước ngọt có ga 330ml", width), rowText("6 lon", "54.000", width)],
    [fitText(labels.total, width), " ".repeat(Math.max(width - total.length, 0)) + total],
    [rowText(labels.total, total, width), rowText(labels.remaining, "49.000", width)],
    [rowText(labels.change, "1.000", width), fitText(labels.thanks, width)],
  ];
}

/** Sends frames to the form's port, the first one with the initialisation bytes. */
export async function sendTestFrames(
  config: VfdConfig,
  frames: readonly VfdFrame[],
  sender: PoleSender = serialPortSender,
  gapMs = sampleFrameGapMs,
): Promise<void> {
  const port = vfdPort(config.port);
  if (port === "") throw new CodedError("PORT_REQUIRED");
  for (const [i, frame] of frames.entries()) {
    if (i > 0) await new Promise((resolve) => setTimeout(resolve, gapMs));
    const init = i === 0 ? vfdInitBytes(config.protocol) : [];
    await sender.send(port, [...init, ...vfdFrameBytes(frame, config.protocol, config.width)]);
  }
}

export interface PoleDisplaySectionProps {
  controller?: VfdController;
  sender?: PoleSender;
  db?: Db;
}

/** The pole display part of the devices page: its port, command set, width and greeting, and three tests. */
export function PoleDisplaySection({
  controller = pageVfdController,
  sender = serialPortSender,
  db = dbClient,
}: PoleDisplaySectionProps) {
  const t = useT();
  const language = useLanguage();
  const id = useId();
  const native = isNativeRuntime();
  const [saved, setSaved] = useState<VfdConfig>({ ...defaultVfdConfig });
  const [form, setForm] = useState<VfdConfig>({ ...defaultVfdConfig });
  const [ports, setPorts] = useState<SerialPortEntry[]>([]);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<SectionMessage | null>(null);

  useEffect(() => {
    if (!native) return;
    let live = true;
    loadVfdConfig(db).then(
      (config) => {
        if (!live) return;
        setSaved(config);
        setForm(config);
      },
      (failure: unknown) => log.warn("could not read the pole display settings", { failure: errorText(failure) }),
    );
    listSerialPorts().then(
      (list) => live && setPorts(list),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [native, db]);

  async function run(work: () => Promise<void>) {
    if (busy) return;
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  }

  const save = () =>
    run(async () => {
      const problem = vfdConfigProblem(form);
      if (problem) {
        setNote({ tone: "error", key: v(`problems.${problem}`) });
        return;
      }
      try {
        const stored = await saveVfdConfig(db, form);
        setSaved(stored);
        setForm(stored);
        controller.configure(stored);
        setNote({ tone: "ok", key: v(stored.enabled ? "savedOn" : "savedOff") });
      } catch (failure) {
        log.error("could not save the pole display settings", { failure: errorText(failure) });
        setNote({ tone: "error", key: v("saveFailed") });
      }
    });

  const test = (frames: VfdFrame[], gapMs = 0) =>
    run(async () => {
      if (vfdPort(form.port) === "") {
        setNote({ tone: "error", key: v("problems.PORT_REQUIRED") });
        return;
      }
      try {
        await sendTestFrames(form, frames, sender, gapMs);
        setNote({ tone: "ok", key: v("testSent") });
      } catch (failure) {
        log.warn("pole display test failed", { failure: errorText(failure) });
        const code = failure instanceof CodedError ? failure.code : "";
        setNote({ tone: "error", key: v("testFailed"), values: { reason: translate(printErrorKey(code)) } });
      }
    });

  const blank = " ".repeat(form.width);
  const portNames = ports.map((p) => p.port);
  const savedPortMissing = saved.port !== "" && !portNames.includes(saved.port);
  return (
    <section className="device-section pole-display-section" aria-labelledby={`${id}-title`}>
      <h2 id={`${id}-title`}>{t(v("title"))}</h2>
      <p className="device-help">{t(v("intro"))}</p>
      <label className="check">
        <input
          type="checkbox"
          checked={form.enabled}
          onChange={(e) => setForm({ ...form, enabled: e.target.checked })}
        />
        {t(v("enabled"))}
      </label>
      <label>
        {t(v("port"))}
        <select value={form.port} onChange={(e) => setForm({ ...form, port: e.target.value })}>
          <option value="">{t(v("choosePort"))}</option>
          {ports.map((p) => (
            <option key={p.port} value={p.port}>
              {p.device ? `${p.port} · ${p.device}` : p.port}
            </option>
          ))}
          {savedPortMissing && <option value={saved.port}>{saved.port}</option>}
        </select>
      </label>
      <label>
        {t(v("protocol"))}
        <select
          value={form.protocol}
          onChange={(e) => setForm({ ...form, protocol: e.target.value as VfdConfig["protocol"] })}
        >
          {vfdProtocols.map((p) => (
            <option key={p} value={p}>
              {t(v(`protocols.${p}`))}
            </option>
          ))}
        </select>
      </label>
      <label>
        {t(v("width"))}
        <select
          value={form.width}
          onChange={(e) => setForm({ ...form, width: Number(e.target.value) as VfdConfig["width"] })}
        >
          {vfdWidths.map((w) => (
            <option key={w} value={w}>
              {t(v("widthOption"), { count: w })}
            </option>
          ))}
        </select>
      </label>
      <label>
        {t(v("greeting"))}
        <input
          maxLength={maxGreetingLength}
          placeholder={t("display.vfd.welcome")}
          value={form.greeting}
          onChange={(e) => setForm({ ...form, greeting: e.target.value })}
        />
      </label>
      <p className="device-help">{t(v("speedNote"))}</p>
      <div className="device-actions">
        <button type="button" disabled={busy || sameVfdConfig(form, saved)} onClick={() => void save()}>
          {t(v("save"))}
        </button>
      </div>
      <h3>{t(v("testTitle"))}</h3>
      <div className="device-actions">
        <button type="button" disabled={busy} onClick={() => void test([vfdRuler(form.width)])}>
          {t(v("testRuler"))}
        </button>
        <button
          type="button"
          disabled={busy}
          onClick={() => void test(sampleSaleFrames(language, form.width), sampleFrameGapMs)}
        >
          {t(v("testSale"))}
        </button>
        <button type="button" disabled={busy} onClick={() => void test([[blank, blank]])}>
          {t(v("testClear"))}
        </button>
      </div>
      <MessageLine message={note} />
    </section>
  );
}
