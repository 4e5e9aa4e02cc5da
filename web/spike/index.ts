export { SearchBenchmarkPage } from "./SearchBenchmarkPage";
