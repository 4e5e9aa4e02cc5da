import { useId } from "react";
import type { DrawerSession } from "./drawer";
import { dateTimeFormat, localeOf, useLanguage, useT } from "../strings";
import { MessageLine } from "./SectionMessage";
import type { ReceiptPrinterSettings } from "./useReceiptPrinterSettings";

function openedAtText(language: string, time: string): string {
  return dateTimeFormat(localeOf(language), { dateStyle: "short", timeStyle: "medium" }).format(new Date(time));
}

/** The drawer's pin, its test and its last openings; the pin is saved with the printer. */
export function CashDrawerSection({
  settings,
  session,
}: {
  settings: ReceiptPrinterSettings;
  session: DrawerSession | null;
}) {
  const t = useT();
  const language = useLanguage();
  const id = useId();
  const pin = settings.form.drawerPin;

  return (
    <section className="device-section" aria-labelledby={id}>
      <h2 id={id}>{t("hardware.settings.drawerSection.title")}</h2>
      <p className="device-help">{t("hardware.settings.drawerSection.help")}</p>
      <fieldset>
        <legend>{t("hardware.settings.drawerSection.pin")}</legend>
        <div className="toggle-group">
          {([0, 1] as const).map((value) => (
            <button
              key={value}
              type="button"
              aria-pressed={pin === value}
              onClick={() => settings.setField("drawerPin", value)}
            >
              {t(`hardware.settings.drawerSection.pin_${value}`)}
            </button>
          ))}
        </div>
        <p className="device-help">{t("hardware.settings.drawerSection.pinHelp")}</p>
      </fieldset>
      <button type="button" disabled={settings.drawerBusy} onClick={() => void settings.testDrawer(session)}>
        {t("hardware.settings.drawerSection.test")}
      </button>
      <MessageLine message={settings.drawerMessage} />
      {settings.opens.length > 0 && (
        <>
          <h3>{t("hardware.settings.drawerSection.history")}</h3>
          <ul className="drawer-history">
            {settings.opens.map((open) => (
              <li key={open.id}>
                <span>
                  {open.source === "TEST"
                    ? t("hardware.settings.drawerSection.sourceTest")
                    : (open.reason ?? t("hardware.settings.drawerSection.noReason"))}
                </span>{" "}
                <span>
                  {openedAtText(language, open.openedAt)} · {open.memberName ?? "—"}
                </span>{" "}
                <span>
                  {t(open.ok ? "hardware.settings.drawerSection.ok" : "hardware.settings.drawerSection.failed")}
                </span>
              </li>
            ))}
          </ul>
        </>
      )}
    </section>
  );
}
