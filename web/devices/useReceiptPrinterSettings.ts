// State of the receipt printer and cash drawer sections: the form, the lists
// to choose from, and the one-at-a-time actions.
import { useCallback, useEffect, useRef, useState } from "react";
import { dbClient } from "../data";
import type { Db } from "../data";
import { DrawerError, listDrawerOpens, openCashDrawer } from "./drawer";
import type { DrawerOpening, DrawerSession } from "./drawer";
import { CodedError, errorText, isNativeRuntime, log } from "../shell";
import { t } from "../strings";
import type { SectionMessage } from "./SectionMessage";
import { buildReceiptBlocks } from "./escpos";
import { savePrinterLastCheck } from "./lastCheck";
import { listPrinters, listSerialPorts, printErrorKey, printRaw, printerStatus } from "./printClient";
import type { PrinterState, SerialPortEntry } from "./printClient";
import {
  blocksToBytes,
  loadPrinterConfig,
  printerFormOf,
  savePrinterConfig,
  validatePrinterForm,
} from "./printerConfig";
import type { PrinterConfig, PrinterForm } from "./printerConfig";
import { testReceipt } from "./testReceipt";

export interface ReceiptPrinterSettings {
  saved: PrinterConfig | null;
  form: PrinterForm;
  printers: string[];
  ports: SerialPortEntry[];
  opens: DrawerOpening[];
  message: SectionMessage | null;
  /** The drawer section's own message line. */
  drawerMessage: SectionMessage | null;
  status: PrinterState | "CHECKING" | null;
  printing: boolean;
  drawerBusy: boolean;
  canSave: boolean;
  setField<K extends keyof PrinterForm>(field: K, value: PrinterForm[K]): void;
  refreshLists(): Promise<void>;
  check(): Promise<void>;
  testPrint(): Promise<void>;
  save(): Promise<void>;
  testDrawer(session: DrawerSession | null): Promise<void>;
  /** A state found by the page's poll: shown unless a check is showing, recorded when it changed. */
  polled(state: PrinterState): Promise<void>;
}

const historySize = 8;

const codeOf = (failure: unknown) => (failure instanceof CodedError ? failure.code : "");

export function useReceiptPrinterSettings(db: Db = dbClient): ReceiptPrinterSettings {
  const [saved, setSaved] = useState<PrinterConfig | null>(null);
  const [form, setForm] = useState<PrinterForm>(() => printerFormOf(null));
  const [changed, setChanged] = useState(false);
  const [printers, setPrinters] = useState<string[]>([]);
  const [ports, setPorts] = useState<SerialPortEntry[]>([]);
  const [opens, setOpens] = useState<DrawerOpening[]>([]);
  const [message, setMessage] = useState<SectionMessage | null>(null);
  const [drawerMessage, setDrawerMessage] = useState<SectionMessage | null>(null);
  const [status, setStatus] = useState<PrinterState | "CHECKING" | null>(null);
  const [printing, setPrinting] = useState(false);
  const [drawerBusy, setDrawerBusy] = useState(false);
  const running = useRef(new Set<string>());
  const checking = useRef(false);
  const lastRecorded = useRef<PrinterState | null>(null);

  // One run of each action at a time: a second press while it runs is ignored.
  const once = useCallback(async (name: string, work: () => Promise<void>) => {
    if (running.current.has(name)) return;
    running.current.add(name);
    try {
      await work();
    } finally {
      running.current.delete(name);
    }
  }, []);

  const refreshLists = useCallback(async () => {
    const [names, found] = await Promise.all([listPrinters().catch(() => [] as string[]), listSerialPorts()]);
    setPrinters(names);
    setPorts(found);
  }, []);

  const reloadOpens = useCallback(async () => setOpens(await listDrawerOpens(db, historySize)), [db]);

  useEffect(() => {
    if (!isNativeRuntime()) return;
    let live = true;
    (async () => {
      const config = await loadPrinterConfig(db);
      if (!live) return;
      setSaved(config);
      setForm(printerFormOf(config));
      await Promise.all([refreshLists(), reloadOpens()]);
    })().catch((failure: unknown) => log.error("could not read the device settings", { error: errorText(failure) }));
    return () => {
      live = false;
    };
  }, [db, refreshLists, reloadOpens]);

  const setField = useCallback(<K extends keyof PrinterForm>(field: K, value: PrinterForm[K]) => {
    setForm((current) => ({ ...current, [field]: value }));
    setChanged(true);
    setMessage(null);
    setDrawerMessage(null);
    setStatus(null);
  }, []);

  /** The form's config, or its problem shown in the message line. */
  const validConfig = (show = setMessage): PrinterConfig | null => {
    const result = validatePrinterForm(form);
    if (result.ok) return result.config;
    show({ tone: "error", key: `hardware.settings.problems.${result.problem}` });
    return null;
  };

  const check = () =>
    once("check", async () => {
      const config = validConfig();
      if (!config) return;
      setStatus("CHECKING");
      checking.current = true;
      const answer = await printerStatus(config.target).finally(() => (checking.current = false));
      setStatus(answer.state);
      log.info("printer checked", { state: answer.state, detail: answer.detail });
      await record(answer.state);
    });

  // Only a change is written: the heartbeat reports the last state, not every look at it.
  const record = useCallback(
    async (state: PrinterState) => {
      if (lastRecorded.current === state) return;
      lastRecorded.current = state;
      await savePrinterLastCheck(db, state).catch(() => undefined);
    },
    [db],
  );

  const polled = useCallback(
    async (state: PrinterState) => {
      if (!checking.current) setStatus(state);
      await record(state);
    },
    [record],
  );

  const testPrint = () =>
    once("testPrint", async () => {
      const config = validConfig();
      if (!config) return;
      setPrinting(true);
      try {
        const blocks = buildReceiptBlocks(testReceipt(t("hardware.settings.testTitle")));
        await printRaw(config.target, blocksToBytes(blocks, config));
        setMessage({ tone: "ok", key: "hardware.settings.printed" });
      } catch (failure) {
        setMessage({ tone: "error", key: printErrorKey(codeOf(failure)) });
      } finally {
        setPrinting(false);
      }
    });

  const valid = validatePrinterForm(form);
  const canSave = changed || (valid.ok && JSON.stringify(valid.config) !== JSON.stringify(saved));

  const save = () =>
    once("save", async () => {
      const config = validConfig();
      if (!config) return;
      try {
        await savePrinterConfig(db, config);
      } catch (failure) {
        log.error("could not save the receipt printer", { error: errorText(failure) });
        return;
      }
      setSaved(config);
      setChanged(false);
      setMessage({ tone: "ok", key: "hardware.settings.saved" });
    });

  const testDrawer = (session: DrawerSession | null) =>
    once("drawer", async () => {
      const config = validConfig(setDrawerMessage);
      if (!config) return;
      setDrawerBusy(true);
      try {
        await openCashDrawer(db, { source: "TEST", session, config });
        setDrawerMessage({ tone: "ok", key: "hardware.settings.drawerTested" });
      } catch (failure) {
        const key =
          failure instanceof DrawerError && failure.code === "FAILED"
            ? printErrorKey(failure.printCode ?? "")
            : "hardware.drawer.errors.OTHER";
        setDrawerMessage({ tone: "error", key });
      } finally {
        setDrawerBusy(false);
      }
      await reloadOpens().catch((failure: unknown) =>
        log.error("could not read the device settings", { error: errorText(failure) }),
      );
    });

  return {
    saved,
    form,
    printers,
    ports,
    opens,
    message,
    drawerMessage,
    status,
    printing,
    drawerBusy,
    canSave,
    setField,
    refreshLists,
    check,
    testPrint,
    save,
    testDrawer,
    polled,
  };
}
