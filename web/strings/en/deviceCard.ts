export const deviceCard = {
  title: "This machine",
  device: "Device",
  branch: "Branch",
  store: "Store",
  unpair: "Unpair this machine",
};
