const MARKS = /\p{M}/gu;
const SPACES = /\s+/g;
const NOT_TOKEN = /[^a-z0-9]+/;

/** The one folded form of every searchable text: no diacritics, đ as d, lower case, single spaces. */
export function foldSearchText(text: string): string {
  return text.normalize("NFD").replace(MARKS, "").replace(/[đĐ]/g, "d").toLowerCase().replace(SPACES, " ").trim();
}

export function searchTokens(text: string): string[] {
  return foldSearchText(text)
    .split(NOT_TOKEN)
    .filter((t) => t !== "");
}

/** Every token must start some word of the indexed text. */
export function prefixMatchQuery(tokens: readonly string[]): string {
  return tokens.map((t) => `"${t.replace(/"/g, '""')}"*`).join(" AND ");
}

/** A LIKE pattern for "contains", with the backslash as the escape character. */
export function likePattern(token: string): string {
  return `%${token.replace(/[\\%_]/g, "\\$&")}%`;
}
