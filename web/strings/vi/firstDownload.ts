import type { StringTable } from "../table";

export const firstDownload: StringTable["firstDownload"] = {
  title: "Đang chuẩn bị máy bán hàng",
  intro:
    "Máy đang tải một lần sản phẩm, nhân viên, khách hàng và cài đặt của cửa hàng. Việc này chỉ diễn ra sau khi ghép máy; hãy giữ kết nối mạng cho tới khi xong.",
  step: {
    catalog: "Đang tải danh mục sản phẩm…",
    finish: "Đang hoàn tất…",
    tenant_settings: "Cài đặt cửa hàng",
    branches: "Chi nhánh",
    roles: "Vai trò và quyền",
    tenant_members: "Nhân viên",
    customers: "Khách hàng",
    cash_sessions: "Ca thu ngân đang mở",
    suppliers: "Nhà cung cấp",
    store_products: "Sản phẩm và giá bán của cửa hàng",
    stock_balances: "Tồn kho",
    print_jobs: "Lệnh in",
    bank_accounts: "Tài khoản ngân hàng",
    customer_price_groups: "Nhóm giá khách hàng",
    store_product_group_prices: "Giá theo nhóm",
    store_profile: "Thông tin cửa hàng",
    customer_group_discount_rules: "Quy tắc giảm giá theo nhóm",
    sales_orders: "Đơn hàng",
  },
  catalogCount: "{{done}} / {{total}} sản phẩm",
  tablesCount: "{{done}} / {{total}} nhóm dữ liệu",
  working: "Đang xử lý…",
  retrying: "Đường truyền bị ngắt hoặc máy chủ đang bận — đang thử lại…",
  retry: "Thử lại",
  failed: {
    offline: "Mất kết nối khi đang tải dữ liệu.",
    server: "Máy chủ không trả dữ liệu như mong đợi.",
    data: "Dữ liệu tải về không hợp lệ.",
    kept: "Phần đã tải được giữ lại; bấm Thử lại để tải tiếp.",
  },
};
