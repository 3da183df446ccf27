// Loose shapes of the records that cross the bridge; each area's views give them their fields.
export type JsonRecord = Record<string, unknown>;
