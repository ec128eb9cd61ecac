import { Component, type ErrorInfo, type ReactNode } from "react";
import "./ErrorBoundary.css";

interface Props {
  children: ReactNode;
}

interface State {
  error: Error | null;
}

/**
 * Shows a render error in place of the whole page instead of a blank window. "Try again" renders
 * the page anew; the store keeps its state meanwhile. Errors in handlers and async work are not caught.
 */
export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("[render error]", error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="render-error" role="alert">
        <h1 className="render-error__heading">Render error</h1>
        <pre className="render-error__text">{`${error.message}\n\n${error.stack ?? ""}`}</pre>
        <button type="button" className="render-error__retry" onClick={() => this.setState({ error: null })}>
          Try again
        </button>
      </div>
    );
  }
}
