import { useEffect, useRef } from "react";
import type { MonoImage } from "./escpos";

export function labelPreviewZoom(bitmapWidth: number, pixelRatio: number): number {
  return Math.max(1, Math.floor((420 * pixelRatio) / Math.max(1, bitmapWidth)));
}

/** The label's dots at a whole zoom, black or white, never smoothed. */
export function LabelPreview({ bitmap, label }: { bitmap: MonoImage; label: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const ratio = typeof window === "undefined" ? 1 : window.devicePixelRatio || 1;
  const zoom = labelPreviewZoom(bitmap.width, ratio);
  const width = bitmap.width * zoom;
  const height = bitmap.height * zoom;

  useEffect(() => {
    const context = canvas.current?.getContext("2d");
    if (!context) return;
    const image = context.createImageData(width, height);
    const pixels = new Uint32Array(image.data.buffer);
    // Little-endian RGBA words: opaque black or opaque white.
    const black = 0xff000000;
    const white = 0xffffffff;
    for (let y = 0; y < height; y++) {
      const row = Math.floor(y / zoom) * bitmap.width;
      for (let x = 0; x < width; x++) pixels[y * width + x] = bitmap.mono[row + Math.floor(x / zoom)] ? black : white;
    }
    context.putImageData(image, 0, 0);
  }, [bitmap, zoom, width, height]);

  return (
    <canvas
      ref={canvas}
      className="label-preview"
      role="img"
      aria-label={label}
      width={width}
      height={height}
      style={{ width: width / ratio, height: height / ratio, imageRendering: "pixelated" }}
    />
  );
}
