export const unpair = {
  title: "Unpair this machine?",
  warning:
    "All of this store's data on this machine will be erased: products, staff, customers, sales and settings. To use it again you will need a new pairing code.",
  ownerPin: "Owner's PIN",
  confirm: "Unpair",
  working: "Unpairing…",
  cancel: "Keep",
  errors: {
    unsent:
      "{{count}} transactions have not been sent to the server yet. Let the machine finish syncing (it needs the network) and try again.",
    pinNotSet: "The store owner has not set a PIN, so this cannot be confirmed. Set the owner's PIN on the website.",
    pinFormat: "A PIN is 6 digits.",
    wrongPin: "Wrong PIN. {{left}} tries left.",
    locked: "Too many wrong tries. Wait about {{minutes}} minutes.",
    failed: "Could not unpair. Try again.",
  },
};
