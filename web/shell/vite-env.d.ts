/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** True only in development builds and under the dev server: developer pages and probes exist only there. */
  readonly QPOS_DEVELOPMENT_BUILD?: boolean;
  /** The default store server origin of this build. */
  readonly QPOS_SERVER_ORIGIN?: string;
  /** The domain under which each store's web address is a sub-domain. */
  readonly QPOS_STORE_DOMAIN?: string;
}
