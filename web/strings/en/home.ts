export const home = {
  title: "Home",
  soon: "Coming soon",
  tiles: {
    sale: "Sale",
    cash: "Cash session",
    customers: "Customers",
    inventory: "Stock",
    returns: "Sales / Returns",
    devices: "Devices",
    labels: "Print labels",
    sync: "Sync",
  },
  welcome: "Hello {{name}}, what would you like to do today?",
};
