/*
 * Gathers recent logs, the settings document and system information into a ZIP inside a fresh
 * private folder and returns its path. With a non-empty password the finished ZIP is then wrapped:
 * XOR with the password, then base64 behind a header, which decrypt_diagnostic_file undoes.
 * ZipWriter owns the libzip handle and the entry buffers, and its finish() has to succeed before
 * the archive can be read or wrapped. Separately, copy_recent_logs joins the last lines of the
 * newest log files into one text. File helpers hand back errno values, which the commands turn
 * into messages.
 */
#include "commands/system/diagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <span>
#include <variant>

#include <fmt/format.h>

#include "commands/system/platform.h"
#include "config/settings.h"
#include "constants.h"
#include "core/manager.h"
#include "utils/base64.h"
#include "utils/file.h"
#include "utils/logger.h"
#include "utils/scramble.h"
#include "utils/time.h"

namespace corvessa::commands::system::diagnostics {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

namespace {

// Changes ASCII letters only, so the bytes of a UTF-8 name stay intact. The result names the
// temporary folder and the archive, and copy_recent_logs uses it as the prefix that log file names
// must start with.
std::string lower_display_name() {
    std::string name = constants::display_name();
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

std::string io_text(int err) {
    return AppError::from_errno(err).text();
}

// --- UTF-8 ---

// Length of the valid UTF-8 sequence at `i`, or 0.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t len;
    // The smallest code point that needs a sequence of this length; the range check at the end
    // uses it to turn down overlong forms.
    std::uint32_t min;
    std::uint32_t c;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, min = 0x80, c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, min = 0x800, c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, min = 0x10000, c = b0 & 0x07;
    } else {
        // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence.
        return 0;
    }
    // The sequence is cut off by the end of the text. This check also keeps the loop below inside
    // the view.
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits. For E2 82 AC, c starts at 2, becomes 130 and then
        // 8364 (0x20AC), which is at least 0x800, so the length 3 is returned.
        c = (c << 6) | (b & 0x3F);
    }
    // Turns down overlong forms (C0 80 gives 0, below 0x80), values past the Unicode limit and the
    // surrogate range, which UTF-8 does not allow.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return len;
}

// Steps from sequence to sequence and stops at the first bad one. An empty text is valid.
bool utf8_valid(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Invalid bytes become U+FFFD (one per byte: good enough for file names).
std::string utf8_lossy(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = utf8_sequence(s, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            // Moving on by a single byte lets decoding pick up again at the next good sequence. A
            // cut-off E2 82 before "a" therefore gives two replacement characters and then "a".
            ++i;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

// --- files ---

struct IoFailure {
    // Lets callers word their message for the step that failed, while err holds the errno value of
    // that step.
    bool at_open;  // false: the read or write failed
    int err;
};

std::variant<std::string, IoFailure> read_file(const fs::path& path) {
    auto read = utils::file::read_whole_or_failure(path);
    if (auto* failure = std::get_if<utils::file::ReadFailure>(&read))
        return IoFailure{failure->at_open, failure->error};
    return std::get<std::string>(std::move(read));
}

// Returns nullopt on success. An existing file is emptied first and keeps its permissions, since
// the mode applies only when open() creates the file, and then less the umask.
std::optional<IoFailure> write_file(const fs::path& path, std::string_view bytes, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return IoFailure{true, errno};
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // A signal interrupted the call before it wrote anything, so the same range is tried
            // again.
            if (errno == EINTR) continue;
            // errno is saved before close(), which may overwrite it.
            IoFailure f{false, errno};
            ::close(fd);
            return f;
        }
        // write() may take fewer bytes than asked for; the next round goes on from this offset.
        done += static_cast<std::size_t>(n);
    }
    // Some file systems report a delayed write error only at close, so the result is checked
    // before the file counts as written.
    if (::close(fd) != 0) return IoFailure{false, errno};
    return std::nullopt;
}

// XOR with the password's bytes repeated; an empty password leaves the bytes as they are.
std::string combine(std::string_view bytes, std::string_view password) {
    if (password.empty()) return std::string(bytes);
    // XOR undoes itself, so the same function wraps and unwraps. The byte 0x41 with the password
    // byte 0x6B gives 0x2A, and 0x2A with 0x6B gives 0x41 again.
    return utils::scramble::xor_copy(
        bytes, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(password.data()),
                                             password.size()));
}

// --- export pieces ---

std::string archive_time(utils::time::SystemTime t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(t));
    std::tm tm{};
    ::gmtime_r(&secs, &tm);
    // The time is in UTC. tm_year counts from 1900 and tm_mon from 0, hence the additions: 86461
    // seconds after the epoch gives "19700102_000101".
    return fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// A fresh directory of our own under $TMPDIR (or /tmp), readable by this user only: the archive
// and its wrapped copy never sit at a predictable name in a shared folder.
Result<fs::path> make_private_folder() {
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base = tmp != nullptr ? fs::path(tmp) : fs::path("/tmp");
    std::error_code ec;
    fs::create_directories(base, ec);
    if (ec)
        return AppError::internal(
            fmt::format("Failed to create temp directory: {}", AppError::from_io(ec).text()));
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and tmpl
    // holds the real folder name afterwards. It creates the folder with mode 0700.
    std::string tmpl = (base / (lower_display_name() + "-diagnostic-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        return AppError::internal(fmt::format("Failed to create temp directory: {}", io_text(errno)));
    return fs::path(tmpl);
}

// The log files of the last `days` days: name ending in ".log", modified at or after the cutoff
// (or with an unreadable time). A folder or file that cannot be read is left out.
std::vector<std::pair<std::string, std::string>> recent_log_files(const fs::path& dir, std::uint32_t days,
                                                                  utils::time::SystemTime now) {
    std::vector<std::pair<std::string, std::string>> out;
    using Wide = __int128;
    // Nanoseconds in 128 bits, because `days` can be any 32-bit value: the largest one is about
    // 3.7e23 ns, far beyond a 64-bit integer. One day moves the cutoff back by 86,400,000,000,000
    // ns, and zero days puts it at `now` itself.
    const Wide now_ns = static_cast<Wide>(now.time_since_epoch().count());
    const Wide cutoff_ns = now_ns - static_cast<Wide>(days) * 86400 * 1'000'000'000;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path p = it->path();
        if (p.extension() != ".log") continue;
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0) {
            // Brought to nanoseconds so that it can be compared with the cutoff; a file modified
            // exactly at the cutoff is kept.
            const Wide mtime_ns = static_cast<Wide>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
            if (mtime_ns < cutoff_ns) continue;
        }
        auto bytes = read_file(p);
        if (bytes.index() != 0) continue;
        // The name becomes a ZIP entry name that add() marks as UTF-8, so bytes that are not valid
        // UTF-8 have to be replaced here.
        out.emplace_back(utf8_lossy(p.filename().string()), std::move(std::get<0>(bytes)));
    }
    return out;
}

// Entries kept alive until the archive is written (libzip reads the buffers at close).
class ZipWriter {
public:
    static Result<std::unique_ptr<ZipWriter>> open(const fs::path& path) {
        // Create the file ourselves first so a failure names the cause; libzip then replaces it.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return AppError::internal(fmt::format("Failed to create zip file: {}", io_text(errno)));
        ::close(fd);
        int err = 0;
        zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        if (za == nullptr) {
            zip_error_t ze;
            // zip_open reports a bare error code. The temporary zip_error_t turns it into text,
            // which is copied into a std::string before zip_error_fini releases it.
            zip_error_init_with_code(&ze, err);
            std::string text = zip_error_strerror(&ze);
            zip_error_fini(&ze);
            return AppError::internal(fmt::format("Failed to create zip file: {}", text));
        }
        return std::unique_ptr<ZipWriter>(new ZipWriter(za, path));
    }
    // If finish() was not reached or failed, the handle is still set and is discarded here without
    // writing the archive. The body runs before the members are destroyed, so buffers_ is still
    // alive at that point.
    ~ZipWriter() {
        if (za_ != nullptr) zip_discard(za_);
    }
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Adds one entry (Deflate level 6, dated 1980-01-01 00:00); false when libzip refused it.
    bool add(const std::string& name, std::string content) {
        buffers_.push_back(std::move(content));
        const std::string& data = buffers_.back();
        // The final 0 tells libzip not to free the data, because buffers_ owns it.
        zip_source_t* src = zip_source_buffer(za_, data.data(), data.size(), 0);
        if (src == nullptr) return false;
        const zip_int64_t idx = zip_file_add(za_, name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (idx < 0) {
            // libzip takes over the source only when the entry is added; after a refusal it still
            // belongs to this code and has to be freed.
            zip_source_free(src);
            return false;
        }
        ++entries_;
        const auto u = static_cast<zip_uint64_t>(idx);
        zip_set_file_compression(za_, u, ZIP_CM_DEFLATE, 6);
        // DOS date 1980-01-01 (year 0, month 1, day 1), time 00:00:00.
        zip_file_set_dostime(za_, u, 0, (1 << 5) | 1, 0);
        return true;
    }
    std::uint64_t entries() const { return entries_; }

    // To be called once, after the last add(). libzip compresses and writes the entries here, so
    // the archive has no content on disk before this succeeds.
    Status finish() {
        if (entries_ == 0) {
            // libzip writes no file for an archive without entries; an empty ZIP is just the
            // end-of-central-directory record.
            zip_discard(za_);
            za_ = nullptr;
            // The signature takes four bytes and the other 18 are zero by initialisation, which
            // stands for no entries, no directory and no comment.
            static constexpr char kEmpty[22] = {'P', 'K', 5, 6};
            if (auto f = write_file(path_, std::string_view(kEmpty, sizeof kEmpty), 0600))
                return AppError::internal(fmt::format("Failed to finish zip: {}", io_text(f->err)));
            return {};
        }
        if (zip_close(za_) != 0) {
            // After a failed close the handle is still valid: its error text can be read, and the
            // destructor discards it.
            std::string text = zip_strerror(za_);
            return AppError::internal(fmt::format("Failed to finish zip: {}", text));
        }
        // A successful close has freed the handle, so it is cleared to stop the destructor from
        // discarding it again.
        za_ = nullptr;
        return {};
    }

private:
    ZipWriter(zip_t* za, fs::path path) : za_(za), path_(std::move(path)) {}
    // Null once the archive has been closed or discarded.
    zip_t* za_;
    fs::path path_;
    // A deque does not move its elements when more are added at the end, so the pointers handed to
    // libzip stay valid. In a vector, growth could move short strings along with their bytes.
    std::deque<std::string> buffers_;
    std::uint64_t entries_ = 0;
};

// Removes the listed keys from an object, whatever their value, and then goes into what is left,
// including arrays. Key names must match exactly. {"user":{"token":"x","name":"a"}} becomes
// {"user":{"name":"a"}}.
void strip_keys(nlohmann::json& v) {
    if (v.is_object()) {
        for (const char* key : {"token", "auth_data", "password", "api_key", "secret"}) v.erase(key);
        for (auto& [k, child] : v.items()) strip_keys(child);
    } else if (v.is_array()) {
        for (auto& child : v) strip_keys(child);
    }
}

std::uint64_t file_size_or_zero(const fs::path& p) {
    // The error_code overload keeps a failed size query from throwing, so a finished export is
    // still returned, with size 0.
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    return ec ? 0 : static_cast<std::uint64_t>(n);
}

}  // namespace

// --- records ---

std::variant<DiagnosticExportOptions, std::string> options_from_json(const OJson& j) {
    // The result holds either the options or an error text. Keys that are absent keep the defaults
    // of DiagnosticExportOptions, and unknown keys are ignored.
    if (!j.is_object()) return std::string("invalid type: expected struct DiagnosticExportOptions");
    DiagnosticExportOptions o;
    auto flag = [&](const char* key, bool& out) -> std::optional<std::string> {
        auto it = j.find(key);
        if (it == j.end()) return std::nullopt;
        // A null counts as a wrong type here, unlike for the password, where null means none was
        // given.
        if (!it->is_boolean()) return fmt::format("invalid type for `{}`: expected a boolean", key);
        out = it->get<bool>();
        return std::nullopt;
    };
    for (auto [key, out] :
         {std::pair{"includeLogs", &o.include_logs}, std::pair{"includeConfig", &o.include_config},
          std::pair{"includeSystemInfo", &o.include_system_info}})
        if (auto err = flag(key, *out)) return *err;
    if (auto it = j.find("logDays"); it != j.end()) {
        // The unsigned test turns down negative numbers and fractions, and the bound keeps the
        // cast below from cutting off bits: 7 passes, while -1, 7.5 and 4294967296 do not.
        if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xFFFFFFFFull)
            return std::string("invalid value for `logDays`: expected u32");
        o.log_days = static_cast<std::uint32_t>(it->get<std::uint64_t>());
    }
    if (auto it = j.find("password"); it != j.end() && !it->is_null()) {
        if (!it->is_string()) return std::string("invalid type for `password`: expected a string");
        o.password = it->get<std::string>();
    }
    return o;
}

// OJson keeps keys in the order they are inserted, so the order of these assignments is the order
// in the output.
void to_json(OJson& j, const DiagnosticExportResult& r) {
    j = OJson::object();
    j["filePath"] = r.file_path;
    j["fileSize"] = r.file_size;
    j["encrypted"] = r.encrypted;
    j["fileCount"] = r.file_count;
    j["timestamp"] = r.timestamp;
}

// An unknown core version or uptime is written as null, so both keys are present in the output
// either way.
void to_json(OJson& j, const DiagnosticInfo& d) {
    j = OJson::object();
    j["system"] = OJson(d.system);
    j["proxyStatus"] = OJson(d.proxy_status);
    j["appVersion"] = d.app_version;
    j["coreVersion"] = d.core_version ? OJson(*d.core_version) : OJson(nullptr);
    j["uptime"] = d.uptime ? OJson(*d.uptime) : OJson(nullptr);
}

// --- sanitising and wrapping ---

std::string sanitize_config(std::string_view text) {
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return std::string(text);
    strip_keys(doc);
    if (doc.is_object()) {
        // Looks only at an array directly under the top level. The address is replaced and not
        // removed, so the document still shows that a subscription exists, along with its other
        // fields.
        auto subs = doc.find("subscriptions");
        if (subs != doc.end() && subs->is_array()) {
            for (auto& s : *subs)
                if (s.is_object() && s.contains("url")) s["url"] = "[REDACTED]";
        }
    }
    try {
        return doc.dump(2);  // nlohmann::json keeps object keys in ascending byte order
    } catch (const std::exception&) {
        return std::string(text);
    }
}

// Writes kWrapHeader followed by the base64 text of the combined bytes. decrypt_diagnostic_file
// relies on this layout, so the two have to change together.
Status encrypt_file(const fs::path& input, const fs::path& output, std::string_view password) {
    auto read = read_file(input);
    if (read.index() == 1) {
        const IoFailure f = std::get<1>(read);
        return AppError::internal(fmt::format(
            fmt::runtime(f.at_open ? "Failed to open input file: {}" : "Failed to read input file: {}"),
            io_text(f.err)));
    }
    std::string text(kWrapHeader);
    text += utils::base64::encode(combine(std::get<0>(read), password));
    if (auto f = write_file(output, text, 0600)) {
        return AppError::internal(fmt::format(
            fmt::runtime(f->at_open ? "Failed to create output file: {}" : "Failed to write output file: {}"),
            io_text(f->err)));
    }
    return {};
}

// --- commands ---

Result<DiagnosticExportResult> export_diagnostic_archive(const DiagnosticExportOptions& options) {
    auto data_dir = config::settings::get_data_dir();
    if (!data_dir.ok()) return AppError::internal(data_dir.error().display());
    auto config_dir = config::settings::get_config_dir();
    if (!config_dir.ok()) return AppError::internal(config_dir.error().display());
    const fs::path log_dir = *data_dir / "logs";

    // An empty password would leave nothing to combine the archive with (and the archive would
    // be lost): it counts as no password.
    const bool wrap = options.password.has_value() && !options.password->empty();
    // Taken once and used for the log cutoff, the archive name, the returned timestamp and the
    // export time in the metadata, so these cannot disagree.
    const utils::time::SystemTime now = utils::time::now();
    const std::int64_t timestamp =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();

    auto folder = make_private_folder();
    if (!folder.ok()) return std::move(folder).error();
    const fs::path zip_path =
        *folder / fmt::format("{}-diagnostic-{}.zip", lower_display_name(), archive_time(now));

    auto writer = ZipWriter::open(zip_path);
    if (!writer.ok()) return std::move(writer).error();
    ZipWriter& zip = **writer;

    // The return value of add() is not looked at in these sections: an entry that libzip refuses
    // is missing from the archive and from the count, but does not fail the export.
    if (options.include_logs) {
        for (auto& [name, bytes] : recent_log_files(log_dir, options.log_days, now))
            zip.add("logs/" + name, std::move(bytes));
    }
    if (options.include_config) {
        // The settings store keeps YAML; a JSON settings document, when one exists, is what
        // support tooling reads.
        auto text = read_file(*config_dir / "settings.json");
        // A settings document that cannot be read, for example because there is none, gives no
        // entry and no error.
        if (text.index() == 0) zip.add("config/settings.json", sanitize_config(std::get<0>(text)));
    }
    if (options.include_system_info) {
        // Unlike get_diagnostic_info(), this does not ask the core for its status and sets neither
        // the core version nor the uptime.
        DiagnosticInfo info;
        info.system = platform::get_system_info();
        info.proxy_status = proxy::get_proxy_status();
        info.app_version = std::string(constants::kVersion);
        std::string diagnostic;
        try {
            // dump() throws when a string holds invalid UTF-8, hence the catch below.
            diagnostic = OJson(info).dump(2);
        } catch (const std::exception& e) {
            return AppError::internal(fmt::format("Failed to serialize diagnostic: {}", e.what()));
        }
        zip.add("diagnostic.json", std::move(diagnostic));

        OJson meta = OJson::object();
        meta["appVersion"] = std::string(constants::kVersion);
        // Written before the wrapping takes place, so it records that a password was given, not
        // that wrapping has succeeded.
        meta["encrypted"] = wrap;
        meta["exportTime"] =
            utils::time::format_rfc3339(now, utils::time::Fraction::Auto, utils::time::Suffix::PlusZero);
        meta["logDays"] = options.log_days;
        zip.add("metadata.json", meta.dump());
    }

    const std::uint64_t file_count = zip.entries();
    // Has to come before wrapping and before the size is measured, because the archive reaches the
    // disk only here.
    if (auto st = zip.finish(); !st.ok()) return std::move(st).error();

    DiagnosticExportResult result;
    result.file_count = file_count;
    result.timestamp = timestamp;
    result.encrypted = wrap;
    fs::path produced = zip_path;
    if (wrap) {
        // ".enc" is added after ".zip", and decrypt_diagnostic_file strips both again when it
        // builds its default output name.
        const fs::path wrapped = fs::path(zip_path.string() + ".enc");
        if (auto st = encrypt_file(zip_path, wrapped, *options.password); !st.ok())
            return std::move(st).error();
        std::error_code ec;
        // Runs only once the wrapped copy has been written, so a failed wrap does not cost the
        // archive.
        fs::remove(zip_path, ec);
        produced = wrapped;
    }
    result.file_path = produced.string();
    // Measures the file that is handed back, so for a wrapped export this is the larger base64
    // text and not the ZIP.
    result.file_size = file_size_or_zero(produced);
    CLOG_INFO("Diagnostic archive written: {} ({} entries, password: {})", result.file_path, file_count,
              result.encrypted);
    return result;
}

// Exports with the default options and passes on only the path of the result.
Result<std::string> export_diagnostic_logs() {
    auto r = export_diagnostic_archive(DiagnosticExportOptions{});
    if (!r.ok()) return std::move(r).error();
    return std::move(r->file_path);
}

// Undoes encrypt_file in reverse order: check and drop the header, decode the base64, then XOR
// with the password. Without an output path the result goes next to the input file.
Result<std::string> decrypt_diagnostic_file(const std::string& file_path, const std::string& password,
                                            const std::optional<std::string>& output_path) {
    auto read = read_file(file_path);
    if (read.index() == 1) {
        const IoFailure f = std::get<1>(read);
        return AppError::internal(fmt::format(fmt::runtime(f.at_open ? "Failed to open scrambled file: {}"
                                                                     : "Failed to read scrambled file: {}"),
                                              io_text(f.err)));
    }
    // A view into the buffer held by `read`, which therefore has to stay alive until the text has
    // been decoded.
    std::string_view text = std::get<0>(read);
    if (!utf8_valid(text))
        return AppError::internal("Failed to read scrambled file: stream did not contain valid UTF-8");
    if (text.size() < kWrapHeader.size() || text.substr(0, kWrapHeader.size()) != kWrapHeader)
        return AppError::internal("Invalid scrambled file format");
    while (text.substr(0, kWrapHeader.size()) == kWrapHeader) text.remove_prefix(kWrapHeader.size());

    // The loop above has dropped the header, along with further copies directly behind it, so only
    // the base64 text is left.
    auto decoded = utils::base64::decode(text);
    if (!decoded.ok())
        return AppError::internal(fmt::format("Failed to decode base64: {}", decoded.error().text()));
    const std::string bytes = combine(*decoded, password);

    fs::path out;
    if (output_path) {
        out = *output_path;
    } else {
        const fs::path in(file_path);
        std::string stem = in.filename().string();
        // Drops the last extension, and the loop below drops ".zip" endings: "a.zip.enc" becomes
        // "a.zip", then "a", and the output is "a.zip". A dot in first place belongs to a hidden
        // file's name and is not taken for an extension.
        if (auto dot = stem.rfind('.'); dot != std::string::npos && dot != 0) stem.erase(dot);
        while (stem.size() >= 4 && stem.compare(stem.size() - 4, 4, ".zip") == 0) stem.erase(stem.size() - 4);
        out = in.parent_path() / (stem + ".zip");
    }
    if (auto f = write_file(out, bytes, 0644)) {
        return AppError::internal(fmt::format(
            fmt::runtime(f->at_open ? "Failed to create output file: {}" : "Failed to write output file: {}"),
            io_text(f->err)));
    }
    CLOG_INFO("Diagnostic archive unwrapped: {}", out.string());
    return out.string();
}

DiagnosticInfo get_diagnostic_info() {
    DiagnosticInfo info;
    info.system = platform::get_system_info();
    info.proxy_status = proxy::get_proxy_status();
    info.app_version = std::string(constants::kVersion);
    // A single status call supplies both the version and the uptime, so the two describe the same
    // moment.
    const auto status = core::manager::CORE_MANAGER().get_status();
    info.core_version = status.version;
    info.uptime = status.uptime;
    return info;
}

// Returns up to max_lines of the latest log lines, 200 if no number is given, in the order they
// were written. With 0 the newest file must still exist and be readable, but the text is empty.
Result<std::string> copy_recent_logs(std::optional<std::uint64_t> max_lines) {
    const std::uint64_t limit = max_lines.value_or(200);
    auto data_dir = config::settings::get_data_dir();
    if (!data_dir.ok())
        return AppError::internal(fmt::format("获取日志目录失败: {}", data_dir.error().display()));
    const fs::path log_dir = *data_dir / "logs";
    // The dot is part of the prefix: with a display name "abc", the file "abc.1.log" is taken and
    // "abc-old.log" is not. recent_log_files, in contrast, accepts any name ending in ".log".
    const std::string prefix = lower_display_name() + ".";

    std::error_code ec;
    fs::directory_iterator it(log_dir, ec);
    if (ec) return AppError::internal(fmt::format("读取日志目录失败: {}", AppError::from_io(ec).text()));

    struct Candidate {
        fs::path path;
        std::optional<struct timespec> mtime;
    };
    std::vector<Candidate> candidates;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // The converted name serves only for the comparison; the candidate keeps the original
        // path, so a file whose name is not valid UTF-8 can still be opened.
        const std::string name = utf8_lossy(it->path().filename().string());
        if (name.rfind(prefix, 0) != 0 || name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0)
            continue;
        Candidate c{it->path(), std::nullopt};
        struct stat st {};
        if (::stat(c.path.c_str(), &st) == 0) c.mtime = st.st_mtim;
        candidates.push_back(std::move(c));
    }
    if (candidates.empty()) return AppError::internal("未找到日志文件");

    // Newest first, with nanoseconds deciding within the same second. Files whose time could not
    // be read go last and count as equal to each other, so they stay in listing order.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (!a.mtime || !b.mtime) return a.mtime.has_value() && !b.mtime.has_value();
        if (a.mtime->tv_sec != b.mtime->tv_sec) return a.mtime->tv_sec > b.mtime->tv_sec;
        return a.mtime->tv_nsec > b.mtime->tv_nsec;
    });

    // The newest file has to be readable and valid UTF-8, or the whole command fails; the
    // tolerance described further down holds for older files only.
    auto read = read_file(candidates.front().path);
    if (read.index() == 1)
        return AppError::internal(fmt::format("读取日志文件失败: {}", io_text(std::get<1>(read).err)));
    if (!utf8_valid(std::get<0>(read)))
        return AppError::internal("读取日志文件失败: stream did not contain valid UTF-8");

    // The newest file is this run's; when it holds fewer lines than asked for, the rest come
    // from the files before it (an earlier run of the day, perhaps one that crashed), oldest
    // lines first. An older file that cannot be read is passed over.
    std::deque<std::string> texts;  // stable addresses: the line views below point into them
    texts.push_back(std::move(std::get<0>(read)));
    // parts runs parallel to texts, newest file first, with one list of line views per file.
    std::vector<std::vector<std::string_view>> parts{platform::text_lines(texts.front())};
    std::uint64_t taken = std::min<std::uint64_t>(limit, parts.front().size());
    for (std::size_t c = 1; c < candidates.size() && taken < limit; ++c) {
        auto older = read_file(candidates[c].path);
        if (older.index() == 1 || !utf8_valid(std::get<0>(older))) continue;
        // The text is moved into the deque before its lines are taken: moving a short string
        // changes the address of its bytes, so views made earlier would point to the old place.
        texts.push_back(std::move(std::get<0>(older)));
        parts.push_back(platform::text_lines(texts.back()));
        // taken cannot pass the limit, so the unsigned subtraction does not wrap, and no further
        // files are read once the limit is reached.
        taken += std::min<std::uint64_t>(limit - taken, parts.back().size());
    }

    std::string out;
    // Shares out the limit from the newest file backwards, keeping the tail of each. With a limit
    // of 5, a newest file of 3 lines and an older one of 10, the ranges are [0, 3) and [8, 10).
    std::uint64_t left = limit;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;  // per file, newest first: [first, end)
    for (const auto& lines : parts) {
        const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(left, lines.size()));
        ranges.emplace_back(lines.size() - keep, lines.size());
        left -= keep;
    }
    bool first_line = true;
    // Walks from the oldest file to the newest, so the example above gives two older lines
    // followed by three new ones. Testing before the decrement ends the loop at 0 without the
    // unsigned index being used after it wraps.
    for (std::size_t f = parts.size(); f-- > 0;) {
        for (std::size_t i = ranges[f].first; i < ranges[f].second; ++i) {
            // A flag and not a test for empty output: if the first line is itself empty, the
            // newline after it would otherwise be lost.
            if (!first_line) out += '\n';
            first_line = false;
            out.append(parts[f][i]);
        }
    }
    return out;
}

std::vector<CommandRow> rows() {
    return {
        {"export_diagnostic_archive", Mode::Task,
         [](Call& c) {
             // options_from_json supplies the checks and defaults for this record, so the export
             // itself receives options that are already typed.
             const auto options = c.args.record<DiagnosticExportOptions>("options", options_from_json);
             return respond(export_diagnostic_archive(options));
         }},
        {"export_diagnostic_logs", Mode::Task, [](Call&) { return respond(export_diagnostic_logs()); }},
        {"decrypt_diagnostic_file", Mode::Task,
         [](Call& c) {
             const std::string file_path = c.args.text("filePath");
             const std::string password = c.args.text("password");
             const auto output_path = c.args.opt_text("outputPath");
             return respond(decrypt_diagnostic_file(file_path, password, output_path));
         }},
        {"get_diagnostic_info", Mode::Task,
         [](Call&) { return Reply::resolve(Json(get_diagnostic_info())); }},
        {"copy_recent_logs", Mode::Task,
         [](Call& c) {
             const auto max_lines = c.args.opt_u64("maxLines");
             return respond(copy_recent_logs(max_lines));
         }},
    };
}

}  // namespace corvessa::commands::system::diagnostics
