import type { StringTable } from "../table";

export const nav: StringTable["nav"] = {
  sync: "Đồng bộ",
  sale: "Bán hàng",
  cash: "Ca thu ngân",
  label: "Menu chính",
  home: "Trang chủ",
  devices: "Thiết bị",
  customers: "Khách hàng",
  orders: "Đơn hàng",
  inventory: "Kho",
};
