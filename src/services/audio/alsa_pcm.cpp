#include "services/audio/alsa_pcm.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <thread>

#include "process/run.h"
#include "services/audio/capture_wire.h"

// The build tree's helper, for the build's own tests and benchmarks, which run from folders of
// their own; defined only in them (a test may point it at a helper of its own).
extern "C" const char* zyq_capture_helper_of_build __attribute__((weak));

namespace zyq::audio::alsa {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHelperProgram = "zyq-capture";

// How long the helper may go without a word beyond the limit of what it was asked: it only
// stalls when it is broken.
constexpr std::chrono::milliseconds kHelperGrace{2000};
// How long a stopping capture may take to hand over what it had read.
constexpr std::chrono::milliseconds kDrainLimit{1000};

// Beside the running program, where the build and an installation put it. A copy of the
// program without it runs no other.
std::string helper_program() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    const auto beside = ec ? std::filesystem::path(kHelperProgram) : self.parent_path() / kHelperProgram;
    if (&zyq_capture_helper_of_build != nullptr && !std::filesystem::is_regular_file(beside, ec)) {
        return zyq_capture_helper_of_build;
    }
    return beside.string();
}

// An eventfd that a stop makes readable, for the waits below to poll beside the helper.
class StopWake {
public:
    explicit StopWake(std::stop_token stop) : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        callback_.emplace(std::move(stop), [this] { wake(); });
    }
    ~StopWake() {
        callback_.reset();
        if (fd_ >= 0) ::close(fd_);
    }
    StopWake(const StopWake&) = delete;
    StopWake& operator=(const StopWake&) = delete;
    int fd() const { return fd_; }
    void wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
    }

private:
    int fd_;
    std::optional<std::stop_callback<std::function<void()>>> callback_;
};

enum class Got { Item, TimedOut, Woken, Ended, Garbage };

// The helper's output, read as it comes: lines or frames.
class HelperOutput {
public:
    // `fd` is non-blocking.
    explicit HelperOutput(int fd) : fd_(fd) {}

    // The next line, without its end.
    Got line(std::string& out, std::optional<Clock::time_point> deadline, int wake_fd) {
        for (;;) {
            if (const size_t end = buffer_.find('\n', start_); end != std::string::npos) {
                out.assign(buffer_, start_, end - start_);
                start_ = end + 1;
                return Got::Item;
            }
            if (buffer_.size() - start_ > 64 * 1024) return Got::Garbage;
            if (const Got got = fill(deadline, wake_fd); got != Got::Item) return got;
        }
    }

    Got frame(wire::Frame& kind, std::string& payload, std::optional<Clock::time_point> deadline, int wake_fd) {
        for (;;) {
            if (buffer_.size() - start_ >= wire::kHeaderSize) {
                uint32_t size = 0;
                std::memcpy(&size, buffer_.data() + start_ + 1, sizeof size);
                if (size > wire::kMaxPayload) return Got::Garbage;
                if (buffer_.size() - start_ >= wire::kHeaderSize + size) {
                    kind = static_cast<wire::Frame>(buffer_[start_]);
                    payload.assign(buffer_, start_ + wire::kHeaderSize, size);
                    start_ += wire::kHeaderSize + size;
                    return Got::Item;
                }
            }
            if (const Got got = fill(deadline, wake_fd); got != Got::Item) return got;
        }
    }

private:
    // Reads what is there, waiting until the deadline (none: no limit) or a wake-up. The wake-up
    // and the deadline come first: a helper that never pauses (a device faster than real time)
    // must not keep them out.
    Got fill(std::optional<Clock::time_point> deadline, int wake_fd) {
        if (start_ > 0) {
            buffer_.erase(0, start_);
            start_ = 0;
        }
        for (;;) {
            int wait_ms = -1;
            if (deadline) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
                if (left <= 0) return Got::TimedOut;
                wait_ms = int(std::min<long long>(left, 60'000));
            }
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
            const int ready = ::poll(fds, wake_fd >= 0 ? 2 : 1, wait_ms);
            if (ready < 0 && errno != EINTR) return Got::Ended;
            if (ready <= 0) continue;
            if (wake_fd >= 0 && fds[1].revents != 0) return Got::Woken;
            char chunk[16384];
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n > 0) {
                buffer_.append(chunk, size_t(n));
                return Got::Item;
            }
            if (n == 0 || (errno != EINTR && errno != EAGAIN)) return Got::Ended;
        }
    }

    int fd_;
    std::string buffer_;
    size_t start_ = 0;
};

const std::string kHelperName = "the capture helper";

Error start_failure(const std::string& program, int err) {
    return Error("Failed to start the capture helper " + program + ": " + std::strerror(err));
}

// Why the helper said no more: how it ended, or that its words could not be read.
Error helper_failure(process::Piped& helper, Got got, std::chrono::milliseconds waited) {
    if (got == Got::TimedOut) {
        return Error(kHelperName + " gave no answer within " + std::to_string(waited.count()) + " ms",
                     ErrorKind::TimedOut);
    }
    if (got == Got::Garbage) return Error(kHelperName + " gave an answer that cannot be read");
    // Its output ended: it has exited, or is about to.
    return Error(kHelperName + " " + process::describe_end(helper.finish(kHelperGrace)));
}

std::unique_ptr<process::Piped> start_helper(const std::vector<std::string>& args, std::optional<Error>& failed) {
    const std::string program = helper_program();
    std::vector<std::string> all{std::to_string(::getpid())};
    all.insert(all.end(), args.begin(), args.end());
    auto helper = std::make_unique<process::Piped>(program, all);
    if (helper->spawn_error() != 0) failed = start_failure(program, helper->spawn_error());
    return helper;
}

Error cancelled() { return Error("stopped", ErrorKind::Cancelled); }

}  // namespace

Result<std::vector<std::string>> hinted_device_names(std::chrono::milliseconds limit, std::stop_token stop) {
    StopWake wake(std::move(stop));
    std::optional<Error> failed;
    auto helper = start_helper({wire::kList}, failed);
    if (failed) return *failed;
    HelperOutput output(helper->output());
    std::vector<std::string> names;
    const auto deadline = Clock::now() + limit + kHelperGrace;
    for (std::string line;;) {
        const Got got = output.line(line, deadline, wake.fd());
        if (got == Got::Woken) return cancelled();
        if (got == Got::Ended && helper->finish(kHelperGrace) == 0) return names;
        if (got != Got::Item) return helper_failure(*helper, got, limit + kHelperGrace);
        std::optional<std::string> name;
        if (line.size() > 2) name = wire::from_hex(std::string_view(line).substr(2));
        if (!name) return helper_failure(*helper, Got::Garbage, {});
        if (line[0] == '!') return Error(*name);
        if (line[0] != 'N') return helper_failure(*helper, Got::Garbage, {});
        names.push_back(std::move(*name));
    }
}

Result<std::vector<Probe>> probe_capture(const std::vector<std::string>& names, std::chrono::milliseconds limit,
                                         std::stop_token stop, std::vector<Probe>* partial) {
    std::vector<Probe> probes(names.size(), Probe::NoCapture);
    if (names.empty()) return probes;
    StopWake wake(std::move(stop));
    std::vector<std::string> args{wire::kProbe, std::to_string(limit.count())};
    args.insert(args.end(), names.begin(), names.end());
    std::optional<Error> failed;
    auto helper = start_helper(args, failed);
    if (failed) return *failed;
    HelperOutput output(helper->output());
    size_t answered = 0;
    // The helper says something at least every `limit`: each device's begin and answer.
    const auto idle = limit + kHelperGrace;
    for (std::string line; answered < names.size();) {
        const Got got = output.line(line, Clock::now() + idle, wake.fd());
        if (got == Got::Woken) return probes;
        if (got != Got::Item) {
            if (partial) *partial = probes;
            return helper_failure(*helper, got, idle);
        }
        std::istringstream fields(line);
        std::string first, second;
        fields >> first >> second;
        if (first == "B") continue;
        size_t index = names.size();
        try {
            index = std::stoul(first);
        } catch (const std::exception&) {
        }
        if (index >= names.size() || (second != "1" && second != "0" && second != "T")) {
            if (partial) *partial = probes;
            return helper_failure(*helper, Got::Garbage, {});
        }
        probes[index] = second == "1" ? Probe::Capture : second == "0" ? Probe::NoCapture : Probe::TimedOut;
        ++answered;
    }
    return probes;
}

struct InputStream::Impl {
    std::unique_ptr<process::Piped> helper;
    std::optional<HelperOutput> output;
    InputConfig config;
    DataFn data;
    ErrorFn error;
    int wake_fd = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;

    ~Impl() {
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void run();
};

void InputStream::Impl::run() {
    const size_t sample_bytes = config.type == SampleType::F32 ? sizeof(float) : sizeof(int16_t);
    const size_t frame_bytes = sample_bytes * config.channels;
    std::vector<uint32_t> aligned;  // whole samples of either type
    wire::Frame kind{};
    std::string payload;
    std::optional<Clock::time_point> deadline;
    for (;;) {
        const Got got = output->frame(kind, payload, deadline, deadline ? -1 : wake_fd);
        if (got == Got::Woken) {
            // Told to stop: the helper ends at the end of its input; what it read until then
            // is still handed over.
            helper->close_input();
            deadline = Clock::now() + kDrainLimit;
            continue;
        }
        if (got != Got::Item) break;
        if (kind == wire::Frame::StreamError) {
            error(payload);
        } else if (kind == wire::Frame::Data && data) {
            const size_t whole = payload.size() - payload.size() % frame_bytes;
            aligned.resize((whole + sizeof(uint32_t) - 1) / sizeof(uint32_t));
            std::memcpy(aligned.data(), payload.data(), whole);
            if (whole > 0) data(aligned.data(), whole / sample_bytes);
        }
    }
    // The end of the helper's output: stopped, or the device failed (its error came before).
    // The data callback goes with it, so the chunk queue's reader sees its end.
    if (!stopping.load()) data = nullptr;
}

InputStream::InputStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

const InputConfig& InputStream::config() const { return impl_->config; }

Result<std::unique_ptr<InputStream>> InputStream::open(const std::string& name, std::chrono::milliseconds limit,
                                                       std::stop_token stop) {
    StopWake wake(std::move(stop));
    auto impl = std::make_unique<Impl>();
    std::optional<Error> failed;
    impl->helper = start_helper({wire::kCapture, name}, failed);
    if (failed) return *failed;
    impl->output.emplace(impl->helper->output());
    wire::Frame kind{};
    std::string payload;
    const Got got = impl->output->frame(kind, payload, Clock::now() + limit, wake.fd());
    if (got == Got::Woken) return cancelled();
    if (got == Got::TimedOut) {
        return Error("the device did not open within " + std::to_string(limit.count()) + " ms", ErrorKind::TimedOut);
    }
    if (got != Got::Item) return helper_failure(*impl->helper, got, limit);
    if (kind == wire::Frame::NotCapable) return Error(payload, ErrorKind::NotFound);
    if (kind == wire::Frame::ConfigFailed) return Error(payload);
    if (kind != wire::Frame::Config) return helper_failure(*impl->helper, Got::Garbage, {});

    InputConfig& config = impl->config;
    std::istringstream fields(payload);
    unsigned channels = 0;
    fields >> channels >> config.sample_rate >> config.alsa_format >> config.format_name;
    if (!fields || channels == 0 || channels > UINT16_MAX || config.sample_rate == 0) {
        return helper_failure(*impl->helper, Got::Garbage, {});
    }
    config.channels = static_cast<uint16_t>(channels);
    config.type = config.format_name == "I16"   ? SampleType::I16
                  : config.format_name == "F32" ? SampleType::F32
                                                : SampleType::Other;
    return std::unique_ptr<InputStream>(new InputStream(std::move(impl)));
}

Result<void> InputStream::build(DataFn data, ErrorFn error, std::chrono::milliseconds limit, std::stop_token stop) {
    if (impl_->config.type == SampleType::Other) return Error("unsupported sample format: " + impl_->config.format_name);
    StopWake wake(std::move(stop));
    wire::Frame kind{};
    std::string payload;
    const Got got = impl_->output->frame(kind, payload, Clock::now() + limit, wake.fd());
    if (got == Got::Woken) return cancelled();
    if (got == Got::TimedOut) {
        return Error("the device was not set up within " + std::to_string(limit.count()) + " ms",
                     ErrorKind::TimedOut);
    }
    if (got != Got::Item) return helper_failure(*impl_->helper, got, limit);
    if (kind == wire::Frame::BuildFailed) return Error(payload);
    if (kind != wire::Frame::Ready) return helper_failure(*impl_->helper, Got::Garbage, {});
    impl_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->wake_fd < 0) return Error(std::string("eventfd failed: ") + std::strerror(errno));
    impl_->data = std::move(data);
    impl_->error = std::move(error);
    return {};
}

void InputStream::play() {
    if (impl_->thread.joinable() || impl_->wake_fd < 0) return;
    const char go = 'g';
    // A helper that has gone meanwhile ends the reading at once, as a failed device does.
    (void)!::send(impl_->helper->input(), &go, 1, MSG_NOSIGNAL);
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

InputStream::~InputStream() {
    if (!impl_) return;
    impl_->stopping.store(true);
    if (impl_->thread.joinable()) {
        const uint64_t one = 1;
        (void)!::write(impl_->wake_fd, &one, sizeof one);
        impl_->thread.join();
    }
    // A helper that did not end by itself (never played, stuck in the library) is killed here.
    impl_->helper->end();
    // The callbacks, and the queue end they hold, go with impl_.
}

}  // namespace zyq::audio::alsa
