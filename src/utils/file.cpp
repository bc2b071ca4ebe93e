/*
 * Reads and replaces whole files with raw POSIX calls and reports failures as errno values. Both
 * writers share one routine that fills a temporary file in the target's own directory, flushes it
 * and renames it over the target. The temporary's name carries the writer's pid, and the stray
 * cleanup parses that pid back out to tell abandoned files from those in progress, so the name
 * format and its parser must change together.
 */
#include "utils/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "utils/quoted.h"

namespace corvessa::utils::file {

bool path_exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(p, ec) && !ec;
}

std::string quoted(const std::filesystem::path& p) {
    return utils::quoted(p.string());
}

namespace fs = std::filesystem;

std::variant<std::string, ReadFailure> read_whole_or_failure(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return ReadFailure{true, errno};
    std::string out;
    struct stat st {};
    // The size is only a reservation hint. The loop below reads until end of file, so a file that
    // reports size 0 or grows meanwhile is still read to its end.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close() may overwrite errno.
            const int err = errno;
            ::close(fd);
            return ReadFailure{false, err};
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::variant<std::string, int> read_whole(const fs::path& path) {
    auto read = read_whole_or_failure(path);
    if (auto* failure = std::get_if<ReadFailure>(&read)) return failure->error;
    return std::get<std::string>(std::move(read));
}

namespace {

int write_whole(const fs::path& path, std::string_view bytes, bool owner_only) {
    // Shared by all threads, so two simultaneous writes to one path get different temporary names.
    static std::atomic<unsigned> counter{0};
    // A bare file name has an empty parent, so "." stands in. The temporary must sit beside the
    // target, because rename() cannot cross file systems.
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    fs::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = dir / fmt::format(".{}.{}.{}.tmp", path.filename().string(), ::getpid(), counter.fetch_add(1));
        // O_EXCL refuses a name that already exists, even as a symbolic link; only that case moves
        // on to the next counter value. Owner-only files get 0600 at creation, so their content is
        // at no moment readable by others.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) return errno;
    }
    if (fd < 0) return EEXIST;
    const auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return err;
    };
    struct stat st {};
    if (owner_only) {
        if (::fchmod(fd, 0600) != 0) return fail(errno);
    } else if (::stat(path.c_str(), &st) == 0) {
        ::fchmod(fd, st.st_mode & 07777);
    }
    // write() may accept fewer bytes than asked, so each round continues from `done`.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // Must come before the rename: otherwise a crash could leave the target's name on a file whose
    // data never reached the disk.
    if (::fsync(fd) != 0) return fail(errno);
    // `fail` is not used from here on, since it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return err;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return err;
    }
    // Make the rename itself durable; a failure here leaves a correct file and is ignored.
    const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

}  // namespace

int write_atomically(const fs::path& path, std::string_view bytes) {
    return write_whole(path, bytes, false);
}

int write_private_atomically(const fs::path& path, std::string_view bytes) {
    return write_whole(path, bytes, true);
}

int make_private_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return ec.value();
    // Sets the rights of the last directory only; parents created above keep their default rights.
    if (::chmod(dir.c_str(), 0700) != 0) return errno;
    return 0;
}

namespace {

// The writing process of a temporary file name ".<name>.<pid>.<n>.tmp", or 0 when the name is not
// one of ours.
pid_t temporary_owner(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    if (name.size() < 1 + suffix.size() || name.front() != '.' || !name.ends_with(suffix)) return 0;
    name.remove_suffix(suffix.size());
    const auto digits = [](std::string_view s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Parsed from the right, because the file name itself may contain dots: ".a.json.4321.7.tmp"
    // gives counter 7, then pid 4321.
    const auto counter_dot = name.rfind('.');
    if (counter_dot == std::string_view::npos || !digits(name.substr(counter_dot + 1))) return 0;
    name = name.substr(0, counter_dot);
    const auto pid_dot = name.rfind('.');
    if (pid_dot == std::string_view::npos || pid_dot == 0 || !digits(name.substr(pid_dot + 1))) return 0;
    const std::string_view pid_text = name.substr(pid_dot + 1);
    // Nine digits at most keep the sum below within a 32-bit pid_t.
    if (pid_text.size() > 9) return 0;
    pid_t pid = 0;
    for (char c : pid_text) pid = pid * 10 + (c - '0');
    return pid;
}

}  // namespace

std::vector<fs::path> remove_stray_temporaries(const fs::path& dir) {
    std::vector<fs::path> removed;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const pid_t owner = temporary_owner(it->path().filename().native());
        // Files with our own pid may belong to a write running on another thread.
        if (owner <= 0 || owner == ::getpid()) continue;
        // Signal 0 delivers nothing and only tests for the process. EPERM means it exists under
        // another user, so ESRCH alone proves it gone.
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;  // still being written
        struct stat st {};
        // lstat() does not follow links, so a symbolic link or directory with a matching name is
        // left alone.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(it->path().c_str()) == 0) removed.push_back(it->path());
    }
    return removed;
}

}  // namespace corvessa::utils::file
