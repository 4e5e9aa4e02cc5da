import { describe, expect, it } from "vitest";
import { DrawerError, canOpenDrawer, drawerKickBytes } from "../devices";
import { Translator, formatReceiptDateTime, quantityText, stringTables } from "../strings";
import {
  debtSlipBlocks,
  looksLikeReceiptBarcode,
  parseReceiptTemplate,
  receiptBarcodeText,
} from "./receipts";
import type { DebtSlipData } from "./receipts";

describe("receipt texts", () => {
  it.each([
    [850, "0,85"],
    [2000, "2"],
    [1500, "1,5"],
    [1, "0,001"],
    [123456, "123,456"],
  ])("writes %d thousandths as %s", (milli, text) => {
    expect(quantityText(milli, ",")).toBe(text);
  });

  it("writes the time in the store's zone on a 24-hour clock", () => {
    expect(formatReceiptDateTime("Asia/Ho_Chi_Minh", "2026-01-02T17:05:00.000Z")).toBe("03/01/2026 00:05");
    expect(formatReceiptDateTime("Europe/London", "2026-07-02T13:45:00.000Z")).toBe("02/07/2026 14:45");
    expect(formatReceiptDateTime("Not/AZone", "2026-01-02T03:04:00.000Z")).toBe("02/01/2026 10:04");
  });

  it.each([
    ["HD-Q01-260102-000001", "Q01260102000001"],
    ["Q01-260102-000001", "Q01260102000001"],
    ["HD-TH-Q01-260102-000001", "THQ01260102000001"],
    ["HD0001", "HD0001"],
  ])("reads %s as the barcode %s", (number, text) => {
    expect(receiptBarcodeText(number)).toBe(text);
  });

  it("recognises a scanned receipt barcode", () => {
    expect(looksLikeReceiptBarcode(" Q01260102000001 ")).toBe(true);
    expect(looksLikeReceiptBarcode("Q012601")).toBe(false);
    expect(looksLikeReceiptBarcode("Q01-260102-0001")).toBe(false);
  });

  it("reads an unreadable template as the empty one", () => {
    expect(parseReceiptTemplate("{oops")).toEqual({});
    expect(parseReceiptTemplate("[1]")).toEqual({});
    expect(parseReceiptTemplate('{"show_barcode":false}')).toEqual({ show_barcode: false });
  });
});

describe("debt slip", () => {
  const slip: DebtSlipData = {
    paymentId: "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b",
    storeName: "Tạp hóa An",
    address: null,
    phone: "0901",
    customerName: "Chị Ba",
    customerPhone: null,
    amount: 150_000,
    method: "CASH",
    reference: null,
    note: null,
    debtBefore: 200_000,
    debtAfter: 50_000,
    receivedBy: "Hồng",
    at: "2026-01-02T03:04:00.000Z",
    timeZone: "Asia/Ho_Chi_Minh",
    hasCash: true,
  };

  it("uses the UI language for its labels", () => {
    const english = new Translator(stringTables, "en", "en");
    const blocks = debtSlipBlocks(slip, true, (key, values) => english.t(key, values));
    expect(blocks).toContainEqual({ kind: "center", text: "DEBT PAYMENT SLIP — COPY", bold: true, size: "title" });
    expect(blocks).toContainEqual({ kind: "center", text: "Slip no.: 2E3F4A5B", size: "caption" });
    expect(blocks).toContainEqual({ kind: "pair", left: "Paid by", right: "Cash" });
    expect(blocks).toContainEqual({ kind: "pair", left: "AMOUNT PAID", right: "150.000", bold: true, size: "large" });
    expect(blocks).toContainEqual({ kind: "pair", left: "Debt after", right: "50.000", bold: true });
    expect(blocks.at(-1)).toEqual({ kind: "center", text: "Thank you", size: "caption" });
    expect(blocks.filter((b) => b.kind === "rule")).toHaveLength(2);
  });
});

describe("cash drawer rules", () => {
  const member = { memberId: "m1", displayName: "Hồng", isOwner: false, permissions: ["sale.create"] };

  it("lets owners and managers open the drawer", () => {
    expect(canOpenDrawer(null)).toBe(false);
    expect(canOpenDrawer(member)).toBe(false);
    expect(canOpenDrawer({ ...member, isOwner: true })).toBe(true);
    expect(canOpenDrawer({ ...member, permissions: ["cash.drawer.open"] })).toBe(true);
    expect(canOpenDrawer({ ...member, permissions: ["cash.session.manage"] })).toBe(true);
  });

  it("kicks the chosen pin after a reset", () => {
    const target = { kind: "serial", port: "COM1" } as const;
    expect(drawerKickBytes({ target, paper: "80mm", mode: "text" })).toEqual([27, 64, 27, 112, 0, 25, 250]);
    expect(drawerKickBytes({ target, paper: "80mm", mode: "text", drawerPin: 1 })).toEqual([
      27, 64, 27, 112, 1, 25, 250,
    ]);
  });

  it("names the print code in a failure's message", () => {
    expect(new DrawerError("FAILED", "no answer", "PRINT_UNREACHABLE").message).toBe(
      "FAILED/PRINT_UNREACHABLE: no answer",
    );
    expect(new DrawerError("NOT_ALLOWED").message).toBe("NOT_ALLOWED");
  });
});
