import type { StringTable } from "../table";

export const status: StringTable["status"] = {
  label: "Trạng thái",
  online: "Trực tuyến",
  offline: "Mất mạng",
  pending: "Chờ đồng bộ",
  pendingCount: "{{count}} giao dịch",
  lastSync: "Đồng bộ lần cuối",
  neverSynced: "Chưa đồng bộ",
  cashier: "Thu ngân",
  branch: "Chi nhánh",
  device: "Máy",
  none: "—",
  clock: "Lệch giờ",
};
