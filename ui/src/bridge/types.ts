// The loose shape of a record that crosses the bridge before its backend exists; each area file
// gives the records of built areas their fields and names the loose ones it still has.
export type JsonRecord = Record<string, unknown>;
