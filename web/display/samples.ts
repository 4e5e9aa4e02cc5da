// The built-in states the settings section sends to try the customer screen.
import type { CustomerDisplayState, DisplayLanguage, DisplayMode } from "./state";

const sampleStore = "Tạp hóa Minh An";

export function sampleDisplayState(mode: DisplayMode, language: DisplayLanguage): CustomerDisplayState {
  const base = { storeName: sampleStore, language };
  switch (mode) {
    case "idle":
      return { mode, ...base, lines: [], total: 0 };
    case "thanks":
      return { mode, ...base, lines: [], total: 97_000, change: 3_000 };
    case "cart":
    case "payment": {
      const state: CustomerDisplayState = {
        mode,
        ...base,
        lines: [
          {
            name: "Sữa tươi Đà Lạt 1 lít",
            quantity: language === "en" ? "2 Box" : "2 Hộp",
            total: 64_000,
            unitPrice: 32_000,
            groupName: "Khách sỉ",
            listPrice: 35_000,
          },
          {
            name: "Mì Hảo Hảo tôm chua cay",
            quantity: language === "en" ? "10 Pack" : "10 Gói",
            total: 45_000,
            unitPrice: 4_500,
          },
        ],
        subtotal: 109_000,
        points: { used: 12, value: 12_000 },
        total: 97_000,
      };
      if (mode === "payment") {
        state.payment = { paid: 50_000, remaining: 47_000 };
        state.qr = "QUILLMERE-SAMPLE-47000";
      }
      return state;
    }
  }
}
