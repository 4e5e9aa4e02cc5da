import type { StringTable } from "../table";

export const device: StringTable["device"] = {
  revoked: {
    title: "Máy này đã bị thu hồi khỏi cửa hàng",
    body: "Máy không còn đồng bộ được. Các giao dịch chưa gửi vẫn được giữ nguyên trên máy — đừng xóa dữ liệu hay cài lại. Hãy báo chủ cửa hàng.",
  },
  replaced: {
    title: "Máy này đã được ghép lại ở nơi khác",
    body: "Khóa của máy không còn dùng được nên không đồng bộ được nữa. Các giao dịch chưa gửi vẫn được giữ nguyên trên máy — đừng xóa dữ liệu hay cài lại. Hãy báo chủ cửa hàng.",
  },
  repair: "Ghép lại máy",
};
