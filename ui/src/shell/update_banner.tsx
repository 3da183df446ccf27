// The update banner at the top of the page: shown while an update is available, downloading or
// ready, with its one action.
import { Download, LoaderCircle, RotateCw } from "lucide-react";
import { useStore } from "zustand";
import { updateStore } from "../stores/update_store";
import { bannerShown, bannerText } from "./update_flow";
import "./update_banner.css";

export function UpdateBanner() {
  const update = useStore(updateStore, (state) => state.update);
  const restarting = useStore(updateStore, (state) => state.restarting);
  if (!bannerShown(update)) return null;
  const downloading = update.status === "downloading";
  return (
    <div className="update-banner" role="status">
      <div className="update-banner-copy">
        <strong className="update-banner-text">{bannerText(update)}</strong>
        {update.notes != null && update.notes !== "" && <p className="update-banner-notes">{update.notes}</p>}
      </div>
      {update.status === "ready" ? (
        <button
          type="button"
          className="primary-button is-small"
          disabled={restarting}
          onClick={() => void updateStore.getState().restart()}
        >
          <RotateCw size={13} aria-hidden="true" />
          Restart now
        </button>
      ) : (
        <button
          type="button"
          className="primary-button is-small"
          disabled={downloading}
          onClick={() => void updateStore.getState().install()}
        >
          {downloading ? <LoaderCircle className="spin" size={13} aria-hidden="true" /> : <Download size={13} aria-hidden="true" />}
          {downloading ? "Downloading…" : "Download & install"}
        </button>
      )}
    </div>
  );
}
