/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** True only in development builds and under the dev server: developer pages and probes exist only there. */
  readonly QPOS_DEVELOPMENT_BUILD?: boolean;
}
