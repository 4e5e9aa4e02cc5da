import type { StringTable } from "../table";

export const pairing: StringTable["pairing"] = {
  title: "Ghép máy này với cửa hàng",
  titleAgain: "Ghép lại máy này",
  howTo:
    "Trên trang web của cửa hàng, chủ cửa hàng tạo một mã ghép máy 6 số cho máy này. Nhập địa chỉ cửa hàng và mã đó vào bên dưới.",
  againNote:
    "Khóa của máy này không còn dùng được. Ghép lại bằng mã mới sẽ giữ nguyên dữ liệu trên máy nếu vẫn là cùng một máy.",
  server: "Máy chủ",
  serverProduction: "Quillmere (mặc định)",
  serverCustom: "Máy chủ khác",
  serverAddress: "Địa chỉ máy chủ",
  store: "Địa chỉ cửa hàng",
  storeHint: "Tên ngắn trong địa chỉ web của cửa hàng, ví dụ {{example}}",
  code: "Mã ghép máy",
  codeHint: "6 chữ số hiện trên web. Mỗi mã chỉ dùng được một lần.",
  submit: "Ghép máy",
  pairing: "Đang ghép máy…",
  cancel: "Để sau",
  errors: {
    invalidCode: "Mã không đúng, đã hết hạn hoặc đã được dùng. Hãy tạo mã mới trên web rồi nhập lại.",
    locked: "Nhập sai quá nhiều lần. Hãy đợi khoảng {{minutes}} phút rồi thử lại.",
    storeNotFound: "Không tìm thấy cửa hàng này. Kiểm tra lại địa chỉ cửa hàng.",
    badRequest: "Thông tin chưa hợp lệ. Kiểm tra địa chỉ cửa hàng và mã 6 số.",
    serverTrouble: "Máy chủ đang gặp sự cố. Hãy thử lại sau ít phút.",
    network: "Không kết nối được máy chủ. Kiểm tra mạng rồi thử lại.",
    badSlug: "Địa chỉ cửa hàng chỉ gồm chữ thường, số và dấu gạch ngang.",
    badCode: "Mã ghép máy gồm đúng 6 chữ số.",
    badOrigin: "Địa chỉ máy chủ phải bắt đầu bằng https:// (hoặc http:// tới chính máy này khi thử nghiệm).",
    otherDeviceUnsent:
      "Máy này còn giao dịch chưa gửi của một máy khác nên không thể ghép sang máy mới. Hãy báo Quillmere.",
    localFailed: "Không lưu được thông tin ghép máy vào máy này. Mã đã dùng, hãy tạo mã mới trên web và thử lại.",
    secretFailed: "Kho khóa của hệ thống không cho lưu khóa của máy. Mã đã dùng, hãy tạo mã mới trên web và thử lại.",
    other: "Không ghép được máy. Hãy thử lại; nếu vẫn lỗi, tạo mã mới trên web.",
  },
};
