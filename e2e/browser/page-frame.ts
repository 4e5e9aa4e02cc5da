// The room the main layout leaves a page: its header and shortcut bar take 122 px above and 77 px
// below at both window sizes. A harness that mounts a page alone gives it the same.
export const pageFrame = { position: "fixed", top: 122, bottom: 77, left: 0, right: 0 } as const;
