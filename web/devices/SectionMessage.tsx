import { type StringKey, type StringValues, useT } from "../strings";

/** The outcome of a device section's last action, worded when it is shown. */
export interface SectionMessage {
  tone: "ok" | "error";
  key: StringKey;
  values?: StringValues;
}

/**
 * A section's outcome line ("Saved.", a problem): its room is kept while it is empty, so a line that
 * comes or goes moves none of the controls around it.
 */
export function MessageLine({ message }: { message: SectionMessage | null }) {
  const t = useT();
  return (
    <p
      className={
        message ? `device-message device-outcome device-message-${message.tone}` : "device-message device-outcome"
      }
      role={message?.tone === "error" ? "alert" : "status"}
    >
      {message ? t(message.key, message.values) : ""}
    </p>
  );
}
