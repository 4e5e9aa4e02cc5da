export const shortcuts = {
  title: "Keyboard shortcuts",
  help: "Shortcuts",
  language: "Switch language",
  close: "Close",
  empty: "No shortcuts yet",
  bar: "Shortcuts on this screen",
  lock: "Lock screen",
  sync: "Sync status",
  cash: "Cash shift (open / close)",
};
