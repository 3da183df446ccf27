// The shared yes-or-no question: closing it any way but the confirm button counts as cancel.
import * as Dialog from "@radix-ui/react-dialog";
import { Button } from "./button";

export interface ConfirmRequest {
  title: string;
  description: string;
  confirmLabel?: string;
  danger?: boolean;
  onConfirm(): void;
  onCancel?(): void;
}

interface ConfirmDialogProps {
  request: ConfirmRequest | null;
  onClose(): void;
}

export function ConfirmDialog({ request, onClose }: ConfirmDialogProps) {
  const cancel = () => {
    request?.onCancel?.();
    onClose();
  };
  const confirm = () => {
    request?.onConfirm();
    onClose();
  };
  return (
    <Dialog.Root open={request !== null} onOpenChange={(open) => !open && cancel()}>
      <Dialog.Portal>
        <Dialog.Overlay className="confirm-overlay" />
        <Dialog.Content className="confirm-dialog" role="alertdialog">
          <Dialog.Title className="confirm-title">{request?.title}</Dialog.Title>
          <Dialog.Description className="confirm-description">{request?.description}</Dialog.Description>
          <div className="confirm-actions">
            <Button variant="ghost" className="px-3" onClick={cancel}>
              Cancel
            </Button>
            <Button variant={request?.danger === true ? "danger" : "default"} onClick={confirm}>
              {request?.confirmLabel ?? "Confirm"}
            </Button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
