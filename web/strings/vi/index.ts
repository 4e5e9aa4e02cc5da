import type { StringTable } from "../table";
import { about } from "./about";
import { app } from "./app";
import { approval } from "./approval";
import { cash } from "./cash";
import { customer } from "./customer";
import { device } from "./device";
import { deviceCard } from "./deviceCard";
import { display } from "./display";
import { env } from "./env";
import { error } from "./error";
import { fatal } from "./fatal";
import { firstDownload } from "./firstDownload";
import { hardware } from "./hardware";
import { home } from "./home";
import { inventory } from "./inventory";
import { labels } from "./labels";
import { language } from "./language";
import { login } from "./login";
import { nav } from "./nav";
import { orders } from "./orders";
import { pairing } from "./pairing";
import { printJobs } from "./printJobs";
import { sale } from "./sale";
import { shortcuts } from "./shortcuts";
import { startup } from "./startup";
import { status } from "./status";
import { sync } from "./sync";
import { unpair } from "./unpair";
import { update } from "./update";
import { warnings } from "./warnings";

export const vi: StringTable = {
  app,
  language,
  status,
  shortcuts,
  home,
  about,
  startup,
  error,
  fatal,
  env,
  device,
  pairing,
  unpair,
  deviceCard,
  firstDownload,
  login,
  warnings,
  sync,
  nav,
  orders,
  sale,
  cash,
  hardware,
  printJobs,
  customer,
  approval,
  inventory,
  display,
  labels,
  update,
};
