// Short-lived notices (toasts): the five newest, each gone 4.2 s after it was pushed.
import { createStore } from "zustand/vanilla";

export type NoticeTone = "info" | "success" | "error";

export interface Notice {
  id: string;
  title: string;
  description?: string;
  tone: NoticeTone;
}

export interface NoticeState {
  notices: Notice[];
  push(notice: Omit<Notice, "id"> & { id?: string }): string;
  dismiss(id: string): void;
}

const MAX_NOTICES = 5;
export const NOTICE_LIFETIME_MS = 4200;

let counter = 0;

export const noticeStore = createStore<NoticeState>()((set, get) => ({
  notices: [],

  push(notice) {
    const id = notice.id ?? `toast-${++counter}`;
    const entry: Notice = { ...notice, id };
    set({ notices: [...get().notices.filter((item) => item.id !== id), entry].slice(-MAX_NOTICES) });
    setTimeout(() => get().dismiss(id), NOTICE_LIFETIME_MS);
    return id;
  },

  dismiss(id) {
    const notices = get().notices;
    if (notices.some((item) => item.id === id)) set({ notices: notices.filter((item) => item.id !== id) });
  },
}));
