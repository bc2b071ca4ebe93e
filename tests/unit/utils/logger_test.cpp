/*
 * Tests the log pipeline layer by layer: the writer that scrambles lines into daily files, the
 * level filter, the JSON event layout, and then the installed logger that joins them. Text goes in
 * through a writer or a logging macro and is read back from the file, with read_log_file or by
 * undoing the scrambling by hand. A replaceable clock fixes the file names and timestamps. Clock,
 * environment and installed logger are shared by the whole process, so scoped helpers undo their
 * changes and the logger tests reset the pipeline around each test.
 */
#include "utils/logger.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "utils/base64.h"
#include "utils/log_filter.h"
#include "utils/log_format.h"
#include "utils/log_writer.h"
#include "utils/time.h"

namespace {

namespace fs = std::filesystem;
namespace lg = corvessa::utils::logger;
namespace tm_ = corvessa::utils::time;
using Json = nlohmann::ordered_json;

tm_::SystemTime at(const char* rfc3339) {
    return tm_::parse_rfc3339(rfc3339).value();
}

// A missing file and an empty one both give an empty string, as no stream state is checked.
std::string slurp(const fs::path& p) {
    // Binary mode keeps the bytes exactly as stored, which the comparisons of scrambled text need.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Two breaks in a row give an empty entry: "a\n\n" yields "a" and "". Empty text yields no
// entries.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

class TempDir {
public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer and not
        // a literal.
        std::string tmpl = (fs::temp_directory_path() / "corvessa-log-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        // With an error_code, a failed removal is ignored and cannot throw out of the destructor.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class ScopedClock {
public:
    explicit ScopedClock(tm_::SystemTime start) : now_(std::make_shared<tm_::SystemTime>(start)) {
        // The lambda holds its own share of the time value and does not capture this, so it stays
        // valid however long the clock function is kept. set() changes the value that both of them
        // see.
        auto now = now_;
        tm_::set_clock_for_testing([now] { return *now; });
    }
    ~ScopedClock() { tm_::set_clock_for_testing({}); }
    void set(tm_::SystemTime t) { *now_ = t; }

private:
    std::shared_ptr<tm_::SystemTime> now_;
};

// Sets a variable for one scope, or removes it when value is null. Objects for the same name can
// be nested, since each restores what it found and they are destroyed in reverse order.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied at once, because the pointer from getenv may become invalid on
        // the next setenv. An empty old_ means the variable was not set, which differs from being
        // set to an empty string.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
        // The C library caches the time zone, so a changed TZ has to be loaded explicitly.
        if (name_ == "TZ") ::tzset();
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
        if (name_ == "TZ") ::tzset();
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// --- the scrambling writer ---

struct WriterFixture : ::testing::Test {
    // Declared first and so destroyed last: the factory and its open file are gone before the
    // directory is removed.
    TempDir dir;
    // Set before SetUp runs, so the appender opens the file for 2026-12-17.
    ScopedClock clock{at("2026-12-17T10:00:00Z")};
    std::unique_ptr<lg::EncryptedWriterFactory> factory;
    std::array<std::uint8_t, 32> key = lg::derive_log_key();

    void SetUp() override {
        auto appender = lg::RollingFileAppender::create(dir.path(), "valdorin", "log");
        ASSERT_TRUE(appender.ok());
        factory = std::make_unique<lg::EncryptedWriterFactory>(std::move(*appender));
    }
    fs::path file(const char* date) { return dir.path() / (std::string("valdorin.") + date + ".log"); }
    std::string raw() { return slurp(file("2026-12-17")); }
    // Reverses the writer's steps: base64 first, then the XOR, which is its own inverse. The key
    // index starts at 0 for each line and wraps after 32 bytes, so byte 33 of a line meets key[0]
    // again.
    std::string unscramble(const std::string& b64) {
        std::string bytes = corvessa::utils::base64::decode(b64).value();
        for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = static_cast<char>(bytes[j] ^ key[j % 32]);
        return bytes;
    }
};

TEST_F(WriterFixture, LinesAcrossWritesComeOutWholeEachScrambledFromKeyIndexZero) {
    struct Step {
        std::string write;
        std::vector<std::string> lines_after;  // all lines in the file after this write
    };
    // The second step has no break, so its text is held and the file stays as it was. The third
    // completes that line with "true}" and in turn holds back {"tail" until the fourth.
    const std::vector<Step> steps = {
        {"{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n", {"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}},
        {"{\"partial\":", {"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}},  // no line break: nothing written
        {"true}\n{\"tail\"", {"{\"a\":1}", "{\"b\":2}", "{\"c\":3}", "{\"partial\":true}"}},
        {":0}\n", {"{\"a\":1}", "{\"b\":2}", "{\"c\":3}", "{\"partial\":true}", "{\"tail\":0}"}},
    };
    auto writer = factory->make_writer();
    for (const auto& step : steps) {
        SCOPED_TRACE(step.write);
        // write() returns an error_code, so false means success.
        ASSERT_FALSE(writer.write(step.write));
        std::vector<std::string> got;
        // Decoding each line on its own works only if the key restarts with every line.
        for (const auto& b64 : split_lines(raw())) got.push_back(unscramble(b64));
        EXPECT_EQ(got, step.lines_after);
    }
    // The library's reader has to agree with the decoding done by hand above.
    EXPECT_EQ(lg::read_log_file(file("2026-12-17")).value(), steps.back().lines_after);
}

TEST_F(WriterFixture, KeyRepeatsEvery32BytesAndEmptyLineStaysBare) {
    // Lengths of 32 and 33 sit on both sides of the key length, so the second line's last byte is
    // the first to need the wrap.
    const std::string line32(32, 'x');
    const std::string line33 = std::string(32, 'y') + "z";
    auto writer = factory->make_writer();
    ASSERT_FALSE(writer.write(line32 + "\n" + line33 + "\n\n"));
    const std::string text = raw();
    auto lines = split_lines(text);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(text.ends_with("\n\n"));  // the empty line is a bare line break
    EXPECT_EQ(lines[2], "");

    std::string s32 = corvessa::utils::base64::decode(lines[0]).value();
    ASSERT_EQ(s32.size(), 32u);
    for (std::size_t j = 0; j < 32; ++j) EXPECT_EQ(static_cast<std::uint8_t>(s32[j]), 'x' ^ key[j]) << j;
    std::string s33 = corvessa::utils::base64::decode(lines[1]).value();
    ASSERT_EQ(s33.size(), 33u);
    EXPECT_EQ(static_cast<std::uint8_t>(s33[32]), 'z' ^ key[0]);
    EXPECT_EQ(lg::read_log_file(file("2026-12-17")).value(), (std::vector<std::string>{line32, line33, ""}));
}

// A reader may meet the last line while it is being written: what is whole is read, a torn
// unterminated tail is left out, and only a damaged line inside the file is an error.
TEST_F(WriterFixture, ReadingWhileALineIsBeingWritten) {
    auto writer = factory->make_writer();
    ASSERT_FALSE(writer.write("first line\n"));
    const std::string whole = raw();
    // Encoded but not scrambled: the reader can decode it as base64, but the text it gets is
    // meaningless. The checks below therefore compare the number of lines and the first line, and
    // the "" in the first case only holds a place.
    const std::string next = corvessa::utils::base64::encode("second line, scrambled or not");
    struct Case {
        const char* label;
        std::string text;
        std::optional<std::vector<std::string>> lines;  // none: an error
    };
    // Seven characters are not a whole number of base64 groups of four. At the end of the file
    // they count as a torn tail and are dropped; with a break after them they are a damaged line,
    // and the read fails.
    const Case cases[] = {
        {"text written, break not yet", whole + next, std::vector<std::string>{"first line", ""}},
        {"half of the text written", whole + next.substr(0, 7), std::vector<std::string>{"first line"}},
        {"a damaged line inside", whole + next.substr(0, 7) + "\n" + whole, std::nullopt},
    };
    for (const auto& c : cases) {
        { std::ofstream(file("2026-12-17"), std::ios::binary | std::ios::trunc) << c.text; }
        auto r = lg::read_log_file(file("2026-12-17"));
        ASSERT_EQ(r.ok(), c.lines.has_value()) << c.label;
        if (c.lines) {
            EXPECT_EQ(r.value().size(), c.lines->size()) << c.label;
            EXPECT_EQ(r.value().front(), c.lines->front()) << c.label;
        }
    }
}

TEST_F(WriterFixture, RotatesAtTheUtcDayBoundary) {
    auto writer = factory->make_writer();
    // The last microsecond of the day still belongs to the old file; the next instant set below
    // opens the new one.
    clock.set(at("2026-12-17T23:59:59.999999Z"));
    ASSERT_FALSE(writer.write("before\n"));
    clock.set(at("2026-12-18T00:00:00Z"));
    ASSERT_FALSE(writer.write("after\n"));
    // A second write on the new day shows that the file is appended to and not started again.
    ASSERT_FALSE(writer.write("later\n"));
    EXPECT_EQ(lg::read_log_file(file("2026-12-17")).value(), std::vector<std::string>{"before"});
    EXPECT_EQ(lg::read_log_file(file("2026-12-18")).value(), (std::vector<std::string>{"after", "later"}));
    EXPECT_EQ(factory->current_path(), file("2026-12-18"));
}

TEST_F(WriterFixture, KeepsWritingToTheOldFileWhenTheNewDayCannotBeOpened) {
    // A directory of that name blocks the open even for root, whom file permissions would not
    // stop.
    fs::create_directory(file("2026-12-18"));  // a directory where the new file should go
    auto writer = factory->make_writer();
    clock.set(at("2026-12-18T00:00:01Z"));
    ::testing::internal::CaptureStderr();
    // The failed rotation is reported on stderr only. The write itself succeeds, and the line goes
    // to the previous day's file.
    ASSERT_FALSE(writer.write("still here\n"));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Couldn't create writer for logs: "),
              std::string::npos);
    EXPECT_EQ(lg::read_log_file(file("2026-12-17")).value(), std::vector<std::string>{"still here"});
}

TEST_F(WriterFixture, FailedWriteLosesThatLineOnlyAndKeepsTheRest) {
    auto writer = factory->make_writer();
    ASSERT_FALSE(writer.write("first\n"));
    // A full disk, as the kernel reports it to this process: no byte past the current size.
    struct rlimit old_limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignoring it first
    // lets the write fail with an error instead.
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old_limit;
    // With the soft limit at the present file size, the very next byte is refused. The hard limit
    // is untouched, so the old value can be put back without privileges.
    tight.rlim_cur = static_cast<rlim_t>(fs::file_size(file("2026-12-17")));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    // "lost" is a complete line, so it is tried and fails; "kept-" has no break yet and stays in
    // the writer.
    std::error_code ec = writer.write("lost\nkept-");
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    // Limit and handler are restored before the first check, since test output sent to a file
    // could run into the same limit.
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(ec, std::errc::file_too_large);
    ASSERT_FALSE(writer.write("tail\n"));  // later events try again; the kept bytes lead the line
    EXPECT_EQ(lg::read_log_file(file("2026-12-17")).value(),
              (std::vector<std::string>{"first", "kept-tail"}));
}

// --- filter ---

TEST(LogFilterTest, ParsesDirectivesAndPicksTheLongestPrefix) {
    struct Case {
        const char* directives;
        bool parses;
        std::vector<std::tuple<const char*, lg::Level, bool>> checks;
    };
    using L = lg::Level;
    // The longest matching target decides, and a bare level covers the rest: with
    // "info,corvessa_lib::core=trace", core::manager gets trace while state stays at info. Without
    // a bare level, unmatched targets are off, even for errors. Spaces around a part are trimmed,
    // but one bad part rejects the whole text.
    const std::vector<Case> cases = {
        {"debug", true, {{"corvessa_lib::core", L::Debug, true}, {"x", L::Trace, false}}},
        {"WARN", true, {{"corvessa_lib", L::Info, false}, {"corvessa_lib", L::Error, true}}},
        {"info,corvessa_lib::core=trace",
         true,
         {{"corvessa_lib::core::manager", L::Trace, true}, {"corvessa_lib::state", L::Debug, false}}},
        {"corvessa_lib=debug,corvessa_lib::pairing=off",
         true,
         {{"corvessa_lib::pairing", L::Error, false},
          {"corvessa_lib::api", L::Debug, true},
          {"other", L::Error, false}}},
        {" error , corvessa_lib::state = info ",
         true,
         {{"corvessa_lib::state::file", L::Info, true}, {"z", L::Warn, false}}},
        {"off", true, {{"anything", L::Error, false}}},
        {"", false, {}},
        {" , ", false, {}},
        {"verbose", false, {}},
        {"info,corvessa_lib=loud", false, {}},
        {"=debug", false, {}},
        {"a b=info", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directives);
        auto f = lg::LogFilter::parse(c.directives);
        // Rows that must not parse have no checks, so the empty optional is not dereferenced
        // below.
        ASSERT_EQ(f.has_value(), c.parses);
        for (const auto& [target, level, expected] : c.checks)
            EXPECT_EQ(f->enabled(target, level), expected) << target;
    }
}

// The argument sets the level for the application's own targets. The platform::app and vpn_plugin
// targets stay at info either way: a default of warn does not silence them, and a default of debug
// does not open them up.
TEST(LogFilterTest, DefaultsKeepTheFrameworkAtInfo) {
    auto f = lg::LogFilter::defaults(lg::Level::Warn);
    EXPECT_TRUE(f.enabled("corvessa_lib::platform::app", lg::Level::Info));
    EXPECT_FALSE(f.enabled("corvessa_lib::platform::app", lg::Level::Debug));
    EXPECT_TRUE(f.enabled("vpn_plugin", lg::Level::Info));
    EXPECT_FALSE(f.enabled("vpn_plugin", lg::Level::Debug));
    EXPECT_FALSE(lg::LogFilter::defaults(lg::Level::Debug).enabled("vpn_plugin", lg::Level::Debug));
    EXPECT_FALSE(f.enabled("corvessa_lib::core", lg::Level::Info));
    EXPECT_TRUE(f.enabled("corvessa_lib::core", lg::Level::Warn));
    // The rest is at warn, but the targets held at info make info the widest level in use.
    EXPECT_EQ(f.most_verbose(), lg::Level::Info);
}

// --- event layout ---

TEST(LogFormatTest, TargetAndFileNameFromSourcePath) {
    struct Case {
        const char* file;
        const char* target;
        const char* filename;
    };
    // Files under src get the corvessa_lib prefix, and lib.cpp adds no part of its own. The row
    // under /elsewhere lies outside the given root and is still resolved from its src directory.
    // Files under tests keep their path without the prefix.
    const std::vector<Case> cases = {
        {"/w/main/src/core/manager.cpp", "corvessa_lib::core::manager", "src/core/manager.cpp"},
        {"/w/main/src/utils/logger.cpp", "corvessa_lib::utils::logger", "src/utils/logger.cpp"},
        {"/w/main/src/commands/config/settings.cpp", "corvessa_lib::commands::config::settings",
         "src/commands/config/settings.cpp"},
        {"/w/main/src/lib.cpp", "corvessa_lib", "src/lib.cpp"},
        {"/elsewhere/src/state/file.h", "corvessa_lib::state::file", "src/state/file.h"},
        {"/w/main/tests/unit/x_test.cpp", "tests::unit::x_test", "tests/unit/x_test.cpp"},
    };
    for (const auto& c : cases) {
        auto info = lg::site_info_for(c.file, "/w/main");
        EXPECT_EQ(info.target, c.target) << c.file;
        EXPECT_EQ(info.filename, c.filename) << c.file;
    }
}

TEST(LogFormatTest, JsonLineHasItsKeysInOrderAndSurvivesBadBytes) {
    std::string out;
    lg::append_json_line(out, {at("2026-12-17T01:02:03.5Z"),
                               lg::Level::Warn,
                               "bad \xff byte \"quoted\"",
                               {{"port", 7890}, {"ok", true}, {"ratio", 0.5}, {"name", "节点"}},
                               "corvessa_lib::core::manager",
                               "src/core/manager.cpp",
                               42});
    ASSERT_TRUE(out.ends_with("}\n"));
    // The only line break is the final one, so one event is one line, which the line-based writer
    // and reader rely on.
    EXPECT_EQ(out.find('\n'), out.size() - 1);
    // Json is the ordered variant; plain nlohmann::json sorts its keys and would hide the order
    // being tested.
    auto j = Json::parse(out);
    std::vector<std::string> keys, field_keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    for (const auto& [k, v] : j["fields"].items()) field_keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields", "target", "filename",
                                              "line_number"}));
    EXPECT_EQ(field_keys, (std::vector<std::string>{"message", "port", "ok", "ratio", "name"}));
    // Half a second is padded to six digits.
    EXPECT_EQ(j["timestamp"], "2026-12-17T01:02:03.500000Z");
    EXPECT_EQ(j["level"], "WARN");
    // The byte 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD, whose encoding is EF BF
    // BD. The rest of the message is kept.
    EXPECT_EQ(j["fields"]["message"], "bad \xEF\xBF\xBD byte \"quoted\"");
    EXPECT_EQ(j["fields"]["port"], 7890);
    EXPECT_EQ(j["fields"]["ok"], true);
    EXPECT_EQ(j["fields"]["ratio"], 0.5);
    EXPECT_NE(out.find("节点"), std::string::npos);  // UTF-8 as is
    EXPECT_EQ(j["line_number"], 42);
}

// --- the installed pipeline ---

class InitLoggerTest : public ::testing::Test {
protected:
    // The pipeline belongs to the process, so one left by another test is dropped first. TearDown
    // runs before the members are destroyed, so it is gone while the directory and the clock still
    // exist.
    void SetUp() override { lg::detail::reset_for_testing(); }
    void TearDown() override { lg::detail::reset_for_testing(); }

    TempDir dir;
    ScopedEnv tz{"TZ", "UTC"};
    // Null removes any filter set in the developer's shell, so the defaults apply.
    ScopedEnv directives{lg::kFilterEnvVar, nullptr};
    ScopedClock clock{at("2026-12-17T12:00:00Z")};
    fs::path today() const { return dir.path() / "valdorin.2026-12-17.log"; }

    // ASSERT macros need a function returning void, so a failed read is recorded with EXPECT and
    // ends in an explicit return of an empty list.
    std::vector<Json> events(const fs::path& file) {
        std::vector<Json> out;
        auto lines = lg::read_log_file(file);
        EXPECT_TRUE(lines.ok());
        if (!lines.ok()) return out;
        for (const auto& line : *lines) out.push_back(Json::parse(line));
        return out;
    }
};

TEST_F(InitLoggerTest, WritesLoggerInitializedAndFiltersDebugByDefault) {
    ASSERT_TRUE(lg::init_logger({lg::Level::Info, dir.path(), false, true}).ok());
    CLOG_DEBUG("not written");
    // The extra parentheses keep the comma in the field list from splitting the macro argument.
    CLOG_INFO_F(({{"attempt", 2}}), "Core started on port {}", 7890);

    EXPECT_EQ(lg::log_file_name(2026, 12, 17), "valdorin.2026-12-17.log");
    auto ev = events(today());
    // The logger's own start event and the info event; the debug event was filtered out.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0]["fields"]["message"], "Logger initialized");
    EXPECT_EQ(ev[0]["fields"]["log_dir"], dir.path().string());
    EXPECT_EQ(ev[0]["fields"]["level"], "INFO");
    EXPECT_EQ(ev[0]["target"], "corvessa_lib::utils::logger");
    EXPECT_EQ(ev[0]["filename"], "src/utils/logger.cpp");
    EXPECT_EQ(ev[0]["timestamp"], "2026-12-17T12:00:00.000000Z");
    EXPECT_EQ(ev[1]["fields"]["message"], "Core started on port 7890");
    EXPECT_EQ(ev[1]["fields"]["attempt"], 2);
    EXPECT_EQ(ev[1]["target"], "tests::unit::utils::logger_test");
    EXPECT_TRUE(ev[1]["line_number"].is_number_unsigned());
    // The file is not plain text.
    EXPECT_EQ(slurp(today()).find("Logger initialized"), std::string::npos);
}

// Each run of the day starts a fresh file; the earlier runs' files stay, numbered in run order,
// so the log of a run that crashed can still be read and exported.
TEST_F(InitLoggerTest, EarlierRunsOfTheDayAreKeptUnderNumberedNames) {
    const auto numbered = [&](int n) { return dir.path() / fmt::format("valdorin.2026-12-17.{}.log", n); };
    { std::ofstream(today()) << "first run\n"; }
    { std::ofstream(numbered(2)) << "a run numbered by hand\n"; }  // a gap is filled, nothing replaced
    // The file found for today moves to the lowest free number: 1, although 2 is taken.
    ASSERT_TRUE(lg::init_logger({lg::Level::Info, dir.path(), false, true}).ok());
    EXPECT_EQ(slurp(numbered(1)), "first run\n");
    EXPECT_EQ(slurp(numbered(2)), "a run numbered by hand\n");
    ASSERT_EQ(events(today()).size(), 1u);  // fresh: only "Logger initialized"

    // Numbers 1 and 2 are in use, so the next two starts take 3 and 4.
    for (int run = 3; run <= 4; ++run) {
        lg::detail::reset_for_testing();
        // Read after the reset, when the previous run has finished with the file, so these are its
        // final bytes.
        const std::string before = slurp(today());
        ASSERT_TRUE(lg::init_logger({lg::Level::Info, dir.path(), false, true}).ok());
        EXPECT_EQ(slurp(numbered(run)), before) << run;
        EXPECT_EQ(events(today()).size(), 1u) << run;
    }
    EXPECT_EQ(slurp(numbered(1)), "first run\n");

    // An earlier run that wrote nothing leaves no numbered file behind.
    lg::detail::reset_for_testing();
    { std::ofstream(today(), std::ios::trunc); }
    ASSERT_TRUE(lg::init_logger({lg::Level::Info, dir.path(), false, true}).ok());
    // After 1 to 4, the next number would have been 5.
    EXPECT_FALSE(fs::exists(numbered(5)));
}

TEST_F(InitLoggerTest, TheFileTheRunWritesIsTheOneSetAsideWhenDatesDiffer) {
    // In POSIX notation JST-9 means nine hours ahead of UTC. This overrides the fixture's TZ until
    // the test ends.
    ScopedEnv tokyo{"TZ", "JST-9"};
    clock.set(at("2026-12-17T20:00:00Z"));  // 2026-12-18 05:00 in Tokyo
    { std::ofstream(dir.path() / "valdorin.2026-12-18.log") << "x\n"; }
    { std::ofstream(today()) << "earlier\n"; }
    ASSERT_TRUE(lg::init_logger({lg::Level::Info, dir.path(), false, true}).ok());
    // The run writes the file of the UTC date: that one is fresh, and nothing is deleted.
    EXPECT_EQ(slurp(dir.path() / "valdorin.2026-12-18.log"), "x\n");
    EXPECT_EQ(slurp(dir.path() / "valdorin.2026-12-17.1.log"), "earlier\n");
    auto lines = lg::read_log_file(today()).value();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Json::parse(lines[0])["fields"]["message"], "Logger initialized");
}

TEST_F(InitLoggerTest, EnvironmentDirectivesReplaceTheDefaultOnlyWhenTheyParse) {
    struct Case {
        const char* value;
        bool debug_written;
    };
    // The second value opens debug for targets under tests::unit, which covers this file. In the
    // third, one bad level discards the whole text, its valid "info" included, and the default
    // applies.
    for (const Case& c : {Case{"debug", true}, Case{"info,tests::unit=debug", true},
                          Case{"info,tests=loud", false}, Case{"\xff", false}}) {
        SCOPED_TRACE(c.value);
        // SetUp runs once per test and not once per row, so each row resets the pipeline itself.
        lg::detail::reset_for_testing();
        ScopedEnv env{lg::kFilterEnvVar, c.value};
        ASSERT_TRUE(lg::init_logger({lg::Level::Info, dir.path(), false, true}).ok());
        CLOG_DEBUG("debug event");
        auto ev = events(today());
        // Each start sets the previous row's file aside, so the count covers this row alone: the
        // start event, plus the debug event if it was let through.
        EXPECT_EQ(ev.size(), c.debug_written ? 2u : 1u);
    }
}

TEST_F(InitLoggerTest, PlainFilesWhenNotScrambled) {
    ASSERT_TRUE(lg::init_logger({lg::Level::Info, dir.path(), false, false}).ok());
    // Without scrambling, the stored line parses as JSON directly.
    auto j = Json::parse(split_lines(slurp(today())).at(0));
    EXPECT_EQ(j["fields"]["message"], "Logger initialized");
}

TEST_F(InitLoggerTest, ConsoleHonoursNoColor) {
    // An empty NO_COLOR counts as not set, so colour is expected for "" and not for "1".
    for (const char* no_color : {"", "1"}) {
        lg::detail::reset_for_testing();
        ScopedEnv env{"NO_COLOR", no_color};
        ::testing::internal::CaptureStdout();
        // The capture is already running, so the start event shows up in the output as well.
        ASSERT_TRUE(lg::init_logger({lg::Level::Info, dir.path(), true, true}).ok());
        CLOG_WARN("console line");
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("console line"), std::string::npos);
        EXPECT_NE(out.find("Logger initialized"), std::string::npos);
        // ESC followed by [ begins a terminal colour sequence.
        EXPECT_EQ(out.find("\x1b[") != std::string::npos, *no_color == '\0') << "NO_COLOR=" << no_color;
    }
}

TEST_F(InitLoggerTest, FacadeRecordsAreForwarded) {
    ASSERT_TRUE(lg::init_logger({lg::Level::Info, dir.path(), false, true}).ok());
    // Calls made directly on spdlog reach the same file, but under the fixed target "spdlog" and
    // not one derived from the source path.
    spdlog::info("from the facade {}", 1);
    spdlog::debug("below the level");
    auto ev = events(today());
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1]["fields"]["message"], "from the facade 1");
    EXPECT_EQ(ev[1]["target"], "spdlog");
}

TEST_F(InitLoggerTest, FailuresToCreateTheDirectoryOrTheFile) {
    { std::ofstream(dir.path() / "plain-file") << "x"; }
    // No directory can be made beneath a regular file, so this start fails before any log file is
    // involved.
    auto st = lg::init_logger({lg::Level::Info, dir.path() / "plain-file" / "logs", false, true});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), 3003);

    // Here the directory exists and only the file cannot be opened, which gives a different code
    // from the case above.
    fs::create_directory(today());  // the day's file name is taken by a directory
    // The start-up clean-up removes files only; the directory stays and blocks the file.
    st = lg::init_logger({lg::Level::Info, dir.path(), false, true});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code(), 5001);
    EXPECT_TRUE(st.error().text().starts_with("Failed to create log appender: ")) << st.error().text();
    CLOG_ERROR("discarded: no pipeline");  // must not crash
}

TEST(LoggerBeforeInitTest, EventsAreDiscarded) {
    // Other tests in this process may have installed a pipeline, so it is removed to get back to
    // the state before start-up.
    lg::detail::reset_for_testing();
    CLOG_ERROR("nobody listens");
    // Getting here without a crash is the whole check.
    SUCCEED();
}

}  // namespace
