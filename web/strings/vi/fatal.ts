import type { StringTable } from "../table";

export const fatal: StringTable["fatal"] = {
  title: "Không mở được dữ liệu của máy",
  code: "Mã lỗi: {{code}}",
  doNot:
    "Không xóa thư mục dữ liệu và không cài lại phần mềm — dữ liệu bán hàng chưa đồng bộ có thể đang nằm trong máy.",
  contact: "Hãy chụp màn hình này và liên hệ Quillmere để được hỗ trợ.",
  reasons: {
    DB_KEY_MISSING:
      "Dữ liệu bán hàng vẫn còn trên máy, nhưng khóa mở dữ liệu không còn trong kho khóa của hệ thống. Ứng dụng từ chối tạo khóa mới để không làm mất dữ liệu.",
    DB_KEY_REJECTED:
      "Khóa lưu trong kho khóa của hệ thống không mở được tệp dữ liệu này (khác tài khoản người dùng, hoặc tệp bị đổi).",
    DB_KEY_STORE: "Hệ thống không cho ứng dụng đọc nơi lưu khóa (kho khóa của hệ thống).",
    DB_NOT_ENCRYPTED: "Bản phần mềm này được dựng không có mã hóa dữ liệu nên không được phép chạy.",
    DB_PATH: "Không tạo hoặc không đọc được thư mục dữ liệu của máy.",
    DB_UNAVAILABLE: "Dữ liệu của máy chưa được mở.",
    other: "Không mở được cơ sở dữ liệu của máy.",
    DB_TOO_NEW:
      "Dữ liệu trên máy được tạo bởi một phiên bản Quillmere POS mới hơn bản đang chạy. Hãy cập nhật phần mềm lên bản mới nhất; không chỉnh sửa hay xóa dữ liệu.",
    BACKUP_FAILED:
      "Không tạo được bản sao lưu an toàn trước khi nâng cấp dữ liệu (có thể ổ đĩa đã đầy), nên ứng dụng chưa nâng cấp. Dữ liệu cũ vẫn nguyên vẹn. Hãy giải phóng dung lượng ổ đĩa rồi mở lại ứng dụng.",
    MIGRATION_CONFLICT:
      "Có một cửa sổ Quillmere POS khác đang nâng cấp dữ liệu cùng lúc. Hãy đóng hết các cửa sổ Quillmere POS rồi chỉ mở lại một cửa sổ.",
    MIGRATION_FAILED:
      "Việc nâng cấp dữ liệu không thành công và đã được hoàn tác — dữ liệu cũ vẫn nguyên vẹn. Hãy báo cho Quillmere kèm mã lỗi bên dưới; có thể dùng lại bản phần mềm trước đó trong lúc chờ.",
    MIGRATION_LOST_OUTBOX:
      "Việc nâng cấp dữ liệu bị chặn vì sẽ làm mất giao dịch chưa đồng bộ. Dữ liệu cũ vẫn nguyên vẹn. Hãy báo cho Quillmere kèm mã lỗi bên dưới.",
    MIGRATION_FORBIDDEN:
      "Bản nâng cấp dữ liệu của phần mềm này không an toàn nên bị từ chối. Dữ liệu cũ vẫn nguyên vẹn. Hãy báo cho Quillmere kèm mã lỗi bên dưới.",
    MIGRATION_LIST:
      "Danh sách nâng cấp dữ liệu của phần mềm này bị lỗi nên không được chạy. Dữ liệu cũ vẫn nguyên vẹn. Hãy báo cho Quillmere kèm mã lỗi bên dưới.",
  },
};
