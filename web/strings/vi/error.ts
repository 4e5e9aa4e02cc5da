import type { StringTable } from "../table";

export const error: StringTable["error"] = {
  title: "Đã xảy ra lỗi",
  body: "Ứng dụng gặp sự cố ngoài ý muốn. Các giao dịch đã lưu vẫn nằm trong máy. Bạn có thể thử lại; nếu lỗi lặp lại, hãy báo cho bộ phận hỗ trợ.",
  retry: "Thử lại",
  detail: "Chi tiết kỹ thuật",
};
