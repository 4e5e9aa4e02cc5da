import { type StringKey, type StringValues, useT } from "../strings";

export interface Note {
  tone: "ok" | "error";
  key: StringKey;
  values?: StringValues;
}

/** The outcome line of a settings section. */
export function SectionNote({ note }: { note: Note | null }) {
  const t = useT();
  if (!note) return null;
  return (
    <p className={`device-message device-message-${note.tone}`} role={note.tone === "error" ? "alert" : "status"}>
      {t(note.key, note.values)}
    </p>
  );
}
