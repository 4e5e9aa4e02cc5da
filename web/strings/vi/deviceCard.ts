import type { StringTable } from "../table";

export const deviceCard: StringTable["deviceCard"] = {
  title: "Máy này",
  device: "Máy",
  branch: "Chi nhánh",
  store: "Cửa hàng",
  unpair: "Hủy ghép máy này",
};
