export const device = {
  revoked: {
    title: "This machine was revoked from the store",
    body: "It can no longer sync. Transactions not yet sent are kept on this machine — do not delete data or reinstall. Tell the store owner.",
  },
  replaced: {
    title: "This machine was paired again somewhere else",
    body: "Its key no longer works, so it cannot sync any more. Transactions not yet sent are kept on this machine — do not delete data or reinstall. Tell the store owner.",
  },
  repair: "Pair again",
};
