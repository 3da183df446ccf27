// What a chosen key file may be, the name it suggests, and the key options of the host editor.
import { describe, expect, it } from "vitest";
import { type KeyRecord, holdsOnlyPublicKey, isPublicKeyFileName, keyOptionLabel, keysByName, nameFromFileName } from "./key_logic";

describe("chosen key files", () => {
  it("refuses .pub names in any case", () => {
    expect([isPublicKeyFileName("id_ed25519.pub"), isPublicKeyFileName("ID.PUB"), isPublicKeyFileName("id_ed25519")]).toEqual([true, true, false]);
  });

  it("tells a PEM public key from a private key", () => {
    expect(holdsOnlyPublicKey("-----BEGIN PUBLIC KEY-----\nMIIB\n-----END PUBLIC KEY-----\n")).toBe(true);
    expect(holdsOnlyPublicKey("-----begin rsa public key-----\nAAAA")).toBe(true);
    expect(holdsOnlyPublicKey("-----BEGIN OPENSSH PRIVATE KEY-----\nb3Bl\n-----END OPENSSH PRIVATE KEY-----\n")).toBe(false);
    expect(holdsOnlyPublicKey("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 user@host")).toBe(false);
  });

  it.each([
    ["work.PEM", "work"],
    ["/home/me/.ssh/id_ed25519", "id_ed25519"],
    ["C:\\keys\\deploy.key", "deploy"],
    ["backup.ppk.txt", "backup.ppk"],
    ["client_ed25519", "client_ed25519"],
  ])("%s suggests the name %s", (file, name) => {
    expect(nameFromFileName(file)).toBe(name);
  });
});

describe("key options", () => {
  it("shows the algorithm's name and 12 characters of the fingerprint, and a missing secret", () => {
    const key: KeyRecord = { id: "k", name: "work", algorithm: "ed25519", fingerprint: "SHA256:AbCdEfGhIjKlMnOp", keychainAvailable: true };
    expect(keyOptionLabel(key)).toBe("work (Ed25519) · AbCdEfGhIjKl…");
    expect(keyOptionLabel({ ...key, algorithm: "rsa", fingerprint: "SHA256:short", keychainAvailable: false })).toBe(
      "work (RSA) · short — re-import required",
    );
  });

  it("sorts by name ignoring case", () => {
    const named = (name: string): KeyRecord => ({ id: name, name, algorithm: "ed25519", fingerprint: "", keychainAvailable: true });
    expect(keysByName([named("beta"), named("Alpha"), named("gamma")]).map((key) => key.name)).toEqual(["Alpha", "beta", "gamma"]);
  });
});
