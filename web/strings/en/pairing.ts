export const pairing = {
  title: "Pair this machine with a store",
  titleAgain: "Pair this machine again",
  howTo:
    "On the store's website, the owner creates a 6-digit pairing code for this machine. Enter the store address and that code below.",
  againNote:
    "This machine's key no longer works. Pairing it again with a new code keeps the data on this machine when it is the same device.",
  server: "Server",
  serverProduction: "Quillmere (standard)",
  serverCustom: "Other server",
  serverAddress: "Server address",
  store: "Store address",
  storeHint: "The short name of the store's web address, for example {{example}}",
  code: "Pairing code",
  codeHint: "The 6 digits shown on the website. A code works only once.",
  submit: "Pair",
  pairing: "Pairing…",
  cancel: "Not now",
  errors: {
    invalidCode: "The code is wrong, expired or already used. Make a new one on the website and enter it again.",
    locked: "Too many wrong tries. Wait about {{minutes}} minutes and try again.",
    storeNotFound: "That store was not found. Check the store address.",
    badRequest: "Something is not valid. Check the store address and the 6-digit code.",
    serverTrouble: "The server is having trouble. Try again in a few minutes.",
    network: "Cannot reach the server. Check the network and try again.",
    badSlug: "The store address has only lower-case letters, digits and hyphens.",
    badCode: "The pairing code is exactly 6 digits.",
    badOrigin: "The server address must start with https:// (or http:// to this machine when testing).",
    otherDeviceUnsent:
      "This machine still holds unsent transactions of another device, so it cannot be paired to a new one. Tell Quillmere.",
    localFailed:
      "The pairing could not be saved on this machine. The code is used up: make a new one on the website and try again.",
    secretFailed:
      "The system keyring would not store the machine's key. The code is used up: make a new one on the website and try again.",
    other: "Could not pair. Try again; if it keeps failing, make a new code on the website.",
  },
};
