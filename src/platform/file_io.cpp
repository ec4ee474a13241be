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
#include <optional>
#include <utility>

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

namespace {

// What the new file takes over from the one it replaces.
struct Keep {
    mode_t create_mode;                // given to open(); the umask applies
    std::optional<mode_t> exact_mode;  // set afterwards, whatever the umask took away
    std::optional<std::pair<uid_t, gid_t>> owner;
};

// Writes a new file beside `target` and renames it over `target`.
Result<void> replace_file(const fs::path& target, std::string_view bytes, const Keep& keep) {
    fs::path dir = target.parent_path();
    if (dir.empty()) dir = ".";

    static std::atomic<unsigned> counter{0};
    fs::path tmp;
    int raw = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        tmp = dir / (temp_file_prefix(target.filename().string()) + std::to_string(::getpid()) + "." +
                     std::to_string(counter.fetch_add(1)));
        // Created here and now, by no one else, before any byte is written.
        raw = open_retrying(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, keep.create_mode);
        if (raw >= 0 || errno != EEXIST) break;
    }
    if (raw < 0) return system_error(errno);
    Fd fd(raw);

    auto abandon = [&](int err) -> Result<void> {
        ::unlink(tmp.c_str());
        return system_error(err);
    };

    // Another owner only where the process may give it; the mode after it, since a change of
    // owner clears the set-id bits.
    if (keep.owner) (void)::fchown(fd.get(), keep.owner->first, keep.owner->second);
    if (keep.exact_mode && ::fchmod(fd.get(), *keep.exact_mode) != 0) return abandon(errno);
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

}  // namespace

Result<void> write_file_atomically(const fs::path& path, std::string_view bytes, mode_t mode) {
    // The new file goes beside the name, never beside what a link there names: the rename
    // then replaces the link itself, and nothing is written through it.
    return replace_file(path, bytes, Keep{mode, mode, std::nullopt});
}

Result<fs::path> resolve_links(const fs::path& path) {
    fs::path p = path;
    for (int hops = 0; hops <= 40; ++hops) {
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
        std::error_code ec;
        const fs::path named = fs::read_symlink(p, ec);
        if (ec) return system_error(ec.value());
        p = named.is_absolute() ? named : p.parent_path() / named;
    }
    return system_error(ELOOP);
}

Result<void> write_file_through_links(const fs::path& path, std::string_view bytes) {
    auto target = resolve_links(path);
    if (!target) return std::move(target).error();

    struct stat st;
    if (::stat(target->c_str(), &st) != 0) {
        if (errno != ENOENT) return system_error(errno);
        return replace_file(*target, bytes, Keep{0666, std::nullopt, std::nullopt});
    }
    if (S_ISDIR(st.st_mode)) return system_error(EISDIR);
    if (!S_ISREG(st.st_mode)) return Error("not a regular file");
    Keep keep{S_IRUSR | S_IWUSR, st.st_mode & 07777, std::nullopt};
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) keep.owner = std::pair(st.st_uid, st.st_gid);
    return replace_file(*target, bytes, keep);
}

namespace {

// The temporary files of `name` in `dir` whose writes have ended.
void remove_leftovers_of(const fs::path& dir, std::string_view name) {
    const std::string prefix = temp_file_prefix(name);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (entry.rfind(prefix, 0) != 0) continue;
        // "<pid>.<counter>", both decimal: only what the writes name.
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

}  // namespace

void remove_leftover_temp_files(const fs::path& dir, std::initializer_list<std::string_view> names, Links links) {
    for (std::string_view name : names) {
        remove_leftovers_of(dir, name);
        if (links != Links::Follow) continue;
        const fs::path at = dir / name;
        auto target = resolve_links(at);
        if (target && *target != at) remove_leftovers_of(target->parent_path(), target->filename().string());
    }
}

}  // namespace zyq::platform
