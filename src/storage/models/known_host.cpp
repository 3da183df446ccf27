// KnownHost's JSON form.
#include "storage/models/known_host.h"

#include "json/json.h"

// Writes a known host as a JSON record; keys come out in the order they are assigned, so moving a
// line changes the output.
json::Record json::Codec<storage::models::KnownHost>::encode(const storage::models::KnownHost& known_host) {
    json::Record out = json::Record::object();
    out["id"] = known_host.id;
    out["address"] = known_host.address;
    out["algorithm"] = known_host.algorithm;
    out["fingerprint"] = known_host.fingerprint;
    out["keyType"] = known_host.key_type;
    out["firstSeenAt"] = known_host.first_seen_at;
    out["lastSeenAt"] = known_host.last_seen_at;
    return out;
}
