import type { StringTable } from "../table";
import { app } from "./app";
import { error } from "./error";

export const vi: StringTable = { app, error };
