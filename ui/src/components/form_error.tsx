// A form's error line, read out when it appears; nothing while there is no message.
import { cn } from "../lib/class_names";

export function FormError({ message, className }: { message: string | null; className?: string }) {
  if (message === null) return null;
  return (
    <p className={cn("form-error", className)} role="alert">
      {message}
    </p>
  );
}
