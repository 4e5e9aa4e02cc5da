import type { StringTable } from "../table";

export const about: StringTable["about"] = {
  title: "Thông tin phần mềm",
  version: "Phiên bản",
  os: "Hệ điều hành",
  core: "Lõi ứng dụng",
  coreOk: "Đã kết nối",
  coreOff: "Không chạy (trình duyệt)",
  unknown: "—",
};
