import { hasText, type StringKey, useT } from "../strings";

/** A group of texts with an `errors` table that has an `OTHER` entry, e.g. "cash.moves". */
export type ErrorGroup = {
  [K in StringKey]: K extends `${infer Group}.errors.OTHER` ? Group : never;
}[StringKey];

/** A failure's text: the group's text for the code, else the group's `OTHER`. */
export function ErrorLine({
  group,
  code,
  className = "error-line",
}: {
  group: ErrorGroup;
  code: string;
  className?: string;
}) {
  const t = useT();
  const key = `${group}.errors.${code}`;
  return (
    <p className={className} role="alert">
      {t((hasText(key) ? key : `${group}.errors.OTHER`) as StringKey)}
    </p>
  );
}
