import { useEffect, useState } from "react";
import { api } from "../sync";

type OriginSource = () => Promise<string | null>;

let keptOrigin: Promise<string | null> | null = null;

// Asked once per page; an empty answer is not kept, so a later pairing is seen.
function pairedOrigin(source: OriginSource): Promise<string | null> {
  const asked = (keptOrigin ??= source().catch(() => null));
  void asked.then((origin) => {
    if (origin === null && keptOrigin === asked) keptOrigin = null;
  });
  return asked;
}

/** Forgets the kept server origin; tests only. */
export function forgetLogoOrigin(): void {
  keptOrigin = null;
}

const absolute = /^(https?|data|blob):/i;

/** A logo address as the page can show it: absolute ones as they are, others on the paired server. */
export async function resolveLogoUrl(
  address: string | null | undefined,
  origin: OriginSource = () => api.serverOrigin(),
): Promise<string | null> {
  if (!address) return null;
  if (absolute.test(address)) return address;
  const base = await pairedOrigin(origin);
  if (!base) return null;
  return `${base.replace(/\/+$/, "")}${address.startsWith("/") ? "" : "/"}${address}`;
}

/** The resolved address of a logo; an answer for an older address is dropped. */
export function useLogoUrl(address: string | null | undefined): string | null {
  const [resolved, setResolved] = useState<{ address: string | null | undefined; url: string | null }>({
    address: undefined,
    url: null,
  });
  useEffect(() => {
    let current = true;
    void resolveLogoUrl(address).then((url) => {
      if (current) setResolved({ address, url });
    });
    return () => {
      current = false;
    };
  }, [address]);
  return resolved.address === address ? resolved.url : null;
}
