// Writes text to the clipboard; a missing or refusing clipboard only costs the copy.
export function copyText(text: string): void {
  Promise.resolve()
    .then(() => navigator.clipboard.writeText(text))
    .catch(() => {});
}
