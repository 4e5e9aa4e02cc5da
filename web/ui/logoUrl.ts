import { useEffect, useState } from "react";
import { invoke } from "../shell";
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

interface ImageReply {
  status: number;
  headers?: Record<string, string>;
  body: string;
}

const inline = /^(data|blob):/i;

/** A server image through the host's HTTP proxy, so the page itself never reaches another host. */
async function proxiedImage(url: string): Promise<{ type: string; base64: string } | null> {
  const request = { method: "GET", url, headers: {}, body: null, auth: null, timeout_ms: null };
  const reply = await invoke<ImageReply>("http_request", { request, bodyEncoding: "base64" });
  if (reply.status < 200 || reply.status > 299) return null;
  const type = (reply.headers?.["content-type"] ?? "").split(";")[0].trim().toLowerCase();
  if (!/^image\/[a-z0-9.+-]+$/.test(type)) return null;
  return { type, base64: reply.body };
}

/** A server image as a blob; null unless the answer is a 2xx image. */
export async function fetchServerImage(url: string): Promise<Blob | null> {
  const image = await proxiedImage(url);
  if (!image) return null;
  const text = atob(image.base64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return new Blob([bytes], { type: image.type });
}

/** A server image as a data: address, for a window that cannot call the proxy; null on any failure. */
export async function serverImageDataUrl(url: string | null): Promise<string | null> {
  if (!url || inline.test(url)) return url;
  const image = await proxiedImage(url).catch(() => null);
  return image && `data:${image.type};base64,${image.base64}`;
}

/**
 * A shown address for an image: data: and blob: ones as they are, others loaded
 * through the proxy into a blob: address that lives while the address does.
 * Null while loading and on any failure.
 */
export function useImageSource(
  url: string | null | undefined,
  fetchImage: (url: string) => Promise<Blob | null> = fetchServerImage,
): string | null {
  const [loaded, setLoaded] = useState<{ url: string; src: string | null } | null>(null);
  const direct = !url || inline.test(url);
  useEffect(() => {
    if (direct) return;
    let current = true;
    let made: string | null = null;
    fetchImage(url).then(
      (blob) => {
        if (!current) return;
        made = blob ? URL.createObjectURL(blob) : null;
        setLoaded({ url, src: made });
      },
      () => {
        if (current) setLoaded({ url, src: null });
      },
    );
    return () => {
      current = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [url, direct, fetchImage]);
  if (!url) return null;
  if (direct) return url;
  return loaded?.url === url ? loaded.src : null;
}
