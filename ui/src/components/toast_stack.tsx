// The notice stack: a polite live region in the bottom right corner.
import { X } from "lucide-react";
import { useStore } from "zustand";
import { noticeStore } from "../stores/notice_store";

export function ToastStack() {
  const notices = useStore(noticeStore, (state) => state.notices);
  const dismiss = useStore(noticeStore, (state) => state.dismiss);
  if (notices.length === 0) return null;
  return (
    <div className="toast-stack" aria-live="polite">
      {notices.map((notice) => (
        <div key={notice.id} role="status" className={`toast-item is-${notice.tone}`}>
          <div className="toast-copy">
            <strong className="toast-title">{notice.title}</strong>
            {notice.description !== undefined && <span className="toast-description">{notice.description}</span>}
          </div>
          <button type="button" className="toast-close" aria-label="Dismiss notification" onClick={() => dismiss(notice.id)}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      ))}
    </div>
  );
}
