/**
 * A button's label that changes while the button stays as wide as its widest label, so neither it
 * nor its neighbours move under the pointer when the label changes.
 */
export function SteadyLabel({ labels, shown }: { labels: readonly string[]; shown: number }) {
  return (
    <span className="steady-label">
      {labels.map((label, i) => (
        <span key={i} aria-hidden={i === shown ? undefined : true}>
          {label}
        </span>
      ))}
    </span>
  );
}
