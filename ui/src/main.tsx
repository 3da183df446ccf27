// Entry of the page: mounts the application in strict mode inside the error-screen boundary.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import * as bridge from "./bridge";
import { BridgeStatus } from "./components/bridge_status";
import { ErrorBoundary } from "./components/error_boundary";
import "./styles/index.css";

declare global {
  interface Window {
    __harbrekTest?: { bridge: typeof bridge };
  }
}

// End-to-end tests drive the bridge module directly; the hook exists only under browser automation.
if (navigator.webdriver === true) window.__harbrekTest = Object.freeze({ bridge });

const container = document.getElementById("root");
if (container !== null) {
  // The error screen is the whole report of a rendering failure: nothing is logged.
  createRoot(container, { onCaughtError: () => {} }).render(
    <StrictMode>
      <ErrorBoundary>
        <BridgeStatus />
      </ErrorBoundary>
    </StrictMode>,
  );
}
