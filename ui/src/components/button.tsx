// The shared button: four variants and three sizes; the caller's classes win over the variant's.
import { type VariantProps, cva } from "class-variance-authority";
import { type ButtonHTMLAttributes, type ReactElement, cloneElement, isValidElement } from "react";
import { cn } from "../lib/class_names";

const buttonVariants = cva("ui-button", {
  variants: {
    variant: {
      default: "ui-button-primary px-3",
      secondary: "ui-button-secondary px-3",
      ghost: "ui-button-ghost",
      danger: "ui-button-danger px-3",
    },
    size: {
      default: "h-9",
      icon: "h-9 w-9 p-0",
      small: "h-8 px-2.5",
    },
  },
  defaultVariants: { variant: "default", size: "default" },
});

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement>, VariantProps<typeof buttonVariants> {
  // Puts the styles on the single child element instead of a button.
  asChild?: boolean;
}

export function Button({ className, variant, size, asChild = false, type, ...props }: ButtonProps) {
  const classes = cn(buttonVariants({ variant, size }), className);
  if (asChild && isValidElement(props.children)) {
    const child = props.children as ReactElement<{ className?: string }>;
    return cloneElement(child, { className: cn(classes, child.props.className) });
  }
  return <button type={type ?? "button"} className={classes} {...props} />;
}
