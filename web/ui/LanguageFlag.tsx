import { useId } from "react";
import { languages, setLanguage, useLanguage, useT, type Language } from "../strings";
import "./ui.css";

// Ten points from straight up, 36° apart, alternating outer and inner radius.
function starPoints(cx: number, cy: number, outer: number, inner: number): string {
  return Array.from({ length: 10 }, (_, k) => {
    const r = k % 2 === 0 ? outer : inner;
    const angle = ((-90 + 36 * k) * Math.PI) / 180;
    return `${(cx + r * Math.cos(angle)).toFixed(2)},${(cy + r * Math.sin(angle)).toFixed(2)}`;
  }).join(" ");
}

export const vietnamStar = starPoints(15, 10.4, 6, 2.3);

function VietnamFlag({ size }: { size: number }) {
  return (
    <svg viewBox="0 0 30 20" width={size} height={(size * 2) / 3} aria-hidden="true" focusable="false">
      <rect width="30" height="20" fill="#da251d" />
      <polygon points={vietnamStar} fill="#ffff00" />
    </svg>
  );
}

function UnitedKingdomFlag({ size }: { size: number }) {
  const id = useId();
  const field = `${id}-field`;
  const halves = `${id}-halves`;
  return (
    <svg viewBox="0 0 60 40" width={size} height={(size * 2) / 3} aria-hidden="true" focusable="false">
      <clipPath id={field}>
        <path d="M0,0 v40 h60 v-40 z" />
      </clipPath>
      {/* The red diagonals sit in the counterchanged halves of the white ones. */}
      <clipPath id={halves}>
        <path d="M30,20 h30 v20 z v20 h-30 z h-30 v-20 z v-20 h30 z" />
      </clipPath>
      <g clipPath={`url(#${field})`}>
        <path d="M0,0 v40 h60 v-40 z" fill="#012169" />
        <path d="M0,0 L60,40 M60,0 L0,40" stroke="#fff" strokeWidth="8" />
        <path d="M0,0 L60,40 M60,0 L0,40" clipPath={`url(#${halves})`} stroke="#c8102e" strokeWidth="5" />
        <path d="M30,0 v40 M0,20 h60" stroke="#fff" strokeWidth="13" />
        <path d="M30,0 v40 M0,20 h60" stroke="#c8102e" strokeWidth="8" />
      </g>
    </svg>
  );
}

/** The flag of a UI language: Vietnam's for `vi`, the United Kingdom's for any other. */
export function LanguageFlag({ language, size = 24 }: { language: string; size?: number }) {
  return language === "vi" ? <VietnamFlag size={size} /> : <UnitedKingdomFlag size={size} />;
}

/** One flag button per UI language; the current one is pressed. */
export function LanguageSwitch({ size = 24 }: { size?: number }) {
  const t = useT();
  const current = useLanguage();
  return (
    <div className="language-switch" role="group" aria-label={t("language.label")}>
      {languages.map((language: Language) => {
        const name = t(language === "vi" ? "language.vi" : "language.en");
        return (
          <button
            key={language}
            type="button"
            className="language-button"
            aria-label={name}
            title={name}
            aria-pressed={language === current}
            onClick={() => setLanguage(language)}
          >
            <LanguageFlag language={language} size={size} />
          </button>
        );
      })}
    </div>
  );
}
