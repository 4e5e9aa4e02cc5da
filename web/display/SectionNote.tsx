import type { StringKey, StringValues } from "../strings";

export interface Note {
  tone: "ok" | "error";
  key: StringKey;
  values?: StringValues;
}
