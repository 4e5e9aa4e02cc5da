/**
 * The focused text field whose job is a code (marked `data-scan-code`: a new product's barcode, a
 * label to try), in a dialog or not: a scan there is the field's value, not the screen's.
 */
export function focusedCodeField(doc: Document | undefined): HTMLInputElement | null {
  // Driven outside a page, the controller has no document and no field to type into.
  const active = doc?.activeElement;
  return active?.tagName === "INPUT" && active.hasAttribute("data-scan-code") ? (active as HTMLInputElement) : null;
}
