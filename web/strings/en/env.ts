export const env = {
  browser: "Running in a browser without the native host",
};
