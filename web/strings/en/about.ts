export const about = {
  title: "About this software",
  version: "Version",
  os: "Operating system",
  core: "Native core",
  coreOk: "Connected",
  coreOff: "Not running (browser)",
  unknown: "—",
};
