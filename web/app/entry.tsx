import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { BrowserRouter } from "react-router";
import { CustomerDisplayPage } from "../display";
import { installErrorHooks, invoke, isNativeRuntime, whenFirstPainted, windowLabel } from "../shell";
import { reachability } from "../sync";
import { ErrorBoundary } from "./ErrorBoundary";
import { AppRoutes } from "./routes";
import { beginStartupChecks } from "./StartupGate";
import "./styles.css";

function isCustomerDisplayWindow(): boolean {
  try {
    return windowLabel() === "customer-display";
  } catch {
    return false;
  }
}

/** Starts the page in #root; returns the function that takes it down again (for tests). */
export function startPage(): () => void {
  const rootElement = document.getElementById("root");
  if (!rootElement) throw new Error("#root is missing from index.html");
  const customerDisplay = isCustomerDisplayWindow();
  const removeHooks = installErrorHooks(window);
  if (!customerDisplay) beginStartupChecks();
  // From the start, not from the layout on: pairing and sign-in need to see the network come back.
  const stopFollowingNetwork = customerDisplay ? () => undefined : reachability.attach(window);
  // The host shows the hidden main window once a real screen is up.
  const stopWatching =
    !customerDisplay && isNativeRuntime()
      ? whenFirstPainted(rootElement, () => {
          invoke("window_ready").catch(() => undefined);
        })
      : () => undefined;
  const root = createRoot(rootElement);
  root.render(
    <StrictMode>
      <ErrorBoundary>
        {customerDisplay ? (
          <CustomerDisplayPage />
        ) : (
          <BrowserRouter>
            <AppRoutes />
          </BrowserRouter>
        )}
      </ErrorBoundary>
    </StrictMode>,
  );
  return () => {
    stopWatching();
    root.unmount();
    stopFollowingNetwork();
    removeHooks();
  };
}
