export const language = {
  label: "Language",
  vi: "Tiếng Việt",
  en: "English",
  switchTo: "Switch to {{language}}",
};
