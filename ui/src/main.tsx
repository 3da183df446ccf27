// Entry of the page: mounts the application shell in strict mode inside the error-screen boundary.
import "@xterm/xterm/css/xterm.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import * as bridge from "./bridge";
import { ErrorBoundary } from "./components/error_boundary";
import { AppShell } from "./shell/app_shell";
import { aiPanelStore } from "./stores/ai_panel_store";
import { activeDeployProfileStore } from "./stores/active_deploy_profile_store";
import { connectStore } from "./stores/connect_store";
import { deployRunStore } from "./stores/deploy_run_store";
import { hostOrgStore } from "./stores/host_org_store";
import { hostStore } from "./stores/host_store";
import { settingsStore } from "./stores/settings_store";
import { shellStore } from "./stores/shell_store";
import { snippetStore } from "./stores/snippet_store";
import { tabStore } from "./stores/tab_store";
import { outputProbe, startOutputProbe } from "./terminal/output_probe";
import { rendererProbe } from "./terminal/terminal_renderer";
import { xtermFetchCount } from "./terminal/xterm_loader";
import "./styles/index.css";

declare global {
  interface Window {
    __harbrekTest?: {
      bridge: typeof bridge;
      stores: {
        tabs: typeof tabStore;
        settings: typeof settingsStore;
        shell: typeof shellStore;
        hosts: typeof hostStore;
        hostOrg: typeof hostOrgStore;
        snippets: typeof snippetStore;
        connect: typeof connectStore;
        aiPanel: typeof aiPanelStore;
        deployRun: typeof deployRunStore;
        activeDeployProfile: typeof activeDeployProfileStore;
      };
      // How many times the terminal widget's script files were fetched.
      terminalChunkFetches: typeof xtermFetchCount;
      // The bytes handed to each terminal, and holding their acknowledgements back.
      terminalOutput: typeof outputProbe;
      terminalRenderer: typeof rendererProbe;
    };
  }
}

// End-to-end tests drive the bridge module and read the stores; the hook exists only under browser automation.
if (navigator.webdriver === true) {
  window.__harbrekTest = Object.freeze({
    bridge,
    stores: Object.freeze({
      tabs: tabStore,
      settings: settingsStore,
      shell: shellStore,
      hosts: hostStore,
      hostOrg: hostOrgStore,
      snippets: snippetStore,
      connect: connectStore,
      aiPanel: aiPanelStore,
      deployRun: deployRunStore,
      activeDeployProfile: activeDeployProfileStore,
    }),
    terminalChunkFetches: xtermFetchCount,
    terminalOutput: outputProbe,
    terminalRenderer: rendererProbe,
  });
  startOutputProbe();
}

const container = document.getElementById("root");
if (container !== null) {
  // The error screen is the whole report of a rendering failure: nothing is logged.
  createRoot(container, { onCaughtError: () => {} }).render(
    <StrictMode>
      <ErrorBoundary>
        <AppShell />
      </ErrorBoundary>
    </StrictMode>,
  );
}
