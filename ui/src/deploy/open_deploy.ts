// The toolbar's "Deploy" and the palette's "Open Deploy panel": open, or bring forward, the Deploy
// tab of the active host, or one for no host.
import { activeHostId } from "../files/open_files";
import { noticeStore } from "../stores/notice_store";
import { settingsStore } from "../stores/settings_store";
import { tabStore } from "../stores/tab_store";

export function openDeployPanel(): void {
  if (!settingsStore.getState().settings.deployEnabled) {
    noticeStore.getState().push({
      title: "Harbrek Deploy is disabled",
      description: "Open Settings → Deploy to enable it. SSH and AI are unaffected.",
      tone: "info",
    });
    return;
  }
  tabStore.getState().openDeployTab(activeHostId());
}
