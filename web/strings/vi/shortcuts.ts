import type { StringTable } from "../table";

export const shortcuts: StringTable["shortcuts"] = {
  title: "Phím tắt",
  help: "Phím tắt",
  language: "Đổi ngôn ngữ",
  close: "Đóng",
  empty: "Chưa có phím tắt nào",
  bar: "Phím tắt trên màn hình này",
  lock: "Khóa màn hình",
  sync: "Màn hình đồng bộ",
  cash: "Ca thu ngân (mở / đóng ca)",
};
