#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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

Result<std::string> read_regular_file(const fs::path& path) {
    // Non-blocking, so that opening a FIFO returns at once; fstat then tells what it is.
    Fd fd(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) return system_error(errno);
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

Result<void> write_file_atomically(const fs::path& path, std::string_view bytes,
                                   std::optional<mode_t> mode) {
    fs::path target = path;
    struct stat lst;
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            target = real;
            std::free(real);
        }
    }
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";

    static std::atomic<unsigned> counter{0};
    fs::path tmp;
    int raw = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = dir / ("." + target.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                     std::to_string(counter.fetch_add(1)));
        // A fixed mode is set before any byte is written; otherwise 0666 less the umask, as a
        // file created in place would get.
        raw = open_retrying(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? *mode : 0666);
        if (raw >= 0 || errno != EEXIST) break;
    }
    if (raw < 0) return system_error(errno);
    Fd fd(raw);

    auto abandon = [&](int err) -> Result<void> {
        ::unlink(tmp.c_str());
        return system_error(err);
    };

    struct stat st;
    if (mode) {
        if (::fchmod(fd.get(), *mode) != 0) return abandon(errno);
    } else if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        ::fchmod(fd.get(), st.st_mode & 07777);
    }

    if (auto w = write_all(fd.get(), bytes); !w) {
        ::unlink(tmp.c_str());
        return w;
    }
    if (::fsync(fd.get()) != 0) return abandon(errno);
    if (fd.close() != 0) return abandon(errno);
    if (::rename(tmp.c_str(), target.c_str()) != 0) return abandon(errno);

    // Make the rename itself durable; a failure here changes nothing already done.
    Fd dfd(open_retrying(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.get() >= 0) ::fsync(dfd.get());
    return {};
}

}  // namespace zyq::platform
