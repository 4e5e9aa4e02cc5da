export const error = {
  title: "Something went wrong",
  body: "The app hit an unexpected problem. Transactions already saved are still on this machine. You can try again; if it keeps happening, tell support.",
  retry: "Try again",
  detail: "Technical details",
};
