// First view of the page: asks the backend whether the bridge is up and which build is running.
import { useEffect, useState } from "react";
import { buildInfo, healthCheck } from "../bridge";

export function BridgeStatus() {
  const [status, setStatus] = useState("Checking desktop bridge…");
  const [version, setVersion] = useState("0.1.0-preview");

  useEffect(() => {
    let mounted = true;
    Promise.all([healthCheck(), buildInfo()]).then(
      ([health, info]) => {
        if (!mounted) return;
        setStatus(health);
        setVersion(info.version);
      },
      () => {
        if (mounted) setStatus("Desktop bridge unavailable");
      },
    );
    return () => {
      mounted = false;
    };
  }, []);

  return (
    <main className="app-shell flex min-h-screen flex-col gap-2 p-8">
      <h1 className="text-2xl font-semibold">Harbrek Terminal</h1>
      <p>Local-first SSH workspace</p>
      <p className="bridge-status" role="status">
        {status}
      </p>
      <p className="build-version">Build {version}</p>
    </main>
  );
}
