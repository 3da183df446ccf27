// The session password cache: the last non-blank password typed for a host, exactly as typed, kept
// in memory by host id for the file manager's operations on that host. Never written to storage.

const passwords = new Map<string, string>();

export function isBlank(text: string): boolean {
  return text.trim() === "";
}

// A blank password is not remembered; any other is kept as typed, never trimmed.
export function rememberPassword(hostId: string, password: string): void {
  if (!isBlank(password)) passwords.set(hostId, password);
}

export function cachedPassword(hostId: string): string | null {
  return passwords.get(hostId) ?? null;
}

export function forgetPassword(hostId: string): void {
  passwords.delete(hostId);
}
