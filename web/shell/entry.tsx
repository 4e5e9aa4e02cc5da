import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { logoUrl, markUrl } from "../assets";
import "./styles.css";

export function startPage(): void {
  const root = document.getElementById("root");
  if (!root) throw new Error("#root is missing from index.html");
  createRoot(root).render(
    <StrictMode>
      <main>
        <img src={logoUrl} alt="Quillmere POS" /><img src={markUrl} alt="" />
      </main>
    </StrictMode>,
  );
}
