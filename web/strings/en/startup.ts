export const startup = {
  checking: "Starting…",
  migrating: "Upgrading data…",
};
