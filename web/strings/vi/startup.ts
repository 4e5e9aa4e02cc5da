import type { StringTable } from "../table";

export const startup: StringTable["startup"] = {
  checking: "Đang khởi động…",
  migrating: "Đang nâng cấp dữ liệu…",
};
