import type { StringTable } from "../table";

export const home: StringTable["home"] = {
  title: "Trang chủ",
  soon: "Sắp ra mắt",
  tiles: {
    sale: "Bán hàng",
    cash: "Ca thu ngân",
    customers: "Khách hàng",
    inventory: "Kho hàng",
    returns: "Đơn hàng / Trả hàng",
    devices: "Thiết bị",
    labels: "In tem nhãn",
    sync: "Đồng bộ",
  },
  welcome: "Xin chào {{name}}, hôm nay bạn muốn làm gì?",
};
