// The file end of logging: a daily rolling appender (one file per UTC day) and the writer
// factory that scrambles each JSON line (XOR with the line key, then Base64) before it
// reaches the file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include "utils/error.h"
#include "utils/time.h"

namespace corvessa::utils::logger {

// Appends to "<prefix>.<YYYY-MM-DD>.<suffix>" in a directory, the date in UTC from
// utils::time::now(). At the first write on or after the next UTC midnight it switches to the
// new day's file; if that file cannot be opened it keeps writing to the old one.
// Not synchronised: its owner locks around it.
class RollingFileAppender {
public:
    // Opens (creating it, and the directory if needed) the file of the current UTC date.
    static Result<std::unique_ptr<RollingFileAppender>> create(std::filesystem::path dir, std::string prefix,
                                                               std::string suffix);
    ~RollingFileAppender();
    RollingFileAppender(const RollingFileAppender&) = delete;
    RollingFileAppender& operator=(const RollingFileAppender&) = delete;

    // Writes all bytes in one call (retrying short writes), rotating first when due.
    std::error_code write(std::string_view bytes);

    std::filesystem::path current_path() const { return path_; }
    std::string file_name_for(time::Date date) const;

private:
    RollingFileAppender(std::filesystem::path dir, std::string prefix, std::string suffix)
        : dir_(std::move(dir)), prefix_(std::move(prefix)), suffix_(std::move(suffix)) {}
    std::error_code open_for(time::SystemTime now);
    void rotate_if_due(time::SystemTime now);

    std::filesystem::path dir_;
    std::string prefix_;
    std::string suffix_;
    std::filesystem::path path_;
    int fd_ = -1;
    time::SystemTime next_rotation_{};
};

class EncryptedWriterFactory;

// The writer handed out for each event; all state lives in the factory.
class EncryptedWriter {
public:
    // Takes all bytes; every completed line is scrambled and written before this returns.
    std::error_code write(std::string_view bytes);

private:
    friend class EncryptedWriterFactory;
    explicit EncryptedWriter(EncryptedWriterFactory& factory) : factory_(&factory) {}
    EncryptedWriterFactory* factory_;
};

class EncryptedWriterFactory {
public:
    // Takes the appender and builds the line key (derive_log_key).
    explicit EncryptedWriterFactory(std::unique_ptr<RollingFileAppender> appender);

    EncryptedWriter make_writer() { return EncryptedWriter(*this); }
    std::filesystem::path current_path() const;

private:
    friend class EncryptedWriter;
    std::error_code write(std::string_view bytes);

    const std::array<std::uint8_t, 32> key_;
    mutable std::mutex mutex_;
    bool poisoned_ = false;                          // a writer failed midway while holding the lock
    std::unique_ptr<RollingFileAppender> appender_;  // guarded by mutex_
    std::string line_buffer_;                        // guarded by mutex_: bytes of an unfinished line
    std::string out_;                                // guarded by mutex_: scratch for one scrambled line
};

// Writes the JSON lines unscrambled (LoggerConfig::encrypt == false).
class PlainWriter {
public:
    explicit PlainWriter(std::unique_ptr<RollingFileAppender> appender) : appender_(std::move(appender)) {}
    std::error_code write(std::string_view bytes);
    std::filesystem::path current_path() const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<RollingFileAppender> appender_;
};

// Scrambles one line (without its line break) and appends its Base64 text to `out`.
void scramble_line(std::string_view line, const std::array<std::uint8_t, 32>& key, std::string& out);

// The error a writer reports once the factory's lock is poisoned.
std::error_code lock_poisoned_error();

}  // namespace corvessa::utils::logger
