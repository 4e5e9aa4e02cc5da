/**
 * Calls `callback` once, at the first moment `root` shows something and no
 * screen inside it is marked busy (`<main aria-busy="true">`). Returns the
 * function that stops watching.
 */
export function whenFirstPainted(root: Element, callback: () => void): () => void {
  let done = false;
  const observer = new MutationObserver(check);
  function check() {
    if (done || root.childElementCount === 0 || root.querySelector('main[aria-busy="true"]')) return;
    done = true;
    observer.disconnect();
    callback();
  }
  observer.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ["aria-busy"] });
  check();
  return () => observer.disconnect();
}
