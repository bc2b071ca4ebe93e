// Country of an IP address from the local MaxMind DB file that ships for the proxy core
// ("geoip.metadb"). Reads standard country databases and the compact "sing-geoip" /
// "Meta-geoip0" types whose records hold bare country codes. The whole file is held in memory
// for the life of the process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvessa::platform {
class AppHandle;
}

namespace corvessa::utils::geoip {

// Outcome of a load: a database was loaded, no file was found, or a failure text.
struct InitResult {
    bool loaded = false;
    std::optional<std::string> error;  // set when the file was found but could not be used

    bool failed() const { return error.has_value(); }
};

// Finds the database file and puts a reader over its contents in the process-wide slot
// (replacing any earlier reader). Blocking: file read and parse on the calling thread.
InitResult init_geoip_reader();

// Upper-case country code of `ip` (dotted IPv4 or standard IPv6 text), or nullopt. Loads the
// database first when none is loaded yet. Never fails.
std::optional<std::string> lookup_country_code(std::string_view ip);

// Trimmed (Unicode white space) text of exactly two bytes, upper-cased; else nullopt.
std::optional<std::string> normalize_code(std::string_view text);

// A country code from a generic record value: a text, the first usable element of a list (or a
// list of two letter code points), or the "country" / "country_code" / "code" member of a map.
std::optional<std::string> extract_country_code_from_json(const nlohmann::json& value);

// The candidate files in search order (the resource copy only with the application handle set).
std::optional<std::filesystem::path> find_database_file();

// Whether the slot holds a reader.
bool reader_loaded();
// Empties the slot (tests only: the program never unloads a database).
void reset_reader_for_testing();

// Start-up task: one load, its outcome logged.
void start_geoip_load(platform::AppHandle& app);

}  // namespace corvessa::utils::geoip
