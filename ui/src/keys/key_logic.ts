// Rules of the key views: the key record, names shown for algorithms, the host editor's key option
// text, and what a chosen key file may be.
import type { KeyInfo } from "../bridge";

// What the key views read of a saved key.
export type KeyRecord = Pick<KeyInfo, "id" | "name" | "algorithm" | "fingerprint" | "keychainAvailable">;

export const PUBLIC_KEY_FILE_MESSAGE =
  "That looks like a public key (.pub). Choose the private key file next to it (same name, without .pub).";
export const PUBLIC_KEY_TEXT_MESSAGE = "The selected file contains a public key. Choose the private key file instead.";

const ALGORITHM_NAMES: Readonly<Record<string, string>> = { ed25519: "Ed25519", rsa: "RSA", ecdsa: "ECDSA" };

export function algorithmName(algorithm: string): string {
  return ALGORITHM_NAMES[algorithm] ?? algorithm;
}

export function isPublicKeyFileName(name: string): boolean {
  return name.toLowerCase().endsWith(".pub");
}

// A PEM-style public key without any private-key marker.
export function holdsOnlyPublicKey(text: string): boolean {
  return /BEGIN\s[\s\S]*PUBLIC KEY/i.test(text) && !/PRIVATE KEY/i.test(text);
}

// The display name a chosen file suggests: its base name without a .pem, .key, .ppk or .txt ending.
export function nameFromFileName(fileName: string): string {
  const base = fileName.slice(Math.max(fileName.lastIndexOf("/"), fileName.lastIndexOf("\\")) + 1);
  return base.replace(/\.(pem|key|ppk|txt)$/i, "");
}

const FINGERPRINT_SHOWN = 12;

// "work (Ed25519) · AbCdEfGhIjKl…", with " — re-import required" when the secret is missing.
export function keyOptionLabel(key: KeyRecord): string {
  const bare = key.fingerprint.startsWith("SHA256:") ? key.fingerprint.slice("SHA256:".length) : key.fingerprint;
  const shown = bare.length > FINGERPRINT_SHOWN ? `${bare.slice(0, FINGERPRINT_SHOWN)}…` : bare;
  const missing = key.keychainAvailable ? "" : " — re-import required";
  return `${key.name} (${algorithmName(key.algorithm)}) · ${shown}${missing}`;
}

export function keysByName(keys: readonly KeyRecord[]): KeyRecord[] {
  return [...keys].sort((a, b) => a.name.localeCompare(b.name, undefined, { sensitivity: "base" }));
}
