import type { StringTable } from "../table";

export const login: StringTable["login"] = {
  title: "Ai đang bán hàng?",
  titleIdle: "Màn hình đã khóa",
  pick: "Chọn tên của bạn.",
  enterPin: "Nhập PIN của {{name}}.",
  loading: "Đang tải danh sách nhân viên…",
  nobody: "Chưa có nhân viên nào có PIN ở chi nhánh này. Hãy đặt PIN cho nhân viên trên web (Nhân viên).",
  offlineNote: "Đang mất mạng: đăng nhập được nếu bạn đã đăng nhập gần đây trên máy này.",
  needsNetwork: "Cần có mạng để đăng nhập",
  pinLabel: "PIN",
  erase: "Xóa",
  submit: "Đăng nhập",
  someoneElse: "Người khác",
  sessionGroup: "Nhân viên đang đăng nhập",
  lock: "Khóa",
  switch: "Đổi người",
  errors: {
    wrongPin: "PIN không đúng. Còn {{left}} lần thử.",
    locked: "Nhập sai quá nhiều lần. Hãy đợi khoảng {{minutes}} phút.",
    needsNetwork: "Đã quá hạn đăng nhập khi mất mạng. Hãy kết nối mạng để đăng nhập lại.",
    notAvailable: "Người này không đăng nhập được trên máy này lúc mất mạng.",
    pinFormat: "PIN gồm 6 chữ số.",
    failed: "Không đăng nhập được. Hãy thử lại.",
  },
  revoked:
    "Quyền đăng nhập trên máy này của bạn đã bị thay đổi hoặc thu hồi. Hãy hỏi chủ cửa hàng, hoặc kết nối mạng rồi đăng nhập lại.",
};
