import { Component, type ErrorInfo, type ReactNode } from "react";
import { log } from "../shell";
import { i18n } from "../strings";

interface Props {
  children: ReactNode;
}

interface State {
  error: Error | null;
}

function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(String(value));
}

/** Replaces the whole UI with a notice when rendering fails below it. */
export class ErrorBoundary extends Component<Props, State> {
  override state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: asError(error) };
  }

  override componentDidCatch(thrown: unknown, info: ErrorInfo): void {
    const error = asError(thrown);
    log.error("render error", {
      message: error.message,
      stack: error.stack?.slice(0, 1200),
      component: info.componentStack?.slice(0, 800),
    });
  }

  retry = () => this.setState({ error: null });

  override render(): ReactNode {
    const { error } = this.state;
    if (!error) return this.props.children;
    // Read at the moment of failure, so the notice is in the language then in use.
    return (
      <main role="alert" className="error-boundary">
        <h1>{i18n.t("error.title")}</h1>
        <p>{i18n.t("error.body")}</p>
        <details>
          <summary>{i18n.t("error.detail")}</summary>
          <pre>{error.message}</pre>
        </details>
        <button type="button" onClick={this.retry}>
          {i18n.t("error.retry")}
        </button>
      </main>
    );
  }
}
