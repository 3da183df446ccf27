// What a click on a link in terminal output does: web addresses open in the system browser through
// window.open, which the shell hands over; every other scheme does nothing.

export function isWebAddress(uri: string): boolean {
  try {
    const { protocol } = new URL(uri);
    return protocol === "http:" || protocol === "https:";
  } catch {
    return false;
  }
}

export function openWebLink(_event: MouseEvent, uri: string, open: (url: string) => unknown = (url) => window.open(url)): void {
  if (isWebAddress(uri)) open(uri);
}
