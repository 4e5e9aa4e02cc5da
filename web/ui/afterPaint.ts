import { useEffect, useState } from "react";

// This web view paints a frame as one bitmap the size of the box around everything that changed
// in it, so two changes at opposite ends of the window cost the whole window. A change that
// follows a more important one waits for that one's frame and is painted in a small frame after.

/** Runs `run` after the next frame has been painted; the returned function calls it off. */
export function afterNextPaint(run: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let frame: number | undefined = requestAnimationFrame(() => {
    frame = undefined;
    timer = setTimeout(run, 0);
  });
  return () => {
    if (frame !== undefined) cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

/** `value` as it was before the last change, until the frame after that change has been painted. */
export function usePaintedAfter<T>(value: T): T {
  const [shown, setShown] = useState(value);
  useEffect(() => (Object.is(shown, value) ? undefined : afterNextPaint(() => setShown(value))), [shown, value]);
  return shown;
}
