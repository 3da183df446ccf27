// The "Marketplace" subsection of the settings' Toolkits block: the local catalogue's entries, each
// installed with one click. It reads its lists when it is created and after each install.
import { LoaderCircle, Package, Store } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import {
  type MarketplaceCatalogEntry,
  type MarketplaceInstall,
  marketplaceCatalogList,
  marketplaceInstall,
  marketplaceInstallsList,
} from "../bridge";
import { Button } from "../components/button";
import { messageOf } from "../stores/settings_store";
import { snippetStore } from "../stores/snippet_store";
import { catalogAuthorLine, installedCatalogIds, shown } from "./toolkit_views";
import "./toolkit_sections.css";

interface MarketplaceLists {
  entries: MarketplaceCatalogEntry[];
  installs: MarketplaceInstall[];
}

// Both lists or the first failure to arrive: one is never shown without the other.
async function fetchLists(): Promise<MarketplaceLists> {
  const [entries, installs] = await Promise.all([marketplaceCatalogList(), marketplaceInstallsList()]);
  return { entries, installs };
}

export function MarketplaceSection() {
  const [lists, setLists] = useState<MarketplaceLists>({ entries: [], installs: [] });
  const [installingId, setInstallingId] = useState<string | null>(null);
  // Set at once on a click, so a second click before the buttons turn disabled starts nothing.
  const installing = useRef(false);
  const [message, setMessage] = useState<string | null>(null);
  const installed = useMemo(() => installedCatalogIds(lists.installs), [lists.installs]);

  useEffect(() => {
    let current = true;
    fetchLists().then(
      (fetched) => current && setLists(fetched),
      (error: unknown) => current && setMessage(messageOf(error) ?? "Could not load marketplace catalog."),
    );
    return () => {
      current = false;
    };
  }, []);

  const install = async (entry: MarketplaceCatalogEntry) => {
    if (installing.current) return;
    installing.current = true;
    setInstallingId(shown(entry.id));
    setMessage(null);
    try {
      const toolkit = await marketplaceInstall(shown(entry.id));
      await snippetStore.getState().refresh();
      setLists(await fetchLists());
      setMessage(`Installed ${shown(toolkit.name)} v${shown(toolkit.version)}.`);
    } catch (error) {
      setMessage(messageOf(error) ?? "Could not install toolkit.");
    } finally {
      installing.current = false;
      setInstallingId(null);
    }
  };

  return (
    <section className="settings-subsection marketplace-section">
      <h4 className="settings-section-title toolkit-heading">
        <Store size={16} aria-hidden="true" />
        Marketplace
      </h4>
      <p className="form-hint">Bundled official toolkits install locally. Snippets and prompts follow Plan Card approval rules.</p>
      {lists.entries.length > 0 && (
        <ul className="ai-toolkit-installed">
          {lists.entries.map((entry) => {
            const id = shown(entry.id);
            const isInstalled = installed.has(id);
            return (
              <li key={id} className="ai-toolkit-item">
                <div className="ai-toolkit-item-text">
                  <div>
                    <strong>{shown(entry.name)}</strong> v{shown(entry.version)}
                  </div>
                  <p className="form-hint">{shown(entry.description)}</p>
                  <p className="form-hint">{catalogAuthorLine(entry)}</p>
                </div>
                <Button
                  variant={installingId !== id && isInstalled ? "ghost" : "secondary"}
                  size="small"
                  disabled={installingId !== null || isInstalled}
                  onClick={() => void install(entry)}
                >
                  {installingId === id ? (
                    <LoaderCircle className="spin" size={14} aria-hidden="true" />
                  ) : isInstalled ? (
                    "Installed"
                  ) : (
                    <>
                      <Package size={14} aria-hidden="true" /> Install
                    </>
                  )}
                </Button>
              </li>
            );
          })}
        </ul>
      )}
      {lists.entries.length === 0 && message === null && <p className="form-hint">No catalog entries found.</p>}
      {message !== null && <p className="form-hint toolkit-message">{message}</p>}
    </section>
  );
}
