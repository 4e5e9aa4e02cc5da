import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { builtinEnvironments } from "vitest/environments";
import { HeadlessHost, installNodeBridge } from "../../e2e/support/headless";
import { TestPrinter, receiptTextLines, statusBytes } from "../../e2e/browser/receipt-printer";
import { dbClient, migrations, runMigrations } from "../data";
import { i18n, t } from "../strings";
import { loadPrinterLastCheck } from "./lastCheck";
import { loadPrinterConfig, savePrinterConfig } from "./printerConfig";

// A simulated DOM in a Node test: the page's own transform would rewrite the host support's file paths.
const dom = await builtinEnvironments["happy-dom"].setup(globalThis, {});
const { cleanup, fireEvent, render, screen, waitFor } = await import("@testing-library/react");
const { createElement, Fragment } = await import("react");
const { CashDrawerSection, ReceiptPrinterSection, useReceiptPrinterSettings } = await import(".");

let host: HeadlessHost;
let remove: () => void;
let printer: TestPrinter;
const manager = { memberId: "m2", displayName: "Chị Hai", isOwner: false, permissions: ["cash.session.manage"] };

beforeAll(async () => {
  host = HeadlessHost.start();
  remove = installNodeBridge(host);
  await runMigrations(dbClient, migrations);
  i18n.changeLanguage("vi");
  printer = await TestPrinter.start();
});

afterAll(async () => {
  remove();
  await host.stop();
  await printer.close();
  await dom.teardown(globalThis);
});

beforeEach(async () => {
  await dbClient.transaction([{ sql: "DELETE FROM drawer_opens" }, { sql: "DELETE FROM sync_state" }]);
  await savePrinterConfig(dbClient, { target: printer.target, paper: "80mm", mode: "text" });
  printer.status = statusBytes.READY;
  printer.jobs.length = 0;
});

afterEach(cleanup);

function Sections() {
  const settings = useReceiptPrinterSettings();
  return createElement(
    Fragment,
    null,
    createElement(ReceiptPrinterSection, { settings }),
    createElement(CashDrawerSection, { settings, session: manager }),
  );
}

async function open() {
  render(createElement(Sections));
  const host = await screen.findByDisplayValue("127.0.0.1");
  expect(screen.getByText(t("hardware.settings.printer.current"))).toBeTruthy();
  return host;
}

const button = (key: Parameters<typeof t>[0]) => screen.getByRole("button", { name: t(key) });

describe("receipt printer and cash drawer sections", () => {
  it("tests the drawer with the unsaved pin and lists the opening", async () => {
    await open();
    fireEvent.click(button("hardware.settings.drawerSection.pin_1"));
    expect(await screen.findByText(t("hardware.settings.unsaved"))).toBeTruthy();
    fireEvent.click(button("hardware.settings.drawerSection.test"));
    expect(await screen.findByText(t("hardware.settings.drawerTested"))).toBeTruthy();
    expect(Array.from((await printer.waitForJobs(1))[0]!)).toEqual([27, 64, 27, 112, 1, 25, 250]);
    expect(await screen.findByText(t("hardware.settings.drawerSection.sourceTest"))).toBeTruthy();
    expect(screen.getByText(t("hardware.settings.drawerSection.ok"))).toBeTruthy();
    expect((await loadPrinterConfig(dbClient))?.drawerPin).toBeUndefined();
  });

  it("stops at a bad host before asking the printer, and checks a good one", async () => {
    const hostField = await open();
    fireEvent.change(hostField, { target: { value: "http://127.0.0.1" } });
    fireEvent.click(button("hardware.settings.check"));
    expect(await screen.findByText(t("hardware.settings.problems.HOST"))).toBeTruthy();
    expect(await loadPrinterLastCheck(dbClient)).toBeNull();

    fireEvent.change(hostField, { target: { value: " 127.0.0.1 " } });
    expect(screen.queryByText(t("hardware.settings.problems.HOST"))).toBeNull();
    printer.status = statusBytes.PAPER_OUT;
    fireEvent.click(button("hardware.settings.check"));
    expect(await screen.findByText(t("hardware.status.PAPER_OUT"))).toBeTruthy();
    await waitFor(async () => expect((await loadPrinterLastCheck(dbClient))?.state).toBe("PAPER_OUT"));
  });

  it("prints the test page without asking the state first, then saves the form", async () => {
    await open();
    printer.status = statusBytes.PAPER_OUT;
    fireEvent.click(button("hardware.settings.testPrint"));
    expect(await screen.findByText(t("hardware.settings.printed"))).toBeTruthy();
    const lines = receiptTextLines((await printer.waitForJobs(1))[0]!);
    expect(lines).toContain("IN THỬ — KHÔNG PHẢI HÓA ĐƠN");
    expect(lines).toContain("Mã QR thử — quét bằng ứng dụng ngân hàng");

    expect((button("hardware.settings.save") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByDisplayValue("80 mm"), { target: { value: "58mm" } });
    fireEvent.click(button("hardware.settings.save"));
    expect(await screen.findByText(t("hardware.settings.saved"))).toBeTruthy();
    expect((await loadPrinterConfig(dbClient))?.paper).toBe("58mm");
    expect(screen.queryByText(t("hardware.settings.unsaved"))).toBeNull();
  });

  it("shows the print error's text when the test page cannot be sent", async () => {
    const gone = await TestPrinter.start();
    const port = String(gone.port);
    await gone.close();
    fireEvent.change(await open(), { target: { value: "127.0.0.1" } });
    fireEvent.change(screen.getByDisplayValue(String(printer.port)), { target: { value: port } });
    fireEvent.click(button("hardware.settings.testPrint"));
    expect(await screen.findByText(t("hardware.errors.PRINT_UNREACHABLE"))).toBeTruthy();
  });
});
