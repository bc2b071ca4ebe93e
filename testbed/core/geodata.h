// The geodata rules need in the home directory: for GEOIP the country database "geoip.metadb"
// (else "Country.mmdb"), which the core opens as a MaxMind DB file; for GEOSITE the site lists
// "geosite.dat", a list of protobuf messages.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace corvessa::testbed::core {

// Why the home directory has no usable country database, or nullopt when it has one. The real
// core downloads a missing or broken file; the stand-in never reaches outside, so either is a
// failure, worded as the core words a failed download.
std::optional<std::string> geoip_database_problem(const std::filesystem::path& home);

// Likewise for geosite.dat: missing, or not a sequence of length-delimited protobuf entries.
std::optional<std::string> geosite_file_problem(const std::filesystem::path& home);

}  // namespace corvessa::testbed::core
