import { useState } from "react";
import { Icon } from "./Icon";
import { useImageSource } from "./logoUrl";
import "./ui.css";

export interface AvatarProps {
  url?: string | null;
  size?: number;
  label?: string;
}

/** A member's round picture; the person icon when there is none or it fails to load. */
export function Avatar({ url, size = 36, label }: AvatarProps) {
  // The failure is remembered for one address only.
  const src = useImageSource(url);
  const [failedUrl, setFailedUrl] = useState<string | null>(null);
  const showPicture = !!src && failedUrl !== src;
  const announce = label ? { role: "img", "aria-label": label } : { "aria-hidden": true };
  return (
    <span className="avatar" style={{ width: size, height: size }} {...announce}>
      {showPicture ? (
        <img src={src} alt="" width={size} height={size} onError={() => setFailedUrl(src)} />
      ) : (
        <Icon name="user" size={Math.round(size * 0.6)} />
      )}
    </span>
  );
}
