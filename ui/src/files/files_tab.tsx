// The Files tab's body: the file manager for the tab's host, kept mounted while hidden so each
// pane keeps its folder, checks and password.
import type { TabBodyProps } from "../tabs/tab_kinds";
import { FileManager } from "./file_manager";

export function FilesTabBody({ tab }: TabBodyProps) {
  return <FileManager hostId={tab.hostId ?? ""} className="sftp-browser-tab" />;
}
