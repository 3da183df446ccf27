// The settings dialog's update panel: a check on request, then install and restart, with its own
// state apart from the banner's.
import { useState } from "react";
import { Button } from "../components/button";
import { FormError } from "../components/form_error";
import { shellUpdater, updateStore } from "../stores/update_store";
import { IDLE, type UpdateState, checkForUpdate, installUpdate } from "../shell/update_flow";
import "./update_panel.css";

export function UpdatePanel() {
  const [update, setUpdate] = useState<UpdateState>(IDLE);
  const busy = update.status === "checking" || update.status === "downloading";

  const check = async () => {
    setUpdate({ status: "checking" });
    setUpdate(await checkForUpdate(shellUpdater));
  };
  const install = async () => {
    setUpdate((current) => ({ ...current, status: "downloading" }));
    setUpdate(await installUpdate(shellUpdater));
  };

  return (
    <div className="update-panel">
      <div className="update-panel-actions">
        <Button variant="secondary" disabled={busy} onClick={() => void check()}>
          Check for updates
        </Button>
        {update.status === "available" && (
          <Button disabled={busy} onClick={() => void install()}>
            {`Install ${update.version ?? ""}`}
          </Button>
        )}
        {update.status === "ready" && <Button onClick={() => void updateStore.getState().restart()}>Restart</Button>}
      </div>
      {update.status === "up-to-date" && <p className="form-hint">You are on the latest version.</p>}
      <FormError message={update.status === "error" ? (update.error ?? null) : null} className="update-panel-error" />
    </div>
  );
}
