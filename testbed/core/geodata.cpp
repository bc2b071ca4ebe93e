/*
 * Checks whether the geodata files in the home directory can be used, and returns the reason as
 * text when they cannot. Both checks read the disk afresh and keep no state between calls. The
 * country database is judged by opening it with libmaxminddb, the site list by walking its outer
 * protobuf framing without decoding the entries.
 */
#include "geodata.h"

#include <maxminddb.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

namespace corvessa::testbed::core {

namespace fs = std::filesystem;

std::optional<std::string> geoip_database_problem(const fs::path& home) {
    constexpr const char* kNoDownload = "can't download MMDB: no network in the stand-in core";
    fs::path path;
    for (const char* name : {"geoip.metadb", "Country.mmdb"}) {
        // The error_code overload keeps a failed lookup from throwing; it counts as a missing
        // file.
        std::error_code ec;
        if (fs::exists(home / name, ec)) {
            path = home / name;
            // The first existing name wins, so a broken geoip.metadb is reported even when
            // Country.mmdb lies beside it.
            break;
        }
    }
    if (path.empty()) return std::string(kNoDownload);

    MMDB_s db{};
    const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &db);
    if (status != MMDB_SUCCESS)
        return fmt::format("invalid MMDB {}: {}; {}", path.string(), MMDB_strerror(status), kNoDownload);
    MMDB_close(&db);
    return std::nullopt;
}

std::optional<std::string> geosite_file_problem(const fs::path& home) {
    constexpr const char* kNoDownload = "can't download GeoSite: no network in the stand-in core";
    const fs::path path = home / "geosite.dat";
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::string(kNoDownload);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Every entry is field 1, length-delimited (tag byte 0x0A), and the entries fill the file.
    std::size_t at = 0;
    // An empty or unreadable file yields no bytes and fails here.
    bool ok = !bytes.empty();
    while (ok && at < bytes.size()) {
        ok = static_cast<unsigned char>(bytes[at++]) == 0x0A;
        std::uint64_t length = 0;
        int shift = 0;
        for (bool more = ok; more; shift += 7) {
            // The length is a base-128 varint, low seven bits first: AC 02 gives 0x2C + (2 << 7) =
            // 300. The shift limit allows ten bytes and keeps the shift defined for 64 bits.
            ok = at < bytes.size() && shift < 64;
            if (!ok) break;
            const auto b = static_cast<unsigned char>(bytes[at++]);
            length |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            more = (b & 0x80) != 0;
        }
        // Comparing with the bytes left, not adding length to at, avoids overflow from a huge
        // length.
        ok = ok && length <= bytes.size() - at;
        if (ok) at += static_cast<std::size_t>(length);
    }
    if (!ok) return fmt::format("invalid geosite.dat {}; {}", path.string(), kNoDownload);
    return std::nullopt;
}

}  // namespace corvessa::testbed::core
