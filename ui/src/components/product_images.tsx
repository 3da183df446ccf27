// The product mark and lockup; the lockup has a light variant for the light theme.
import darkLockup from "../assets/harbrek-dark.png";
import lightLockup from "../assets/harbrek-logo.png";
import mark from "../assets/harbrek-mark.png";
import type { AppliedTheme } from "../shell/theme";

export function BrandMark() {
  return <img className="brand-mark-image" src={mark} alt="" width={300} height={300} draggable={false} />;
}

export function ProductLockup({ theme, className }: { theme: AppliedTheme; className: string }) {
  const source = theme === "light" ? lightLockup : darkLockup;
  return <img className={className} src={source} alt="Harbrek Terminal" width={300} height={300} draggable={false} />;
}
