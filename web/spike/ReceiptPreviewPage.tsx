import { useEffect, useMemo, useRef, type CSSProperties } from "react";
import { receiptCanvas, renderReceipt, sampleReceipt } from "../devices";
import type { MonoImage, Paper } from "../devices";
import { errorText, log } from "../shell";

// Styled inline: a style sheet of its own would stay in the shipped bundle after the page is dropped.
const page: CSSProperties = {
  padding: "1.5rem",
  fontFamily: "system-ui, sans-serif",
  display: "flex",
  gap: "2rem",
  flexWrap: "wrap",
};
const papers: Paper[] = ["58mm", "80mm"];

function DotCanvas({ image }: { image: MonoImage }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const context = canvas.current?.getContext("2d");
    if (!context) return;
    const pixels = context.createImageData(image.width, image.height);
    const words = new Uint32Array(pixels.data.buffer);
    for (let i = 0; i < image.mono.length; i++) words[i] = image.mono[i] ? 0xff000000 : 0xffffffff;
    context.putImageData(pixels, 0, 0);
  }, [image]);
  return (
    <canvas
      ref={canvas}
      width={image.width}
      height={image.height}
      style={{ width: image.width, height: image.height, border: "1px solid #cbd5e1", imageRendering: "pixelated" }}
    />
  );
}

/** The sample receipt exactly as the printer gets it, at both paper widths. */
export function ReceiptPreviewPage() {
  const drawn = useMemo(() => {
    try {
      return { images: papers.map((paper) => ({ paper, image: renderReceipt(sampleReceipt, paper, receiptCanvas) })) };
    } catch (error) {
      log.warn("could not draw the sample receipt", { error: errorText(error) });
      return { images: [], failure: errorText(error) };
    }
  }, []);
  const { images, failure } = drawn;
  return (
    <main style={page} data-spike="POS-SPIKE-PRINT">
      <h1 style={{ flexBasis: "100%", margin: 0 }}>Xem trước hóa đơn</h1>
      {failure && <p style={{ color: "#b91c1c" }}>LỖI: {failure}</p>}
      {images.map(({ paper, image }) => (
        <figure key={paper} style={{ margin: 0 }}>
          <figcaption style={{ marginBottom: "0.5rem" }}>
            Khổ {paper.replace("mm", " mm")} ({image.width} × {image.height} điểm) — đây đúng là ảnh 1-bit gửi sang máy
            in.
          </figcaption>
          <DotCanvas image={image} />
        </figure>
      ))}
    </main>
  );
}
