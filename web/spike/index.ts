export { SearchBenchmarkPage } from "./SearchBenchmarkPage";
export { ReceiptPreviewPage } from "./ReceiptPreviewPage";
export { DeviceTestPage } from "./DeviceTestPage";
