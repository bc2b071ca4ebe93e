/*
 * Finds the country code of an IP address in a MaxMind-format database held in one process-wide
 * slot. Loading locates the file, reads it into memory, opens a reader over that copy and swaps it
 * into the slot under the exclusive lock. A lookup loads on demand when the slot is empty, then
 * holds the shared lock while it searches, turns the record into JSON and picks the code by the
 * database's type. A failed load leaves the slot as it was, so a later lookup can try again.
 */
#include "utils/geoip.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <maxminddb.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <variant>

#include <fmt/format.h>

#include "constants.h"
#include "platform/app_handle.h"
#include "utils/error.h"
#include "utils/file.h"
#include "utils/logger.h"
#include "utils/resource.h"
#include "utils/white_space.h"

namespace corvessa::utils::geoip {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr const char* kDatabaseName = "geoip.metadb";

// An open database over an in-memory copy of the file. libmaxminddb only opens by file name,
// so the bytes are handed to it through an anonymous memory file: the reader never touches the
// file on disk again, and later changes to it wait for the next start.
class Reader {
public:
    // Returns the reader, or the error text when the memory file or the database cannot be set up.
    static std::variant<std::unique_ptr<Reader>, std::string> open(const std::string& bytes) {
        int fd = ::memfd_create("geoip", MFD_CLOEXEC);
        if (fd < 0) return std::string(std::strerror(errno));
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                std::string err = std::strerror(errno);
                ::close(fd);
                return err;
            }
            done += static_cast<std::size_t>(n);
        }
        // The constructor is private, which rules out std::make_unique.
        auto reader = std::unique_ptr<Reader>(new Reader());
        // This path leads back to the memory file through its descriptor, so `fd` must stay open
        // until MMDB_open returns.
        const std::string name = fmt::format("/proc/self/fd/{}", fd);
        const int status = MMDB_open(name.c_str(), MMDB_MODE_MMAP, &reader->db_);
        ::close(fd);  // the mapping keeps the memory alive
        if (status != MMDB_SUCCESS) return std::string(MMDB_strerror(status));
        // Set only after a successful open, so the destructor does not call MMDB_close on a handle
        // that never opened.
        reader->open_ = true;
        return reader;
    }
    ~Reader() {
        if (open_) MMDB_close(&db_);
    }
    // A copy would share the same mapping, and both destructors would close it.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    std::string database_type() const {
        // A missing type reads as empty text, which sends lookups down the country-record path.
        return db_.metadata.database_type != nullptr ? db_.metadata.database_type : "";
    }
    const MMDB_s* db() const { return &db_; }

private:
    Reader() = default;
    MMDB_s db_{};
    bool open_ = false;
};

// Lookups hold `mu` shared for as long as they use the reader; replacing the reader takes it
// exclusively, so no reader is destroyed under a running lookup.
struct Slot {
    std::shared_mutex mu;
    std::unique_ptr<Reader> reader;
};

// The process-wide slot (GEOIP_READER): written only by a successful load, never emptied.
Slot& GEOIP_READER() {
    // Allocated once and never freed, so threads still running at process exit do not meet a
    // destroyed mutex.
    static Slot* slot = new Slot();
    return *slot;
}

std::string debug_quoted(const fs::path& p) {
    return utils::file::quoted(p);
}

// --- decoding a record into a generic value ---

// Reads the value at `cur` (with its children) into `out` and moves `cur` past it; false on a
// list that ends early or holds a map key that is no text.
bool read_value(MMDB_entry_data_list_s*& cur, Json& out) {
    if (cur == nullptr) return false;
    // The list is flat, with each container followed by its children. {"country": {"iso_code":
    // "CN"}} arrives as map(1), "country", map(1), "iso_code", "CN". A map's size counts pairs, so
    // each round below consumes a key and then a whole value, however deeply nested.
    const MMDB_entry_data_s d = cur->entry_data;
    cur = cur->next;
    switch (d.type) {
        case MMDB_DATA_TYPE_MAP:
            out = Json::object();
            for (std::uint32_t i = 0; i < d.data_size; ++i) {
                if (cur == nullptr || cur->entry_data.type != MMDB_DATA_TYPE_UTF8_STRING) return false;
                // Texts in the database are not null-terminated; the length comes from data_size.
                std::string key(cur->entry_data.utf8_string, cur->entry_data.data_size);
                cur = cur->next;
                Json value;
                if (!read_value(cur, value)) return false;
                out[key] = std::move(value);
            }
            return true;
        case MMDB_DATA_TYPE_ARRAY:
            out = Json::array();
            for (std::uint32_t i = 0; i < d.data_size; ++i) {
                Json value;
                if (!read_value(cur, value)) return false;
                out.push_back(std::move(value));
            }
            return true;
        case MMDB_DATA_TYPE_UTF8_STRING:
            out = std::string(d.utf8_string, d.data_size);
            return true;
        case MMDB_DATA_TYPE_DOUBLE:
            out = d.double_value;
            return true;
        case MMDB_DATA_TYPE_FLOAT:
            out = static_cast<double>(d.float_value);
            return true;
        case MMDB_DATA_TYPE_BYTES:
            out = Json::array();
            // Bytes become an array of numbers, a form extract_country_code_from_json can read:
            // the bytes 67 and 78 end up as "CN".
            for (std::uint32_t i = 0; i < d.data_size; ++i) out.push_back(static_cast<unsigned>(d.bytes[i]));
            return true;
        case MMDB_DATA_TYPE_UINT16:
            out = static_cast<std::uint64_t>(d.uint16);
            return true;
        case MMDB_DATA_TYPE_UINT32:
            out = static_cast<std::uint64_t>(d.uint32);
            return true;
        case MMDB_DATA_TYPE_UINT64:
            out = d.uint64;
            return true;
        case MMDB_DATA_TYPE_INT32:
            out = static_cast<std::int64_t>(d.int32);
            return true;
        case MMDB_DATA_TYPE_BOOLEAN:
            out = d.boolean;
            return true;
        default:
            out = nullptr;  // 128-bit integers: no country code is kept in one
            return true;
    }
}

// The record of a lookup as a generic value; nullopt on a decoding error.
std::optional<Json> decode_record(MMDB_entry_s entry) {
    MMDB_entry_data_list_s* list = nullptr;
    if (MMDB_get_entry_data_list(&entry, &list) != MMDB_SUCCESS || list == nullptr) {
        // Freed on this path too, since a failed decode can leave a partly built list.
        MMDB_free_entry_data_list(list);
        return std::nullopt;
    }
    Json value;
    MMDB_entry_data_list_s* cur = list;
    const bool ok = read_value(cur, value);
    // `value` holds its own copies of the texts, so the list can go before the result is used.
    MMDB_free_entry_data_list(list);
    if (!ok) return std::nullopt;
    return value;
}

// Compact databases: a list of texts, else one text, else any value.
std::optional<std::string> code_from_compact_record(const Json& record) {
    if (record.is_array()) {
        // The first text that normalizes wins: ["private", "us"] gives "US". A list with any other
        // element in it skips this step and goes to the general search below, as does one where no
        // text fits.
        bool all_texts = true;
        for (const auto& e : record) all_texts = all_texts && e.is_string();
        if (all_texts) {
            for (const auto& e : record)
                if (auto code = normalize_code(e.get_ref<const std::string&>())) return code;
        }
    }
    if (record.is_string()) {
        if (auto code = normalize_code(record.get_ref<const std::string&>())) return code;
    }
    if (record.is_null()) return std::nullopt;
    return extract_country_code_from_json(record);
}

// Standard databases: country.iso_code, upper-cased. A record of another shape is a decoding
// error, which reads as "no code".
std::optional<std::string> code_from_country_record(const Json& record) {
    if (!record.is_object()) return std::nullopt;
    auto country = record.find("country");
    if (country == record.end()) return std::nullopt;
    if (!country->is_object()) return std::nullopt;
    auto iso = country->find("iso_code");
    if (iso == country->end() || !iso->is_string()) return std::nullopt;
    // Only ASCII letters are changed, and unlike normalize_code nothing is trimmed or checked for
    // length.
    std::string code = iso->get<std::string>();
    for (char& c : code)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return code;
}

// The address as a socket address, or nullopt when the text is not a plain IPv4 or IPv6 address.
std::optional<sockaddr_storage> parse_address(std::string_view ip) {
    // inet_pton needs null-terminated text, which a string_view does not promise.
    const std::string text(ip);
    sockaddr_storage ss{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        return ss;
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        return ss;
    }
    return std::nullopt;
}

std::optional<std::string> lookup_loaded(const sockaddr_storage& addr) {
    Slot& slot = GEOIP_READER();
    // Held until the code has been extracted, because the found entry refers to data inside the
    // reader's mapping.
    std::shared_lock lock(slot.mu);
    // Checked again here, since the caller's reader_loaded() released its lock before this one was
    // taken.
    if (!slot.reader) return std::nullopt;
    int mmdb_error = MMDB_SUCCESS;
    MMDB_lookup_result_s found =
        MMDB_lookup_sockaddr(slot.reader->db(), reinterpret_cast<const sockaddr*>(&addr), &mmdb_error);
    // An address the database does not cover is not an error but comes back with found_entry
    // false. Real errors, such as an IPv6 address in an IPv4-only database, give the same empty
    // answer.
    if (mmdb_error != MMDB_SUCCESS || !found.found_entry) return std::nullopt;
    auto record = decode_record(found.entry);
    if (!record) return std::nullopt;
    const std::string type = slot.reader->database_type();
    // These two types store the code directly in the record instead of under country.iso_code.
    if (type == "sing-geoip" || type == "Meta-geoip0") return code_from_compact_record(*record);
    return code_from_country_record(*record);
}

}  // namespace

// Accepts exactly two bytes after trimming and upper-cases ASCII letters: " cn " gives "CN", while
// "USA" gives nothing. Other characters pass unchanged.
std::optional<std::string> normalize_code(std::string_view text) {
    const std::string_view t = utils::white_space::trim(text);
    if (t.size() != 2) return std::nullopt;
    std::string code(t);
    for (char& c : code)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return code;
}

// Searches depth first and returns the first code found, so the order of array elements and of the
// keys below decides between several candidates.
std::optional<std::string> extract_country_code_from_json(const Json& value) {
    if (value.is_string()) return normalize_code(value.get_ref<const std::string&>());
    if (value.is_array()) {
        for (const auto& e : value)
            if (auto code = extract_country_code_from_json(e)) return code;
        // No element held a code by itself, so a pair of numbers is tried as two character codes:
        // [67, 78] gives "CN".
        if (value.size() == 2) {
            std::string letters;
            for (const auto& e : value) {
                if (!e.is_number_integer()) return std::nullopt;
                // The range is tested before the narrowing to char, which would otherwise turn 323
                // into 67, the letter C. Unsigned values are compared as unsigned, so a huge one
                // cannot pass as negative or small.
                if (e.is_number_unsigned() ? e.get<std::uint64_t>() >= 256
                                           : e.get<std::int64_t>() < 0 || e.get<std::int64_t>() >= 256)
                    return std::nullopt;
                const auto c = static_cast<char>(e.get<std::int64_t>());
                if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
                letters.push_back(c);
            }
            return normalize_code(letters);
        }
        return std::nullopt;
    }
    if (value.is_object()) {
        // A key whose value yields no code does not end the search: in {"country": {"iso_code":
        // "CN"}, "code": "US"} the inner object has none of these keys, so the result is "US".
        for (const char* key : {"country", "country_code", "code"}) {
            auto it = value.find(key);
            if (it == value.end()) continue;
            if (auto code = extract_country_code_from_json(*it)) return code;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// A database shipped with the application wins over one in the data directory, but is looked for
// only once an application handle exists.
std::optional<fs::path> find_database_file() {
    using utils::file::path_exists;
    if (platform::app_handle() != nullptr) {
        if (auto shipped = utils::resource::find_resource(kDatabaseName)) return shipped;
    }
    fs::path data_dir;
    if (auto dir = platform::app_data_dir()) {
        data_dir = *dir;
    } else {
        // Without a known data directory the path is built from the user's data directory, the
        // application's own answer first and the XDG one second, plus the display name in lower
        // case.
        std::optional<fs::path> user_data;
        if (auto* app = platform::app_handle()) user_data = app->user_data_dir();
        if (!user_data) user_data = platform::xdg_data_home();
        if (!user_data) return std::nullopt;
        std::string name = constants::display_name();
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        data_dir = *user_data / name;
    }
    for (const fs::path& p : {data_dir / "mihomo" / kDatabaseName, data_dir / "geoip_app.metadb"})
        if (path_exists(p)) return p;
    return std::nullopt;
}

// The result tells three outcomes apart: loaded, no database file (false without an error text),
// and a file that could not be read or opened (false with one).
InitResult init_geoip_reader() {
    auto path = find_database_file();
    if (!path) return InitResult{false, std::nullopt};
    // A shipped path comes back from find_database_file without an existence check there, so it is
    // checked here.
    if (!utils::file::path_exists(*path)) {
        CLOG_DEBUG("[GeoIP] Database not found at {}", debug_quoted(*path));
        return InitResult{false, std::nullopt};
    }

    auto read = utils::file::read_whole(*path);
    // Index 1 is the errno alternative.
    if (read.index() == 1) {
        return InitResult{false, fmt::format("Failed to read GeoIP database: {}",
                                             AppError::from_errno(std::get<1>(read)).display())};
    }
    const std::string& bytes = std::get<0>(read);

    auto opened = Reader::open(bytes);
    if (opened.index() == 1)
        return InitResult{false, fmt::format("Failed to open GeoIP database: {}", std::get<1>(opened))};
    auto reader = std::move(std::get<0>(opened));
    // Logged before the swap, because `reader` is null once it has been moved into the slot.
    CLOG_INFO("[GeoIP] Loaded database from {}, type: {}", debug_quoted(*path), reader->database_type());

    Slot& slot = GEOIP_READER();
    // Declared outside the locked block so that the old reader is unmapped after the lock is
    // released, and lookups do not wait for that.
    std::unique_ptr<Reader> previous;
    {
        std::unique_lock lock(slot.mu);
        previous = std::move(slot.reader);
        slot.reader = std::move(reader);
    }
    return InitResult{true, std::nullopt};
}

std::optional<std::string> lookup_country_code(std::string_view ip) {
    // Parsed first, so text that is no address never triggers a load.
    auto addr = parse_address(ip);
    if (!addr) return std::nullopt;
    // The check and the load are not one locked step: two threads may both load, and the later
    // swap then replaces the earlier reader. Only success is remembered, so while the file is
    // missing each lookup of a valid address searches for it again.
    if (!reader_loaded()) {
        CLOG_INFO("[GeoIP] Lazy loading database for IP lookup");
        InitResult r = init_geoip_reader();
        if (r.failed()) {
            CLOG_ERROR("[GeoIP] Failed to load database: {}", *r.error);
            return std::nullopt;
        }
        if (!r.loaded) {
            CLOG_WARN("[GeoIP] Database not found during lazy load");
            return std::nullopt;
        }
        CLOG_INFO("[GeoIP] Database loaded successfully");
    }
    return lookup_loaded(*addr);
}

// Releases its lock on return. lookup_country_code relies on that, since the load that may follow
// takes the same mutex exclusively and would otherwise block on its own thread.
bool reader_loaded() {
    Slot& slot = GEOIP_READER();
    std::shared_lock lock(slot.mu);
    return slot.reader != nullptr;
}

void reset_reader_for_testing() {
    Slot& slot = GEOIP_READER();
    // Declared before the lock, so it is destroyed after it: the mutex is released first, then the
    // old reader is closed.
    std::unique_ptr<Reader> previous;
    std::unique_lock lock(slot.mu);
    previous = std::move(slot.reader);
}

// Loads on the calling thread and only logs the outcome. A failure here is not final, because
// lookup_country_code tries again when the slot is still empty.
void start_geoip_load(platform::AppHandle&) {
    InitResult r = init_geoip_reader();
    if (r.failed()) {
        CLOG_ERROR("Failed to initialize GeoIP database: {}", *r.error);
    } else if (r.loaded) {
        CLOG_INFO("GeoIP database initialized");
    } else {
        CLOG_ERROR("GeoIP database missing");
    }
}

}  // namespace corvessa::utils::geoip
