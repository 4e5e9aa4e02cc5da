import type { StringTable } from "../table";

export const labels: StringTable["labels"] = {
  title: "In tem nhãn",
  find: "Tìm mặt hàng",
  search: "Gõ tên mặt hàng hoặc quét mã vạch",
  results: "Mặt hàng tìm được",
  hint: "Quét mã hàng hoặc gõ vài chữ trong tên.",
  none: "Không tìm thấy mặt hàng nào.",
  notSold: "Mã {{code}} có trong danh mục chung nhưng cửa hàng chưa bán mặt hàng này.",
  unknownCode: "Không tìm thấy mã {{code}}.",
  noPermission: "Bạn không có quyền in tem. Hãy nhờ chủ cửa hàng hoặc quản lý.",
  queue: "Tem cần in",
  template: "Mẫu tem",
  templateHelp: {
    SHELF: "Tên hàng, giá in lớn và mã vạch bên dưới — để dán kệ.",
    PRODUCT: "Mã vạch lớn chiếm gần hết tem, giá in ở góc — cho hàng chưa có mã vạch.",
    PER_KG: "Giá một kilôgam và mã PLU, không có mã vạch — cho hàng bán theo cân.",
  },
  empty: "Chưa có tem nào. Hãy quét hoặc chọn mặt hàng bên trái.",
  noCode: "không có mã vạch",
  copies: "Số tem",
  copiesFor: "Số tem của {{name}}",
  remove: "Bỏ khỏi danh sách",
  preview: "Xem trước ({{w}} × {{h}} mm)",
  previewLabel: "Bản xem trước của tem",
  warnings: {
    BARCODE_TOO_SMALL:
      "Tem quá hẹp nên vạch của mã vạch rất mảnh, máy quét có thể không đọc được. Dùng tem rộng hơn hoặc máy in 300 dpi.",
    NO_BARCODE: "Mã của mặt hàng này không vẽ được thành mã vạch nên tem không có mã vạch.",
  },
  noPrinter: "Chưa chọn máy in tem.",
  setupPrinter: "Cài đặt máy in tem",
  total: "Tổng cộng {{count}} tem",
  clear: "Xóa danh sách",
  print: "In {{count}} tem",
  printed: "Đã gửi {{count}} tem tới máy in.",
  errors: {
    NO_PRINTER: "Hãy chọn và lưu máy in tem ở Thiết bị trước.",
    NOTHING: "Không có tem nào để in.",
    FAILED: "Không gửi được sang máy in tem. Kiểm tra máy in đã bật và đã nối, hoặc thử in tem thử trong Thiết bị.",
  },
};
