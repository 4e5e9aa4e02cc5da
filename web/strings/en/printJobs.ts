export const printJobs = {
  interrupted:
    "The app was closed while printing, so it is not known whether it printed. Check the printer and print again if needed.",
  NO_PRINTER: "This counter has no printer set up.",
  BAD_PAYLOAD: "The print job data is not valid.",
  UNSUPPORTED: "This counter cannot print this kind of job yet.",
  OTHER: "Could not print. Check the printer.",
};
