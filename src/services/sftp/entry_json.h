// JSON form of a listing entry: {"name","path","kind","size"} in that order, size null when absent.
#pragma once

#include <tuple>

#include "services/sftp/entry.h"
#include "json/json.h"

// Two tables drive the JSON form of a listing entry, one giving each kind its text and one pairing
// each JSON key with a member; the kind's specialization comes first because it has to be declared
// before its first use.
template <> struct json::Codec<services::sftp::EntryKind> : json::EnumCodec<services::sftp::EntryKind> {
    using K = services::sftp::EntryKind;
    // These texts repeat those of entry_kind_name, so a change belongs in both places.
    static constexpr json::EnumName<K> names[] = {
        {K::Directory, "directory"},
        {K::Symlink, "symlink"},
        {K::File, "file"},
    };
};

template <> struct json::Codec<services::sftp::SftpEntry> : json::RecordCodec<services::sftp::SftpEntry> {
    using R = services::sftp::SftpEntry;
    static constexpr std::string_view record_name = "SftpEntry";
    static constexpr auto fields = std::tuple{
        json::field("name", &R::name),
        json::field("path", &R::path),
        json::field("kind", &R::kind),
        json::optional_field("size", &R::size),
    };
};
