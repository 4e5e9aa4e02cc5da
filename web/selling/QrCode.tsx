import { useMemo } from "react";
import { encode } from "uqr";

/** A QR code drawn as one SVG path, crisp at any size. */
export function QrCode({ payload, size, label }: { payload: string; size: number; label: string }) {
  const { path, count } = useMemo(() => {
    const modules = encode(payload, { ecc: "M", border: 2 }).data;
    let d = "";
    modules.forEach((row, y) =>
      row.forEach((dark, x) => {
        if (dark) d += `M${x} ${y}h1v1h-1z`;
      }),
    );
    return { path: d, count: modules.length };
  }, [payload]);
  return (
    <svg
      className="qr-code"
      role="img"
      aria-label={label}
      data-payload={payload}
      width={size}
      height={size}
      viewBox={`0 0 ${count} ${count}`}
      shapeRendering="crispEdges"
    >
      <rect width={count} height={count} fill="#fff" />
      <path d={path} fill="#000" />
    </svg>
  );
}
