import type { en } from "./en";

type Texts<T> = { [K in keyof T]: T[K] extends string ? string : Texts<T[K]> };

/** The shape every language's table has: the English table's keys, any texts. */
export type StringTable = Texts<typeof en>;

type Leaves<T, Prefix extends string = ""> = {
  [K in keyof T & string]: T[K] extends string ? `${Prefix}${K}` : Leaves<T[K], `${Prefix}${K}.`>;
}[keyof T & string];

type PluralBase<K> = K extends `${infer Base}_one` | `${infer Base}_other` ? Base : never;

/** A dotted key of a text, or the base of a plural pair (looked up with `count`). */
export type StringKey = Leaves<StringTable> | PluralBase<Leaves<StringTable>>;

export type Language = "vi" | "en";

/** Values put into `{{name}}` placeholders, already formatted by the caller. */
export type StringValues = Readonly<Record<string, string | number>>;
