import type { StringTable } from "../table";

export const update: StringTable["update"] = {
  available: "Có phiên bản mới {{version}}.",
  waitSale: "Hoàn tất đơn đang bán rồi mới cập nhật được.",
  waitUnsent: "Cần gửi hết giao dịch lên máy chủ trước (xem trang Đồng bộ).",
  install: "Cập nhật ngay",
  installVersion: "Cập nhật lên {{version}}",
  installing: "Đang cập nhật…",
  checkNow: "Kiểm tra cập nhật",
  checking: "Đang kiểm tra…",
  checkAgain: "Kiểm tra lại",
  upToDate: "Đang dùng bản mới nhất (kiểm tra lúc {{time}}).",
  errors: {
    UPDATE_CHECK_FAILED:
      "Chưa kiểm tra được bản cập nhật (mất mạng hoặc máy chủ cập nhật chưa trả lời). Máy sẽ tự thử lại.",
    UPDATE_INSTALL_FAILED: "Cài bản cập nhật chưa được. Bản đang dùng vẫn nguyên vẹn; hãy thử lại sau.",
    UPDATE_NOT_CONFIGURED: "Chưa cấu hình nơi lấy bản cập nhật. Hãy báo bộ phận hỗ trợ.",
    UPDATE_NONE: "Đang dùng bản mới nhất.",
    other: "Có lỗi khi cập nhật. Hãy thử lại hoặc báo bộ phận hỗ trợ.",
  },
  required: {
    title: "Cần cập nhật phần mềm để tiếp tục bán",
    body: "Máy chủ đã chuyển sang phiên bản mới hơn và phần mềm trên máy này không còn gửi được giao dịch cho máy chủ. Hãy cập nhật để tiếp tục bán hàng.",
    safe: "Dữ liệu trên máy được giữ nguyên và sẽ tự gửi lên sau khi cập nhật.",
    notFound: "Chưa tìm thấy bản cập nhật. Hãy kiểm tra kết nối mạng rồi bấm Kiểm tra lại, hoặc báo bộ phận hỗ trợ.",
  },
  settings: {
    title: "Phần mềm và khởi động",
    version: "Phiên bản đang dùng: {{version}}",
    hint: "Máy tự kiểm tra vài giờ một lần. Có bản mới thì máy hỏi bạn và chỉ cài khi bạn đồng ý.",
  },
  autostart: {
    label: "Tự mở khi tôi đăng nhập vào máy tính này",
    hint: "Mở POS ngay khi bạn đăng nhập vào máy tính này, để quầy sẵn sàng sau khi mất điện hoặc khởi động lại.",
    failed: "Chưa đổi được. Hãy thử lại hoặc báo bộ phận hỗ trợ.",
  },
  ask: {
    body: "Bạn có muốn cập nhật không? Dữ liệu trên máy được giữ nguyên.",
    notes: "Nội dung cập nhật",
    time: "Mất khoảng một phút. Ở bước cài đặt, phần mềm đóng vài giây rồi tự mở lại.",
    later: "Để sau",
    now: "Cập nhật",
    retry: "Thử lại",
  },
  progress: {
    title: "Đang cập nhật lên phiên bản {{version}}",
    preparing: "Đang sao lưu dữ liệu…",
    download: "Đang tải bản mới…",
    install: "Đang cài đặt. Phần mềm sẽ đóng vài giây rồi tự mở lại.",
    keepOn: "Đừng tắt máy trong lúc cập nhật.",
  },
};
