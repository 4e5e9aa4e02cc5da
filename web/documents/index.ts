export {
  businessDay,
  defaultOrderPrefix,
  defaultTimeZone,
  isNumberTaken,
  loadDocumentSettings,
  nextDocumentNumber,
  numberStillNext,
} from "./numbers";
export type { DocumentKind, DocumentNumber, StoreDocumentSettings } from "./numbers";
export { documentHeader, readDocumentTill, tillStillAsRead, writeDocument } from "./header";
export type { DocumentHeader, DocumentTill } from "./header";
