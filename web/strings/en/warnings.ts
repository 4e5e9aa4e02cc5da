export const warnings = {
  updateRequired: {
    title: "POS software update needed",
    body: "The server needs a newer version. Ask the store owner to update this machine; syncing may not work until then.",
  },
  clockSkew: {
    title: "This machine's clock is off",
    body: "The time on this machine differs by about {{minutes}} minutes from the server. Receipts and transactions will carry the wrong time. Fix the computer's date and time in the system settings.",
  },
  leaseExpiring: {
    title: "Offline sign-in is running out",
    body: "Connect to the network before {{when}} to keep signing in and selling while offline.",
  },
};
