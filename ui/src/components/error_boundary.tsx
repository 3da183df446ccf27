// Boundary around the whole application: a rendering failure replaces the page with the error screen.
import { Component, type ReactNode } from "react";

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
  return (
    <main className="error-screen flex min-h-screen flex-col items-center justify-center gap-4 p-8 text-center">
      <h1 className="text-2xl font-semibold">Something interrupted the workspace.</h1>
      <p>Restart the interface to recover. Your local server data is not modified by this screen.</p>
      <button type="button" className="rounded border px-4 py-2" onClick={() => window.location.reload()}>
        Reload workspace
      </button>
    </main>
  );
}
