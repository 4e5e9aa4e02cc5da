export * from "./escpos";
export * from "./printClient";
export * from "./printerConfig";
