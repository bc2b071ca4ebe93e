/*
 * Turns finished log text into bytes in a dated file. A write enters through a writer that takes
 * its mutex, since the appender has no lock of its own. The scrambling path collects bytes until a
 * line break, encodes that line and passes it on; the plain path passes bytes through as they
 * come. The appender then checks whether the UTC day has changed before it writes, so rotation
 * happens only as part of a write.
 */
#include "utils/log_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>

#include <fmt/format.h>

#include "utils/base64.h"
#include "utils/logger.h"
#include "utils/scramble.h"

namespace corvessa::utils::logger {

namespace {

class LoggerErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "logger"; }
    std::string message(int) const override { return "lock poisoned"; }
};

// The result is strictly later than `now`: 2026-12-17 23:59 gives 2026-12-18 00:00, and exactly
// 2026-12-18 00:00 gives 2026-12-19 00:00.
time::SystemTime start_of_next_utc_day(time::SystemTime now) {
    using namespace std::chrono;
    return time_point_cast<nanoseconds>(floor<days>(now) + days(1));
}

}  // namespace

std::error_code lock_poisoned_error() {
    // Static because std::error_code keeps only a pointer to its category and compares categories
    // by address.
    static const LoggerErrorCategory category;
    return {1, category};
}

// --- RollingFileAppender ---

Result<std::unique_ptr<RollingFileAppender>> RollingFileAppender::create(std::filesystem::path dir,
                                                                         std::string prefix,
                                                                         std::string suffix) {
    std::unique_ptr<RollingFileAppender> a(
        new RollingFileAppender(std::move(dir), std::move(prefix), std::move(suffix)));
    std::error_code ec;
    std::filesystem::create_directories(a->dir_, ec);
    if (ec) return AppError::from_io(ec);
    ec = a->open_for(time::now());
    if (ec) return AppError::from_io(ec);
    return a;
}

RollingFileAppender::~RollingFileAppender() {
    if (fd_ >= 0) ::close(fd_);
}

std::string RollingFileAppender::file_name_for(time::Date d) const {
    std::string date = fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day);
    std::string name = prefix_.empty() ? date : fmt::format("{}.{}", prefix_, date);
    if (!suffix_.empty()) name += "." + suffix_;
    return name;
}

std::error_code RollingFileAppender::open_for(time::SystemTime now) {
    std::filesystem::path path = dir_ / file_name_for(time::utc_date(now));
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENOENT) {
        // The directory went away under us: recreate it and try once more.
        std::error_code dir_ec;
        std::filesystem::create_directories(dir_, dir_ec);
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    }
    if (fd < 0) return {errno, std::system_category()};
    // The old descriptor is closed only once the new one is open, so a failed open leaves `fd_`,
    // `path_` and `next_rotation_` as they were and writing can go on.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    path_ = std::move(path);
    next_rotation_ = start_of_next_utc_day(now);
    return {};
}

void RollingFileAppender::rotate_if_due(time::SystemTime now) {
    if (now < next_rotation_) return;
    std::error_code ec = open_for(now);
    if (ec) {
        // Keep writing to the previous day's file; try again at the next boundary.
        next_rotation_ = start_of_next_utc_day(now);
        std::fprintf(stderr, "Couldn't create writer for logs: %s\n", AppError::from_io(ec).text().c_str());
    }
}

std::error_code RollingFileAppender::write(std::string_view bytes) {
    rotate_if_due(time::now());
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            // Nothing was taken when a signal interrupts the call, so the same bytes are offered
            // again. After a short write, say 60 of 100 bytes, the loop continues with the other
            // 40.
            if (errno == EINTR) continue;
            return {errno, std::system_category()};
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

// --- scrambling writer ---

void scramble_line(std::string_view line, const std::array<std::uint8_t, 32>& key, std::string& out) {
    // The XOR works in place and the line is a read-only view, hence the copy. Each line is
    // scrambled separately, which lets read_log_file undo them one by one.
    thread_local std::string scratch;
    scratch.assign(line);
    scramble::xor_in_place(scratch, key);
    out += base64::encode(scratch);
}

EncryptedWriterFactory::EncryptedWriterFactory(std::unique_ptr<RollingFileAppender> appender)
    : key_(derive_log_key()), appender_(std::move(appender)) {
    line_buffer_.reserve(4096);
    out_.reserve(4096);
}

std::filesystem::path EncryptedWriterFactory::current_path() const {
    std::lock_guard lock(mutex_);
    return appender_->current_path();
}

std::error_code EncryptedWriter::write(std::string_view bytes) {
    return factory_->write(bytes);
}

// Given "ab\ncd", this writes the line "ab" and keeps "cd" until a later call brings its line
// break; success can therefore mean that bytes are only buffered.
std::error_code EncryptedWriterFactory::write(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return lock_poisoned_error();
    try {
        line_buffer_.append(bytes);
        std::size_t start = 0;
        std::size_t nl;
        while ((nl = line_buffer_.find('\n', start)) != std::string::npos) {
            std::string_view line(line_buffer_.data() + start, nl - start);
            out_.clear();
            scramble_line(line, key_, out_);
            out_.push_back('\n');
            start = nl + 1;
            // One write per line, so a line reaches the file whole or not at all.
            std::error_code ec = appender_->write(out_);
            if (ec) {
                // Drops the failed line and those already written; later lines stay buffered for
                // the next call. An I/O error does not poison the writer.
                line_buffer_.erase(0, start);
                return ec;
            }
        }
        line_buffer_.erase(0, start);
    } catch (const std::exception&) {
        // Out of memory in the middle of the buffer work: the buffer may be inconsistent, so
        // refuse every later write rather than scramble garbage.
        poisoned_ = true;
        return lock_poisoned_error();
    }
    return {};
}

std::error_code PlainWriter::write(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    return appender_->write(bytes);
}

std::filesystem::path PlainWriter::current_path() const {
    // Rotation replaces the path during a write, so reading it needs the same lock.
    std::lock_guard lock(mutex_);
    return appender_->current_path();
}

}  // namespace corvessa::utils::logger
