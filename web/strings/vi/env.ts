import type { StringTable } from "../table";

export const env: StringTable["env"] = {
  browser: "Đang chạy trong trình duyệt, không có phần lõi của ứng dụng",
};
