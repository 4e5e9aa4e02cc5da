// The main window at its smallest and at its usual size, in both UI languages: what a screen must fit.
export const windowSizes = [
  { width: 1024, height: 600 },
  { width: 1280, height: 800 },
] as const;

export const languagesAndWindows = (["vi", "en"] as const).flatMap((lang) =>
  windowSizes.map((viewport) => ({ lang, viewport })),
);
