export * from "./bytes";
export * from "./code128";
export * from "./encode";
export * from "./layout";
export * from "./render";
export * from "./sample";
export * from "./types";
