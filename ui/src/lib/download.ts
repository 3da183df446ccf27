// Saves a text as a file through the web view's download: the shell puts it into the user's
// download folder under the given name (or a free variant of it).

// The download reads the Blob after the click returns; its address is released once it surely has.
const RELEASE_DOWNLOAD_AFTER_MS = 60_000;

export function downloadText(text: string, fileName: string, type: string): void {
  const address = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement("a");
  link.href = address;
  link.download = fileName;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(address), RELEASE_DOWNLOAD_AFTER_MS);
}
