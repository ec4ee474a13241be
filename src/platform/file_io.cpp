#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/unique_fd.h"

namespace zyq::platform {

namespace fs = std::filesystem;

Error system_error(int err) {
    return Error(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")",
                 err == ENOENT ? ErrorKind::NotFound : ErrorKind::Unspecified);
}

namespace {

using Fd = UniqueFd;

int open_retrying(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

std::string temp_file_prefix(std::string_view name) { return "." + std::string(name) + ".tmp."; }

Result<std::string> read_regular_file(const fs::path& path, Links links) {
    // Non-blocking, so that opening a FIFO returns at once; fstat then tells what it is.
    const int nofollow = links == Links::Refuse ? O_NOFOLLOW : 0;
    Fd fd(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | nofollow));
    if (fd.get() < 0) {
        if (links == Links::Refuse && errno == ELOOP) return Error("is a symbolic link, not read");
        return system_error(errno);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return system_error(errno);
    if (S_ISDIR(st.st_mode)) return system_error(EISDIR);
    if (!S_ISREG(st.st_mode)) return Error("not a regular file");

    std::string text;
    if (st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

Result<void> write_file_atomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    // The new file goes beside the name, never beside what a link there names: the rename
    // then replaces the link itself, and nothing is written through it.
    fs::path dir = path.parent_path();
    if (dir.empty()) dir = ".";

    static std::atomic<unsigned> counter{0};
    fs::path tmp;
    int raw = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = dir / (temp_file_prefix(path.filename().string()) + std::to_string(::getpid()) + "." +
                     std::to_string(counter.fetch_add(1)));
        // Created here and now, by no one else, with its final mode before any byte is written.
        raw = open_retrying(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (raw >= 0 || errno != EEXIST) break;
    }
    if (raw < 0) return system_error(errno);
    Fd fd(raw);

    auto abandon = [&](int err) -> Result<void> {
        ::unlink(tmp.c_str());
        return system_error(err);
    };

    // The umask may have taken bits away.
    if (::fchmod(fd.get(), mode) != 0) return abandon(errno);
    if (auto w = write_all(fd.get(), bytes); !w) {
        ::unlink(tmp.c_str());
        return w;
    }
    if (::fsync(fd.get()) != 0) return abandon(errno);
    if (fd.close() != 0) return abandon(errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(errno);

    // Make the rename itself durable; a failure here changes nothing already done.
    Fd dfd(open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.get() >= 0) ::fsync(dfd.get());
    return {};
}

void remove_leftover_temp_files(const fs::path& dir, std::initializer_list<std::string_view> names) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        for (std::string_view name : names) {
            const std::string prefix = temp_file_prefix(name);
            if (entry.rfind(prefix, 0) != 0) continue;
            // "<pid>.<counter>", both decimal: only what write_file_atomically names.
            const std::string rest = entry.substr(prefix.size());
            const size_t dot = rest.find('.');
            auto digits = [](std::string_view t) {
                return !t.empty() && t.size() <= 19 && t.find_first_not_of("0123456789") == std::string_view::npos;
            };
            if (dot == std::string::npos || !digits(std::string_view(rest).substr(0, dot)) ||
                !digits(std::string_view(rest).substr(dot + 1)))
                continue;
            // A write of another running copy of the program is still in progress.
            const long long pid = std::stoll(rest.substr(0, dot));
            if (pid > 0 && pid <= INT32_MAX && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
            struct stat st;
            if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
            ::unlink(it->path().c_str());
        }
    }
}

}  // namespace zyq::platform
