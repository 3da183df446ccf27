// Boundary around the whole application: a rendering failure replaces the page with the error screen.
import { Component, type ReactNode } from "react";
import type { AppliedTheme } from "../shell/theme";
import { ProductLockup } from "./product_images";

interface Props {
  children: ReactNode;
}

interface State {
  failed: boolean;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  render() {
    if (this.state.failed) return <ErrorScreen />;
    return this.props.children;
  }
}

function ErrorScreen() {
  const theme = (document.documentElement.getAttribute("data-theme") ?? "dark") as AppliedTheme;
  return (
    <main className="error-screen">
      <div className="error-card">
        <ProductLockup theme={theme} className="error-logo" />
        <h1>Something interrupted the workspace.</h1>
        <p>Restart the interface to recover. Your local server data is not modified by this screen.</p>
        <button type="button" className="primary-button" onClick={() => window.location.reload()}>
          Reload workspace
        </button>
      </div>
    </main>
  );
}
