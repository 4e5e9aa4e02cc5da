export const nav = {
  sync: "Sync",
  sale: "Sale",
  cash: "Cash shift",
  label: "Main menu",
  home: "Home",
  devices: "Devices",
  customers: "Customers",
  orders: "Sales",
  inventory: "Stock",
};
