// Diagnostic archives built from a temporary home (log files, settings document, the stand-in
// core), read back with libzip; the password wrapping and its reverse; the diagnostic record;
// and the tail of the newest log file, written by the real logger in scrambled form.
#include <fcntl.h>
#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <map>

#include "commands/system/diagnostics.h"
#include "commands/system/platform.h"
#include "unit/core/core_test_support.h"
#include "unit/system/system_test_support.h"
#include "utils/logger.h"
#include "utils/time.h"

namespace corvessa {
namespace {

namespace fs = std::filesystem;
namespace diag = commands::system::diagnostics;
using core_test::free_port;
using core_test::read_text;
using core_test::ScopedEnv;
using core_test::write_text;
using nlohmann::json;
using system_test::SystemHomeTest;

// Both fields are copies, so an Entry stays valid after read_zip has closed the archive that its
// name and bytes came from.
struct Entry {
    std::string name;
    std::string content;
};

// The entries of a ZIP file in archive order; nullopt when libzip cannot open it.
std::optional<std::vector<Entry>> read_zip(const fs::path& p) {
    int err = 0;
    // ZIP_CHECKCONS makes libzip compare the local headers with the central directory while
    // opening, so an inconsistent archive ends as nullopt here rather than as odd entries later.
    zip_t* za = zip_open(p.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (za == nullptr) return std::nullopt;
    std::vector<Entry> out;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        // st.size is the uncompressed length, so the buffer is sized for the whole entry. If the
        // entry cannot be opened, the content stays as that many NUL bytes and the caller's
        // comparison fails.
        std::string content(st.size, '\0');
        if (f != nullptr) {
            zip_fread(f, content.data(), st.size);
            zip_fclose(f);
        }
        out.push_back({st.name, std::move(content)});
    }
    zip_close(za);
    return out;
}

// Sets access and modification time to the same whole second. The ASSERT leaves just this helper:
// a failure is recorded, but the calling test runs on.
void set_mtime(const fs::path& p, std::int64_t epoch_seconds) {
    timespec times[2] = {{epoch_seconds, 0}, {epoch_seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Goes through the serialized form, so a test sees the message as a reader of the JSON would, not
// the text held inside the error object.
std::string error_message(const AppError& e) {
    return json::parse(e.to_json_string())["message"].get<std::string>();
}

// 2025-03-14T09:30:00Z.
constexpr std::int64_t kExportTime = 1741944600;

// Fixture that fixes what an export takes from its surroundings: the temporary folder, the clock
// and the two files behind the system information. File modification times are not fixed. A log
// written by a test carries the machine's real time, which is later than kExportTime, so it counts
// as recent unless set_mtime moves it back.
class DiagnosticsTest : public SystemHomeTest {
protected:
    void SetUp() override {
        SystemHomeTest::SetUp();
        // Exports create their folder below TMPDIR, so this keeps them inside the test's own root.
        tmp_env_ = std::make_unique<ScopedEnv>("TMPDIR", (root / "tmp" / "nested").c_str());
        // With the clock fixed, names, timestamps and age limits can be compared exactly:
        // kExportTime appears as 20250314_093000 in file names and as 2025-03-14T09:30:00+00:00 in
        // metadata.json.
        utils::time::set_clock_for_testing(
            [] { return utils::time::SystemTime(std::chrono::seconds(kExportTime)); });
        commands::system::platform::set_system_files_for_testing(
            commands::system::platform::SystemFiles{root / "os-release", root / "hostname"});
        // PRETTY_NAME is what the record reports as osVersion, without its quotes. The line feed
        // after "box" below is there to show that the host name is trimmed.
        write_text(root / "os-release", "PRETTY_NAME=\"Test OS\"\n");
        write_text(root / "hostname", "box\n");
    }
    void TearDown() override {
        // An empty function and nullopt drop the overrides. Without this, later tests in the same
        // process would still see the fixed clock and paths into this test's root.
        utils::time::set_clock_for_testing({});
        commands::system::platform::set_system_files_for_testing(std::nullopt);
        // Destroyed here by hand so that the TMPDIR override ends before the base class tears
        // down, not when the fixture object itself goes.
        tmp_env_.reset();
        SystemHomeTest::TearDown();
    }
    fs::path logs() const { return data_dir() / "logs"; }
    // A settings.json placed in this folder is what the exporter stores as config/settings.json.
    fs::path config_dir() const { return root / "config" / "com.core.valdorin"; }

    // Uses EXPECT because ASSERT macros cannot be used in a function that returns a value. A
    // failed export yields a default result, so the caller never dereferences an error; its own
    // checks then fail as well.
    diag::DiagnosticExportResult export_ok(const diag::DiagnosticExportOptions& o) {
        auto r = diag::export_diagnostic_archive(o);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().to_json_string());
        return r.ok() ? *r : diag::DiagnosticExportResult{};
    }

private:
    // Held by pointer so that the override can begin in SetUp and end in TearDown instead of
    // following the fixture's lifetime.
    std::unique_ptr<ScopedEnv> tmp_env_;
};

TEST(DiagnosticSanitizer, CredentialsGoAndOtherTextStays) {
    // Puts credential keys at the top level, in a nested object and in an object inside an array,
    // next to harmless neighbours that have to survive.
    const std::string in =
        R"({"token":"t0k","subscriptions":[{"url":"https://sub.example/x?token=1","name":"a"},"plain"],
        "nested":{"password":"pw","keep":1,"deeper":[{"secret":"s","api_key":"k","auth_data":"a","ok":true}]},"b":2})";
    // Credential keys are removed outright, while a subscription's url keeps its key and has its
    // value replaced. The array element "plain" is no object and passes through. The output is in
    // key order, hence "b" first, with an indent of two.
    EXPECT_EQ(diag::sanitize_config(in), json::parse(R"({
        "b": 2,
        "nested": {"deeper": [{"ok": true}], "keep": 1},
        "subscriptions": [{"name": "a", "url": "[REDACTED]"}, "plain"]})")
                                             .dump(2));
    // Text that does not parse as JSON comes back unchanged instead of causing an error.
    EXPECT_EQ(diag::sanitize_config("general:\n  token: yaml-is-not-json\n"),
              "general:\n  token: yaml-is-not-json\n");
    // A top-level array is walked too; its one object loses its one key and is left empty.
    EXPECT_EQ(diag::sanitize_config("[{\"token\":1}]"), "[\n  {}\n]");
}

TEST(DiagnosticOptions, DefaultsAndWrongTypes) {
    auto d = diag::options_from_json(nlohmann::ordered_json::object());
    // The result is a variant: index 0 holds the options, index 1 means the input was refused.
    ASSERT_EQ(d.index(), 0u);
    const auto& o = std::get<0>(d);
    EXPECT_TRUE(o.include_logs && o.include_config && o.include_system_info);
    EXPECT_EQ(o.log_days, 7u);
    EXPECT_FALSE(o.password.has_value());

    // An explicit null password is accepted and does not count as a wrong type, unlike the number
    // 5 below.
    auto full = diag::options_from_json(nlohmann::ordered_json::parse(
        R"({"includeLogs":false,"includeConfig":false,"includeSystemInfo":false,"logDays":3,"password":null})"));
    ASSERT_EQ(full.index(), 0u);
    EXPECT_FALSE(std::get<0>(full).include_logs);
    EXPECT_EQ(std::get<0>(full).log_days, 3u);

    // Numbers that do not fit are refused, not wrapped or rounded: 4294967296 is 2^32, one more
    // than a 32-bit unsigned value can hold, and -1 and 1.5 are no whole day counts. The last
    // input is valid JSON but not an object.
    for (const char* bad : {R"({"includeLogs":"yes"})", R"({"logDays":-1})", R"({"logDays":4294967296})",
                            R"({"logDays":1.5})", R"({"password":5})", R"([])"})
        EXPECT_EQ(diag::options_from_json(nlohmann::ordered_json::parse(bad)).index(), 1u) << bad;
}

TEST_F(DiagnosticsTest, FullArchiveInAPrivateFolder) {
    write_text(logs() / "valdorin.2025-03-13.log", "bGluZTE=\nbGluZTI=\n");
    // No "valdorin." prefix, yet it is expected in the archive: the export goes by the .log
    // extension. copy_recent_logs is stricter and skips such a file.
    write_text(logs() / "other.log", "b3RoZXI=\n");
    // Left out because of its extension, however new it is.
    write_text(logs() / "notes.txt", "never");
    write_text(logs() / "old.log", "old");
    // Eight days are 691200 seconds and the default window of seven days is 604800, so this file
    // falls outside by one day.
    set_mtime(logs() / "old.log", kExportTime - 8 * 86400);
    write_text(config_dir() / "settings.json", R"({"token":"abc","general":{"language":"zh-CN"}})");

    auto r = export_ok({});
    const fs::path file = r.file_path;
    EXPECT_EQ(file.filename(), "valdorin-diagnostic-20250314_093000.zip");
    // The archive sits one level below TMPDIR, in a folder made for the export, whose name is
    // checked by prefix because the rest is not fixed.
    EXPECT_EQ(file.parent_path().parent_path(), root / "tmp" / "nested");
    EXPECT_EQ(file.parent_path().filename().string().rfind("valdorin-diagnostic-", 0), 0u);
    struct stat st {};
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    // Owner-only access on the folder keeps other local users away from the archive whatever the
    // mode of the file itself.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(r.encrypted);
    // Two logs, the settings, diagnostic.json and metadata.json. The metadata entry counts as a
    // file as well.
    EXPECT_EQ(r.file_count, 5u);
    EXPECT_EQ(r.timestamp, kExportTime);
    EXPECT_EQ(r.file_size, fs::file_size(file));

    auto entries = read_zip(file);
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 5u);
    // Directory iteration has no set order, so the two logs are compared as a map. The entries
    // after them have fixed positions.
    std::map<std::string, std::string> log_entries;
    for (std::size_t i = 0; i < 2; ++i) log_entries[(*entries)[i].name] = (*entries)[i].content;
    EXPECT_EQ(log_entries,
              (std::map<std::string, std::string>{{"logs/other.log", "b3RoZXI=\n"},
                                                  {"logs/valdorin.2025-03-13.log", "bGluZTE=\nbGluZTI=\n"}}));
    EXPECT_EQ((*entries)[2].name, "config/settings.json");
    // The token is gone and the one-line input has been laid out again with an indent of two, so
    // the settings passed through sanitize_config and were not copied as they stood.
    EXPECT_EQ((*entries)[2].content, "{\n  \"general\": {\n    \"language\": \"zh-CN\"\n  }\n}");
    EXPECT_EQ((*entries)[3].name, "diagnostic.json");
    auto diagnostic = nlohmann::ordered_json::parse((*entries)[3].content);
    // An ordered_json keeps the keys as parsed, so dumping it again and getting the same text
    // proves the two-space layout. The key order itself is checked next.
    EXPECT_EQ(diagnostic.dump(2), (*entries)[3].content);
    std::vector<std::string> keys;
    for (const auto& [k, v] : diagnostic.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"system", "proxyStatus", "appVersion", "coreVersion", "uptime"}));
    EXPECT_EQ(diagnostic["system"]["osVersion"], "Test OS");
    EXPECT_EQ(diagnostic["system"]["hostname"], "box");
    EXPECT_TRUE(diagnostic["proxyStatus"].contains("systemProxyEnabled"));
    EXPECT_EQ(diagnostic["appVersion"], "2.5.1");
    // No core is started in this test, so both values are present as null instead of being left
    // out.
    EXPECT_TRUE(diagnostic["coreVersion"].is_null() && diagnostic["uptime"].is_null());
    EXPECT_EQ((*entries)[4].name, "metadata.json");
    EXPECT_EQ(
        (*entries)[4].content,
        R"({"appVersion":"2.5.1","encrypted":false,"exportTime":"2025-03-14T09:30:00+00:00","logDays":7})");

    // Deflate, dated 1980-01-01 00:00 (DOS time 0, date 0x21), as the first local header says.
    const std::string raw = read_text(file);
    // 14 bytes reach just past the date field: signature 4, then version, flags, method, time and
    // date at 2 each.
    ASSERT_GE(raw.size(), 14u);
    EXPECT_EQ(raw.substr(0, 4), std::string("PK\3\4"));
    // ZIP stores numbers low byte first. The cast to unsigned char comes before widening, since a
    // plain char of 0x80 or more could turn negative. At offset 12 the bytes 21 00 give 0x21 |
    // (0x00 << 8) = 0x21, which in DOS form is year 0 (1980), month 1, day 1.
    auto u16 = [&](std::size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(raw[at])) |
               (static_cast<unsigned>(static_cast<unsigned char>(raw[at + 1])) << 8);
    };
    EXPECT_EQ(u16(8), 8u);
    EXPECT_EQ(u16(10), 0u);
    EXPECT_EQ(u16(12), 0x21u);
}

TEST_F(DiagnosticsTest, OptionsShapeTheArchive) {
    write_text(logs() / "valdorin.a.log", "now");
    write_text(logs() / "valdorin.future.log", "future");
    // One file a second before the fixed clock and one a minute after it, to show which side of
    // the limit each falls on when logDays is 0.
    set_mtime(logs() / "valdorin.a.log", kExportTime - 1);
    set_mtime(logs() / "valdorin.future.log", kExportTime + 60);
    write_text(config_dir() / "settings.json", "{}");

    struct Case {
        const char* what;
        diag::DiagnosticExportOptions options;
        std::vector<std::string> names;
    };
    // The initializers follow the field order: logs, config, system info, days, password. With
    // logDays 0 the limit is the present moment, so the file one second older drops out, while a
    // time in the future is no reason to drop one. With 0xFFFFFFFF days the limit lies about
    // 3.7e14 seconds back; that fits in 64 bits as seconds but not as nanoseconds, so the unit of
    // the arithmetic matters.
    const std::vector<Case> cases = {
        {"nothing", {false, false, false, 7, std::nullopt}, {}},
        {"no system info", {false, true, false, 7, std::nullopt}, {"config/settings.json"}},
        {"logDays 0", {true, false, false, 0, std::nullopt}, {"logs/valdorin.future.log"}},
        {"huge logDays",
         {true, false, false, 0xFFFFFFFFu, std::nullopt},
         {"logs/valdorin.a.log", "logs/valdorin.future.log"}},
    };
    for (const auto& c : cases) {
        auto r = export_ok(c.options);
        auto entries = read_zip(r.file_path);
        ASSERT_TRUE(entries.has_value()) << c.what;
        std::vector<std::string> names;
        for (const auto& e : *entries) names.push_back(e.name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << c.what;
        // With system info off, metadata.json is missing too, so the count can be zero.
        EXPECT_EQ(r.file_count, c.names.size()) << c.what;
    }

    // No log folder at all is no error.
    fs::remove_all(logs());
    auto r = export_ok({true, false, false, 7, std::nullopt});
    EXPECT_EQ(r.file_count, 0u);
    // An archive without entries must still be a file that libzip opens; the dereference relies on
    // that.
    EXPECT_EQ(read_zip(r.file_path)->size(), 0u);
}

TEST_F(DiagnosticsTest, PasswordWrapsTheArchiveAndUnwraps) {
    write_text(logs() / "valdorin.x.log", "bG9n\n");
    // The password has non-ASCII letters, so both directions have to treat its bytes alike.
    auto r = export_ok({true, true, true, 7, std::string("pässwörd")});
    const fs::path wrapped = r.file_path;
    EXPECT_EQ(wrapped.filename(), "valdorin-diagnostic-20250314_093000.zip.enc");
    EXPECT_TRUE(r.encrypted);
    // The unwrapped archive must not remain beside the wrapped one.
    EXPECT_FALSE(fs::exists(wrapped.parent_path() / "valdorin-diagnostic-20250314_093000.zip"));
    const std::string text = read_text(wrapped);
    // The header is 15 characters plus its line feed, 16 bytes in all.
    EXPECT_EQ(text.substr(0, 16), "CORVESSA-ENC-V1\n");
    // The encoded text ends without a line feed. An added one makes decoding fail, as
    // DamagedWrappedFilesFail shows.
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(r.file_size, text.size());

    // Without an output path the result goes next to the input, under its name minus ".enc".
    auto out = diag::decrypt_diagnostic_file(wrapped.string(), "pässwörd", std::nullopt);
    ASSERT_TRUE(out.ok()) << out.error().to_json_string();
    EXPECT_EQ(fs::path(*out), wrapped.parent_path() / "valdorin-diagnostic-20250314_093000.zip");
    auto entries = read_zip(*out);
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ((*entries)[0].name, "logs/valdorin.x.log");
    // The encrypted flag is recorded in the metadata inside the archive, so it is still true after
    // unwrapping.
    EXPECT_EQ(
        entries->back().content,
        R"({"appVersion":"2.5.1","encrypted":true,"exportTime":"2025-03-14T09:30:00+00:00","logDays":7})");
    // Wrapping the unwrapped archive again gives the same file, byte for byte.
    ASSERT_TRUE(diag::encrypt_file(*out, root / "again.enc", "pässwörd").ok());
    EXPECT_EQ(read_text(root / "again.enc"), text);

    // A wrong password is not detected: the bytes are written and are no ZIP.
    auto wrong = diag::decrypt_diagnostic_file(wrapped.string(), "wrong", (root / "wrong.zip").string());
    ASSERT_TRUE(wrong.ok());
    // A given output path is used and returned as it is. Since success says nothing about the
    // password, a caller learns of a wrong one when the result fails to open.
    EXPECT_EQ(*wrong, (root / "wrong.zip").string());
    EXPECT_FALSE(read_zip(root / "wrong.zip").has_value());

    // An empty password counts as none: the archive is kept unwrapped.
    auto plain = export_ok({false, false, true, 7, std::string()});
    EXPECT_FALSE(plain.encrypted);
    EXPECT_EQ(fs::path(plain.file_path).extension(), ".zip");
    EXPECT_TRUE(read_zip(plain.file_path).has_value());
}

TEST_F(DiagnosticsTest, DamagedWrappedFilesFail) {
    ASSERT_TRUE(diag::encrypt_file(data_dir() / "missing", root / "x.enc", "pw").ok() == false);
    // The signature and 18 zero bytes make the 22-byte end record that by itself is a valid empty
    // ZIP.
    write_text(root / "payload.zip", std::string("PK\5\6") + std::string(18, '\0'));
    ASSERT_TRUE(diag::encrypt_file(root / "payload.zip", root / "good.zip.enc", "pw").ok());
    const std::string good = read_text(root / "good.zip.enc");

    struct Case {
        std::string content;
        std::string message_prefix;
    };
    // Base64 comes in groups of four, so cutting three characters leaves a broken group. In the
    // third case substr(16) drops the header together with its line feed, and the header put back
    // lacks it, so the line feed is part of what is checked. The last case has a good header
    // followed by bytes that are not UTF-8, and fails while reading, before any decoding.
    const std::vector<Case> cases = {
        {good.substr(0, good.size() - 3), "Failed to decode base64: "},
        {good + "\n", "Failed to decode base64: "},
        {"CORVESSA-ENC-V1" + good.substr(16), "Invalid scrambled file format"},
        {"CORVESSA-ENC-V", "Invalid scrambled file format"},
        {std::string("CORVESSA-ENC-V1\n\xff\xfe"), "Failed to read scrambled file: "},
    };
    for (const auto& c : cases) {
        write_text(root / "bad.enc", c.content);
        auto r = diag::decrypt_diagnostic_file((root / "bad.enc").string(), "pw", std::nullopt);
        ASSERT_FALSE(r.ok()) << c.content;
        EXPECT_EQ(r.error().code(), 3003);
        // Compares the prefix alone, because the detail after it comes from the step that failed.
        EXPECT_EQ(r.error().text().rfind(c.message_prefix, 0), 0u) << r.error().text();
    }
    auto missing = diag::decrypt_diagnostic_file((root / "nope.enc").string(), "pw", std::nullopt);
    ASSERT_FALSE(missing.ok());
    // A missing file has its own message, apart from the one for a file that opens but cannot be
    // read as text.
    EXPECT_EQ(missing.error().text().rfind("Failed to open scrambled file: ", 0), 0u);

    // The header may repeat; every copy is removed before decoding.
    write_text(root / "twice.zip.enc", "CORVESSA-ENC-V1\n" + good);
    auto twice = diag::decrypt_diagnostic_file((root / "twice.zip.enc").string(), "pw", std::nullopt);
    ASSERT_TRUE(twice.ok());
    EXPECT_EQ(read_text(*twice), read_text(root / "payload.zip"));
    EXPECT_EQ(fs::path(*twice).filename(), "twice.zip");
}

TEST_F(DiagnosticsTest, DiagnosticInfoWithAndWithoutTheCore) {
    // The record is built without a core as well: the fields that depend on one are null and the
    // rest are filled.
    auto stopped = nlohmann::ordered_json(diag::get_diagnostic_info());
    EXPECT_TRUE(stopped["coreVersion"].is_null());
    EXPECT_TRUE(stopped["uptime"].is_null());
    EXPECT_EQ(stopped["appVersion"], "2.5.1");
    EXPECT_EQ(stopped["system"]["hostname"], "box");

    const std::uint16_t mixed = free_port();
    start_core(mixed, free_port());
    auto running = nlohmann::ordered_json(diag::get_diagnostic_info());
    EXPECT_EQ(running["coreVersion"], "v1.19.2");
    // Checks the type and not a value, since a core that has just started may report 0.
    EXPECT_TRUE(running["uptime"].is_number_unsigned());
    EXPECT_EQ(running["proxyStatus"]["mixedPort"], mixed);
}

TEST_F(DiagnosticsTest, RecentLogsComeFromTheNewestLogFile) {
    std::string lines;
    // Written with CR LF endings, so the checks below also show that the carriage returns are
    // removed.
    for (int i = 1; i <= 150; ++i) lines += "line" + std::to_string(i) + "\r\n";
    write_text(logs() / "valdorin.2025-03-13.log", "older\n");
    write_text(logs() / "valdorin.2025-03-14.log", lines);
    write_text(logs() / "other.log", "never read\n");
    set_mtime(logs() / "valdorin.2025-03-13.log", kExportTime - 100);
    set_mtime(logs() / "valdorin.2025-03-14.log", kExportTime - 10);
    // The newest file of the three, but without the "valdorin." prefix; choosing by time alone
    // would pick it.
    set_mtime(logs() / "other.log", kExportTime);

    // Fewer lines than asked for: the older file's lines come first.
    auto all = diag::copy_recent_logs(std::nullopt);
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all->substr(0, 18), "older\nline1\nline2\n");
    // 151 lines joined by 150 line feeds, with none after the last. The default count must
    // therefore be above 150, or "older" would be missing.
    EXPECT_EQ(std::count(all->begin(), all->end(), '\n'), 150);
    EXPECT_EQ(all->find('\r'), std::string::npos);
    EXPECT_EQ(all->find("never read"), std::string::npos);
    auto exact = diag::copy_recent_logs(150);
    ASSERT_TRUE(exact.ok());
    // The newest file holds exactly the 150 lines asked for, so nothing is taken from the older
    // one.
    EXPECT_EQ(exact->substr(0, 6), "line1\n");
    auto tail = diag::copy_recent_logs(20);
    ASSERT_TRUE(tail.ok());
    // The last 20 of 150 lines start at 150 - 20 + 1 = 131.
    EXPECT_EQ(tail->substr(0, 8), "line131\n");
    EXPECT_EQ(tail->substr(tail->size() - 7), "line150");
    // Zero lines is a valid request and gives empty text, not an error.
    EXPECT_EQ(*diag::copy_recent_logs(0), "");

    // Rewriting the file also renews its modification time, so it is still the newest. A byte that
    // is not UTF-8 fails the whole call instead of being skipped.
    write_text(logs() / "valdorin.2025-03-14.log", "bad \xff byte\n");
    auto bad = diag::copy_recent_logs(5);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text().rfind("读取日志文件失败: ", 0), 0u);

    fs::remove(logs() / "valdorin.2025-03-13.log");
    fs::remove(logs() / "valdorin.2025-03-14.log");
    auto none = diag::copy_recent_logs(5);
    // other.log is still in the folder, so this shows that a file without the prefix does not
    // count as a log here.
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().text(), "未找到日志文件");
    EXPECT_NE(error_message(none.error()).find("未找到日志文件"), std::string::npos);

    // A missing folder is a different error from an empty result, and unlike the archive export,
    // which treats it as having no logs.
    fs::remove_all(logs());
    auto no_dir = diag::copy_recent_logs(5);
    ASSERT_FALSE(no_dir.ok());
    EXPECT_EQ(no_dir.error().text().rfind("读取日志目录失败: ", 0), 0u);
}

// A run that crashed left its file; the next run starts a fresh one and keeps the crashed run's
// file under a numbered name. Both the recent-lines copy and the archive still carry its lines.
TEST_F(DiagnosticsTest, TheLogOfAnEarlierRunOfTheDayIsStillExported) {
    // The logging macros use process-wide state, so whatever an earlier test set up is dropped
    // before init_logger runs.
    utils::logger::detail::reset_for_testing();
    utils::logger::LoggerConfig cfg;
    cfg.level = utils::logger::Level::Info;
    cfg.log_dir = logs();
    ASSERT_TRUE(utils::logger::init_logger(cfg).ok());
    CLOG_ERROR("the last words of the crashed run");
    // Stands for the end of the crashed run. It comes before the folder is listed, so the logger
    // is done with the file.
    utils::logger::detail::reset_for_testing();
    std::vector<fs::path> before;
    for (const auto& e : fs::directory_iterator(logs())) before.push_back(e.path());
    ASSERT_EQ(before.size(), 1u);
    // Uses the machine's time, not the fixed clock, because the second run's file gets a real
    // modification time. The gap puts the first run's file clearly earlier, and renaming keeps
    // that time, so its lines come first in the copy.
    set_mtime(before.front(), std::time(nullptr) - 60);  // written a minute ago

    ASSERT_TRUE(utils::logger::init_logger(cfg).ok());  // the next start
    CLOG_INFO("second run");
    utils::logger::detail::reset_for_testing();

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(logs())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    const std::string stem = before.front().stem().string();  // valdorin.YYYY-MM-DD
    // ".1.log" sorts before ".log" because '1' is less than 'l'. The stem is taken from the real
    // file name, so the test does not depend on the day it runs.
    EXPECT_EQ(names, (std::vector<std::string>{stem + ".1.log", stem + ".log"}));
    auto kept = utils::logger::read_log_file(logs() / (stem + ".1.log"));
    ASSERT_TRUE(kept.ok());
    EXPECT_NE(kept->back().find("the last words of the crashed run"), std::string::npos);

    auto copied = diag::copy_recent_logs(std::nullopt);
    ASSERT_TRUE(copied.ok());
    const std::string crashed_text = read_text(logs() / (stem + ".1.log"));
    const std::string current_text = read_text(logs() / (stem + ".log"));
    // Raw file text is compared, not unscrambled lines: the copy hands over lines as stored, the
    // numbered file first.
    std::string both = crashed_text + current_text;
    both.pop_back();  // no line feed after the last line
    EXPECT_EQ(*copied, both);

    diag::DiagnosticExportOptions options;
    options.include_config = false;
    options.include_system_info = false;
    auto archive = diag::export_diagnostic_archive(options);
    ASSERT_TRUE(archive.ok()) << archive.error().text();
    // With config and system info off, just the two log files remain. Both have real modification
    // times, later than the fixed clock, and so pass the default seven-day window.
    EXPECT_EQ(archive->file_count, 2u);
}

TEST_F(DiagnosticsTest, RecentLogsAreTheLoggersScrambledLines) {
    utils::logger::detail::reset_for_testing();
    utils::logger::LoggerConfig cfg;
    cfg.level = utils::logger::Level::Info;
    cfg.log_dir = logs();
    ASSERT_TRUE(utils::logger::init_logger(cfg).ok());
    for (int i = 0; i < 5; ++i) CLOG_INFO("recent line {} with password=hunter2", i);
    utils::logger::detail::reset_for_testing();

    fs::path file;
    // The loop keeps the last path it sees, which is enough with one log file. In an empty folder
    // the path stays empty and the prefix check below fails.
    for (const auto& e : fs::directory_iterator(logs())) file = e.path();
    ASSERT_EQ(file.filename().string().rfind("valdorin.", 0), 0u);
    auto copied = diag::copy_recent_logs(2);
    ASSERT_TRUE(copied.ok());
    // Exactly the last two stored lines, still scrambled.
    const std::string stored_text = read_text(file);
    auto stored = commands::system::platform::text_lines(stored_text);
    // Guards the size() - 2 index below. It asks for at least two because the logger may store
    // lines of its own.
    ASSERT_GE(stored.size(), 2u);
    EXPECT_EQ(*copied, std::string(stored[stored.size() - 2]) + "\n" + std::string(stored.back()));
    EXPECT_EQ(copied->find("hunter2"), std::string::npos);
    auto plain = utils::logger::read_log_file(file);
    ASSERT_TRUE(plain.ok());
    // Reading through the logger's own reader restores the text. The loop counts from 0, so the
    // fifth and last message is number 4.
    EXPECT_NE(plain->back().find("recent line 4"), std::string::npos);
}

}  // namespace
}  // namespace corvessa
