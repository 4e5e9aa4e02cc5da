import { useState } from "react";
import { markUrl } from "../assets";
import { useImageSource, useLogoUrl } from "./logoUrl";
import "./ui.css";

export interface StoreLogoProps {
  storeUrl?: string | null;
  platformUrl?: string | null;
  size?: number;
  alt: string;
}

/** The store's logo, else the platform's, else the product's own mark. */
export function StoreLogo({ storeUrl, platformUrl, size = 40, alt }: StoreLogoProps) {
  const store = useImageSource(useLogoUrl(storeUrl));
  const platform = useImageSource(useLogoUrl(platformUrl));
  const candidates = [store, platform].filter((u): u is string => !!u);
  const key = candidates.join("\n");
  // Failures count against one list of candidates; a new list starts again from the first.
  const [failed, setFailed] = useState<{ key: string; count: number }>({ key, count: 0 });
  const count = failed.key === key ? failed.count : 0;
  const src = candidates[count] ?? markUrl;
  const onError = () => {
    if (src !== markUrl) setFailed({ key, count: count + 1 });
  };
  return <img className="store-logo" src={src} alt={alt} width={size} height={size} onError={onError} />;
}
