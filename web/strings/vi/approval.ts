import type { StringTable } from "../table";

export const approval: StringTable["approval"] = {
  title: "Cần quản lý duyệt",
  loading: "Đang tải danh sách quản lý…",
  nobody:
    "Máy này chưa có quản lý nào có PIN và quyền thực hiện việc này. Hãy nhờ chủ cửa hàng đặt PIN cho quản lý trên website.",
  enterPin: "{{name}}, hãy nhập PIN để duyệt.",
  confirm: "Duyệt",
  someoneElse: "Người khác",
  cancel: "Hủy",
  errors: {
    notAllowed: "Người này không có quyền duyệt việc này.",
    needsNetwork: "PIN của quản lý này đã quá hạn dùng khi mất mạng. Hãy kết nối mạng hoặc chọn người khác.",
    failed: "Không duyệt được. Hãy thử lại.",
  },
  cancelTitle: "Hủy đơn hàng này",
  returnTitle: "Nhận trả hàng của đơn này",
  discountTitle: "Giảm giá cho đơn này",
  drawerTitle: "Mở két tiền khi không bán hàng",
  approvedBy: "Được duyệt bởi {{name}}",
  needsManager: "Cần PIN của quản lý",
};
