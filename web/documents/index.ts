export {
  businessDay,
  defaultOrderPrefix,
  defaultTimeZone,
  isNumberTaken,
  loadDocumentSettings,
  nextDocumentNumber,
} from "./numbers";
export type { DocumentKind, DocumentNumber, StoreDocumentSettings } from "./numbers";
export { documentHeader, readDocumentTill, writeDocument } from "./header";
export type { DocumentHeader, DocumentTill } from "./header";
