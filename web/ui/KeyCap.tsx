import "./ui.css";

/** A keyboard-key badge for a canonical combo such as "Ctrl+K". */
export function KeyCap({ combo }: { combo: string }) {
  return <kbd className="keycap">{combo}</kbd>;
}
