import type { ReceiptData } from "./types";

/** A fixed Vietnamese grocery receipt for test prints and previews. */
export const sampleReceipt: ReceiptData = {
  storeName: "Tạp hóa Ông Ổn",
  address: "12 Nguyễn Thị Minh Khai, Phường Đa Kao, Quận 1, TP. Hồ Chí Minh",
  phone: "0901 234 567",
  title: "HÓA ĐƠN BÁN HÀNG",
  orderNumber: "HD-20261006-0042",
  dateTime: "06/10/2026 10:45",
  cashier: "Nguyễn Thị Hồng",
  lines: [
    { name: "Nước suối Lavie 500ml", quantity: "6", unitPrice: 9_000, total: 54_000 },
    { name: "Mì gói Hảo Hảo tôm chua cay", quantity: "10", unitPrice: 4_500, total: 45_000 },
    {
      name: "Dầu ăn Tường An cao cấp chai nhựa một lít rưỡi loại đặc biệt cho nhà hàng",
      quantity: "2",
      unitPrice: 32_500,
      total: 65_000,
    },
    { name: "Thịt heo ba rọi", quantity: "0,85 kg", unitPrice: 135_000, total: 114_750 },
  ],
  subtotal: 278_750,
  discount: 8_750,
  total: 270_000,
  paymentMethod: "Tiền mặt",
  paid: 300_000,
  change: 30_000,
  footer: "Cảm ơn quý khách — Hẹn gặp lại!",
};
