export const approval = {
  title: "Manager approval needed",
  loading: "Loading the managers…",
  nobody:
    "No manager on this machine has a PIN and the right to do this. Ask the owner to set a PIN for a manager on the website.",
  enterPin: "{{name}}, enter your PIN to approve.",
  confirm: "Approve",
  someoneElse: "Someone else",
  cancel: "Cancel",
  errors: {
    notAllowed: "This person may not approve this.",
    needsNetwork: "The offline PIN of this manager has expired. Connect to the network or pick someone else.",
    failed: "Could not approve. Try again.",
  },
  cancelTitle: "Cancel this order",
  returnTitle: "Take back goods from this order",
  discountTitle: "Give a discount on this sale",
  drawerTitle: "Open the drawer without a sale",
  approvedBy: "Approved by {{name}}",
  needsManager: "Needs a manager PIN",
};
