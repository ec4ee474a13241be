#pragma once
// Spawn attributes for the commands the program starts: the child begins with no signal
// blocked and SIGPIPE at its default, whatever this thread or the toolkit set up, and leads a
// process group of its own (a session of its own when it is to outlive the program), so that
// whatever it starts in turn can be ended with it.

#include <signal.h>
#include <spawn.h>

namespace zyq::process {

class CleanSpawnAttributes {
public:
    enum class Group { Own, OwnSession };

    explicit CleanSpawnAttributes(Group group = Group::Own) {
        posix_spawnattr_init(&attr_);
        sigset_t none, pipe_only;
        sigemptyset(&none);
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &pipe_only);
        posix_spawnattr_setpgroup(&attr_, 0);
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                             (group == Group::Own ? POSIX_SPAWN_SETPGROUP : POSIX_SPAWN_SETSID));
    }
    ~CleanSpawnAttributes() { posix_spawnattr_destroy(&attr_); }
    CleanSpawnAttributes(const CleanSpawnAttributes&) = delete;
    CleanSpawnAttributes& operator=(const CleanSpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attr_; }

private:
    posix_spawnattr_t attr_;
};

}  // namespace zyq::process
