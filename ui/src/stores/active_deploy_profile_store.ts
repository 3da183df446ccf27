// The deploy profile last opened in any deploy panel; a panel opens it again when it mounts, and
// the workspace snapshot saves and restores it.
import { createStore } from "zustand/vanilla";

export interface ActiveDeployProfileState {
  profileId: string | null;
  set(profileId: string | null): void;
}

export const activeDeployProfileStore = createStore<ActiveDeployProfileState>()((set) => ({
  profileId: null,
  set: (profileId) => set({ profileId }),
}));
