import { vietQrPayload } from "./vietqr";
import { sampleReceipt } from "./escpos";
import type { ReceiptData } from "./escpos";

/** The sample receipt with every section filled, so one test page shows them all. */
export function testReceipt(title: string): ReceiptData {
  return {
    ...sampleReceipt,
    title,
    customer: { name: "Khách thử", phone: "0900 000 000" },
    debtBalance: 150_000,
    points: { earned: 27, balance: 1_240 },
    qr: {
      payload: vietQrPayload({ bin: "970436", accountNumber: "0123456789", amount: 150_000, note: "IN THU" }),
      caption: "Mã QR thử — quét bằng ứng dụng ngân hàng",
    },
  };
}
