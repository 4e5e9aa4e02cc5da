import type { StringTable } from "../table";

export const unpair: StringTable["unpair"] = {
  title: "Hủy ghép máy này?",
  warning:
    "Toàn bộ dữ liệu của cửa hàng trên máy này sẽ bị xóa: sản phẩm, nhân viên, khách hàng, đơn hàng và cài đặt. Muốn dùng lại, bạn cần một mã ghép máy mới.",
  ownerPin: "PIN của chủ cửa hàng",
  confirm: "Hủy ghép",
  working: "Đang hủy ghép…",
  cancel: "Giữ lại",
  errors: {
    unsent: "Còn {{count}} giao dịch chưa được gửi lên máy chủ. Hãy để máy đồng bộ xong (cần có mạng) rồi thử lại.",
    pinNotSet: "Chủ cửa hàng chưa đặt PIN nên chưa thể xác nhận. Hãy đặt PIN cho chủ cửa hàng trên web.",
    pinFormat: "PIN gồm 6 chữ số.",
    wrongPin: "PIN không đúng. Còn {{left}} lần thử.",
    locked: "Nhập sai quá nhiều lần. Hãy đợi khoảng {{minutes}} phút.",
    failed: "Không hủy ghép được. Hãy thử lại.",
  },
};
