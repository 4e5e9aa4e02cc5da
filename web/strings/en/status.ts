export const status = {
  label: "Status",
  online: "Online",
  offline: "Offline",
  pending: "Pending sync",
  pendingCount: "{{count}} transactions",
  lastSync: "Last sync",
  neverSynced: "Never synced",
  cashier: "Cashier",
  branch: "Branch",
  device: "Device",
  none: "—",
  clock: "Clock off",
};
