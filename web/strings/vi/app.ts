import type { StringTable } from "../table";

export const app: StringTable["app"] = {
  name: "Quillmere POS",
  tagline: "Máy bán hàng hoạt động cả khi mất mạng",
};
