import type { StringTable } from "../table";

export const warnings: StringTable["warnings"] = {
  updateRequired: {
    title: "Cần cập nhật phần mềm POS",
    body: "Máy chủ yêu cầu phiên bản mới hơn. Hãy báo chủ cửa hàng cập nhật máy này; việc đồng bộ có thể không hoạt động cho tới khi cập nhật.",
  },
  clockSkew: {
    title: "Đồng hồ máy bị lệch",
    body: "Giờ trên máy lệch khoảng {{minutes}} phút so với máy chủ. Hóa đơn và giao dịch sẽ mang giờ sai. Hãy chỉnh lại ngày giờ trong phần cài đặt của hệ thống.",
  },
  leaseExpiring: {
    title: "Sắp hết hạn đăng nhập khi mất mạng",
    body: "Cần kết nối mạng trước {{when}} để giữ khả năng đăng nhập và bán hàng khi mất mạng.",
  },
};
