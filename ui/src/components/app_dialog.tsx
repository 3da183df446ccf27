// The application dialog frame: overlay, centred panel, title, description and a "Close" button.
import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import type { ReactNode } from "react";
import { cn } from "../lib/class_names";

interface AppDialogProps {
  open: boolean;
  onOpenChange(open: boolean): void;
  title: ReactNode;
  description?: ReactNode;
  className?: string;
  headerClassName?: string;
  // Opened over another dialog.
  stacked?: boolean;
  // When false, Escape and a press outside do nothing and there is no close button.
  dismissible?: boolean;
  children: ReactNode;
}

export function AppDialog({
  open,
  onOpenChange,
  title,
  description,
  className,
  headerClassName,
  stacked = false,
  dismissible = true,
  children,
}: AppDialogProps) {
  const hold = (event: Event) => {
    if (!dismissible) event.preventDefault();
  };
  return (
    <Dialog.Root open={open} onOpenChange={onOpenChange}>
      <Dialog.Portal>
        <Dialog.Overlay className={cn("app-dialog-overlay", stacked && "is-stacked")} />
        <Dialog.Content
          className={cn("app-dialog", stacked && "is-stacked", className)}
          onEscapeKeyDown={hold}
          onInteractOutside={hold}
          {...(description === undefined ? { "aria-describedby": undefined } : {})}
        >
          <div className={cn("app-dialog-header", headerClassName)}>
            <Dialog.Title className="app-dialog-title">{title}</Dialog.Title>
            {description !== undefined && (
              <Dialog.Description className="app-dialog-description">{description}</Dialog.Description>
            )}
          </div>
          {children}
          {dismissible && (
            <Dialog.Close className="app-dialog-close">
              <X size={16} aria-hidden="true" />
              <span className="sr-only">Close</span>
            </Dialog.Close>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
