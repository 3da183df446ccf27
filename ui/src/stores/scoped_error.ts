// An error text together with the host (and session) it concerns, so that it shows beside that
// host's tabs only. An error of no host (a local terminal's, a missing bridge, a failed host-key
// action) has both null and shows wherever it is raised.
export interface ScopedError {
  message: string;
  hostId: string | null;
  sessionId: string | null;
}

export function scopedError(message: string, hostId: string | null = null, sessionId: string | null = null): ScopedError {
  return { message, hostId, sessionId };
}

// Whether the error may show beside something of this host (null: of no host).
export function concerns(error: ScopedError | null, hostId: string | null): error is ScopedError {
  return error !== null && (error.hostId === null || error.hostId === hostId);
}

// The toolbar's error line on a tab of the host: the connect error, else the tab store's last
// error, each only when it concerns that host or none.
export function toolbarError(hostId: string | null, connectError: ScopedError | null, lastError: ScopedError | null): string | null {
  if (concerns(connectError, hostId)) return connectError.message;
  if (concerns(lastError, hostId)) return lastError.message;
  return null;
}
