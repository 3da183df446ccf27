// The welcome dialog of the first start: what stays on this device, and the way to a first host.
import * as Dialog from "@radix-ui/react-dialog";
import { useState } from "react";
import { useStore } from "zustand";
import { Button } from "../components/button";
import { ProductLockup } from "../components/product_images";
import { readStorage, writeStorage } from "../lib/storage";
import { shellStore } from "../stores/shell_store";
import "./welcome_dialog.css";

const ONBOARDING_STORAGE_KEY = "harbrek.onboarding.v1";

// Any value marks the dialog seen; a storage that cannot be read answers null and shows it.
function welcomeNeeded(): boolean {
  const stored = readStorage(ONBOARDING_STORAGE_KEY);
  return stored === null || stored === "";
}

export function WelcomeDialog({ onAddHost }: { onAddHost(): void }) {
  const [open, setOpen] = useState(welcomeNeeded);
  const theme = useStore(shellStore, (state) => state.theme);

  // Every way of closing marks the dialog seen.
  const close = () => {
    writeStorage(ONBOARDING_STORAGE_KEY, JSON.stringify({ seen: true }));
    setOpen(false);
  };

  return (
    <Dialog.Root
      open={open}
      onOpenChange={(next) => {
        if (!next) close();
      }}
    >
      <Dialog.Portal>
        <Dialog.Overlay className="app-dialog-overlay" />
        <Dialog.Content className="app-dialog welcome-dialog">
          <ProductLockup theme={theme} className="welcome-lockup" />
          <Dialog.Title className="app-dialog-title">Welcome to Harbrek Terminal</Dialog.Title>
          <Dialog.Description className="app-dialog-description">
            A local-first SSH workspace. Hosts, keys metadata, snippets, and settings stay on this device — nothing is
            uploaded to Harbrek servers.
          </Dialog.Description>
          <ul className="welcome-points">
            <li>Add a host to get started, or open a local terminal anytime.</li>
            <li>Passwords are never stored. Key material stays in your OS keychain when possible.</li>
          </ul>
          <div className="confirm-actions">
            <Button variant="secondary" onClick={close}>
              Explore first
            </Button>
            <Button
              onClick={() => {
                close();
                onAddHost();
              }}
            >
              Add your first host
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
