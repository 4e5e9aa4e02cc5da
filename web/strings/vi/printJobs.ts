import type { StringTable } from "../table";

export const printJobs: StringTable["printJobs"] = {
  interrupted: "Ứng dụng bị tắt giữa lúc đang in nên không rõ đã in chưa. Hãy kiểm tra máy in rồi in lại nếu cần.",
  NO_PRINTER: "Quầy này chưa cài máy in.",
  BAD_PAYLOAD: "Dữ liệu lệnh in không hợp lệ.",
  UNSUPPORTED: "Quầy này chưa in được loại lệnh này.",
  OTHER: "Không in được. Hãy kiểm tra máy in.",
};
