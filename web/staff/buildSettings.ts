// Build settings that go with the default store server.

/** The origin the pairing form pairs with. */
export const defaultServerOrigin: string = import.meta.env.QPOS_SERVER_ORIGIN || "https://api.quillmere.com";

/** A store's web address is its slug as a sub-domain of this. */
export const storeAddressDomain: string = import.meta.env.QPOS_STORE_DOMAIN || "quillmere.com";
