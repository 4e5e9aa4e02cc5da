// A scan that arrives while a dialog is open is not meant for the page behind it.
export const dialogIsOpen = (doc: Document = document): boolean => doc.querySelector("dialog[open]") !== null;
