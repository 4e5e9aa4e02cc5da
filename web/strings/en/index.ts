// The English table, one module per top-level group; its shape is the key set
// that every other table must match.
import { app } from "./app";
import { error } from "./error";

export const en = { app, error };
