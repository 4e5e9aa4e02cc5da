import type { StringTable } from "../table";

export const language: StringTable["language"] = {
  label: "Ngôn ngữ",
  vi: "Tiếng Việt",
  en: "English",
  switchTo: "Chuyển sang {{language}}",
};
