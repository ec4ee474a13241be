#include "recording/recording_session.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>
#include <thread>
#include <vector>

#include "recording/forgotten_warning.h"
#include "recording/session_waker.h"

#include "logging/log.h"
#include "net/service_address.h"
#include "services/quality_monitor/quality_monitor.h"
#include "services/quality_monitor/recording_reminder.h"
#include "services/signalr/hub_client.h"
#include "utf8.h"

namespace zyq::app {

namespace {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using signalr::HubEvent;

// The hub client ends a dropped connection at the drain limit; the session stops reading it a
// little later, so that it never gives up on a connection that is just being ended.
constexpr std::chrono::milliseconds kDrainGrace{1000};
// How long a Stop waits for the hub to take the audio captured before it.
constexpr std::chrono::milliseconds kStopAudioLimit{1000};

struct Connection {
    // First, so that it goes last: joins the connection's thread once both ends are gone.
    std::shared_ptr<signalr::ConnectionThread> thread;
    Sender<audio::AudioChunk> chunks;
    Receiver<HubEvent> events;
    TimePoint opened;
    TypingTurn turn;
};

const char* tr(bool english, const char* en, const char* ru) { return english ? en : ru; }

std::string display_reason(const std::optional<std::string>& reason) {
    return reason ? "Some(" + log::debug_quote(*reason) + ")" : "None";
}

class Session {
public:
    Session(const SessionContext& ctx, const SessionInputs& inputs, ControlCell control,
            const SessionOptions& options)
        : ctx_(ctx), inputs_(inputs), control_(std::move(control)), timings_(options.timings),
          base_url_(options.api_base_url.value_or("")),
          waker_(std::make_shared<SessionWaker>()), rng_(std::random_device{}()) {}

    Result<void> run();

private:
    enum class Flow { Continue, End };

    // --- arms: each returns true when it handled something ---
    bool audio_arm(Flow& flow);
    bool control_arm(Flow& flow);
    bool reminder_arm();
    bool tick_arm();
    bool hub_arm(Flow& flow);
    bool drain_arm();
    bool connect_arm(Flow& flow);
    // Lets go of the dropped connections that have ended or reached their limit.
    void let_go_of_ended();

    Flow connect();
    // Empty when Stop was written before the connect finished.
    std::optional<Result<signalr::HubStreams>> connect_watching_stop(signalr::HubEndpoint endpoint);
    // `by_hub`: the hub ended the stream (close, stopped taking audio); only such ends count
    // towards the pause before the next connect.
    Flow reconnect(std::optional<std::string> new_language, bool by_hub);
    Flow stop_path(bool log_stop);
    void forward_remaining_audio();
    void drop_connection();
    std::optional<TimePoint> next_deadline() const;

    void status(std::string text, bool is_error = false) {
        error_last_ = is_error;
        send_ui_message(ctx_.ui, msg::Status{std::move(text)});
    }
    const char* t(const char* en, const char* ru) const { return tr(ctx_.english, en, ru); }

    const SessionContext& ctx_;
    const SessionInputs& inputs_;
    ControlCell control_;
    SessionTimings timings_;
    std::string base_url_;
    std::shared_ptr<SessionWaker> waker_;
    std::minstd_rand rng_;

    uint64_t seen_version_ = 0;
    std::string current_language_;
    TimePoint start_;
    Receiver<audio::AudioChunk> audio_;
    std::optional<audio::AudioChunk> pending_chunk_;
    std::optional<Connection> conn_;
    std::optional<TimePoint> connect_at_;
    std::chrono::milliseconds next_pause_{0};
    std::vector<DroppedConnection> draining_;
    // Let go, their threads not joined yet.
    Closing closing_;
    std::optional<quality_monitor::QualityMonitor> monitor_;
    std::optional<quality_monitor::RecordingReminder> reminder_;
    TimePoint next_tick_;
    FinalTextSink sink_;
    // Set when the recording stops: its texts still queued for the typer then have a little
    // while left, and none is pasted after it.
    std::shared_ptr<typer::PasteDeadline> paste_until_ = std::make_shared<typer::PasteDeadline>();
    bool error_last_ = false;
    std::optional<Error> failure_;
};

Result<void> Session::run() {
    // Only writes made after the start are acted upon; a Stop written after the start's
    // Continue, before the session could mark the cell, still ends the recording.
    const ControlCell::Snapshot initial = control_.snapshot();
    seen_version_ = initial.version;
    const uint64_t watcher = control_.add_watcher([w = std::weak_ptr<SessionWaker>(waker_)] {
        if (auto s = w.lock()) s->wake(true);
    });
    struct Unwatch {
        ControlCell& cell;
        uint64_t id;
        ~Unwatch() { cell.remove_watcher(id); }
    } unwatch{control_, watcher};

    auto stopped_before_capture = [this] {
        ZYQ_INFO(kTarget, "Stop signal received, ending recording session");
        send_ui_message(ctx_.ui, msg::RecordingState{false});
        status(t("Ready", "Готово"));
    };
    if (std::holds_alternative<control::Stop>(initial.value) || initial.stopped_since_continue()) {
        stopped_before_capture();
        return {};
    }

    auto [audio_tx, audio_rx] = channel<audio::AudioChunk>(4096);
    audio_ = std::move(audio_rx);
    wake_on_push(audio_, waker_);
    // A Stop (the user's, or the program's at exit) ends a start still waiting on the device.
    auto capture_stop = std::make_shared<std::stop_source>();
    const auto stop_capture_start = [cell = control_, seen = seen_version_, capture_stop] {
        if (cell.snapshot().stop_since(seen)) capture_stop->request_stop();
    };
    const uint64_t start_watcher = control_.add_watcher(stop_capture_start);
    stop_capture_start();
    auto started = ctx_.capture.start_capture(inputs_.selected_device_id, std::move(audio_tx), capture_stop->get_token());
    control_.remove_watcher(start_watcher);
    if (!started && started.error().kind() == ErrorKind::Cancelled) {
        stopped_before_capture();
        return {};
    }
    if (!started) return std::move(started).error();

    start_ = Clock::now();
    reminder_.emplace(inputs_.recording_reminder_interval_minutes, start_);
    monitor_.emplace(inputs_.auto_stop_config);
    current_language_ = inputs_.selected_language;
    sink_ = FinalTextSink{ctx_.ui, ctx_.notifier, ctx_.english,
                          inputs_.show_recognition_notifications, start_, paste_until_};

    if (connect() == Flow::End) return {};
    next_tick_ = Clock::now() + timings_.monitor_tick;

    constexpr size_t kArms = 6;
    for (;;) {
        const uint64_t seen = waker_->current();
        // On every pass: the texts of newer connections wait for the dropped ones, so no
        // busy arm may keep one past its limit.
        let_go_of_ended();
        Flow flow = Flow::Continue;
        bool handled = false;
        // Ready arms are served from a random starting point, so none can starve the others.
        const size_t first = std::uniform_int_distribution<size_t>(0, kArms - 1)(rng_);
        for (size_t i = 0; i < kArms && !handled; ++i) {
            switch ((first + i) % kArms) {
                case 0: handled = audio_arm(flow); break;
                case 1: handled = control_arm(flow); break;
                case 2: handled = reminder_arm(); break;
                case 3: handled = tick_arm(); break;
                case 4: handled = hub_arm(flow); break;
                case 5: handled = drain_arm(); break;
            }
        }
        if (!handled) handled = connect_arm(flow);
        if (flow == Flow::End) break;
        if (!handled) waker_->wait(seen, next_deadline());
    }
    if (failure_) return *failure_;
    return {};
}

std::optional<TimePoint> Session::next_deadline() const {
    std::optional<TimePoint> d = next_tick_;
    auto consider = [&](std::optional<TimePoint> t) {
        if (t && (!d || *t < *d)) d = t;
    };
    if (reminder_) consider(reminder_->next_reminder());
    consider(connect_at_);
    for (const auto& dr : draining_) consider(dr.deadline);
    if (pending_chunk_ && conn_) consider(Clock::now() + timings_.send_slice);
    return d;
}

bool Session::audio_arm(Flow& flow) {
    if (!pending_chunk_ && audio_.finished()) {
        // Only the session stops capture; an ended queue means the device failed.
        failure_ = Error("Audio capture stopped: the input device failed");
        flow = stop_path(true);
        return true;
    }
    if (!conn_) return false;  // chunks wait in the audio queue during a pause
    if (!pending_chunk_) {
        pending_chunk_ = audio_.try_recv();
        if (!pending_chunk_) return false;
    }
    auto& chunks = conn_->chunks;
    SendStatus st = chunks.try_send(*pending_chunk_);
    if (st == SendStatus::Full) {
        // The connection is behind: wait for room, but give control writes and the other
        // inputs their turn at least every slice. The chunk stays pending meanwhile.
        waker_->set_blocked_send(&chunks);
        st = chunks.send_until(*pending_chunk_, Clock::now() + timings_.send_slice);
        waker_->set_blocked_send(nullptr);
        if (st == SendStatus::Interrupted || st == SendStatus::TimedOut) return true;
    }
    if (st == SendStatus::Sent) {
        pending_chunk_.reset();
        return true;
    }
    // Closed: the hub client has stopped sending.
    pending_chunk_.reset();
    ZYQ_WARN(kTarget, "Failed to send audio to SignalR, channel closed");
    flow = reconnect(std::nullopt, true);
    return true;
}

bool Session::control_arm(Flow& flow) {
    ControlCell::Snapshot snap = control_.snapshot();
    if (snap.version == seen_version_) return false;
    // A Stop not seen yet wins over whatever was written after it.
    if (snap.stop_since(seen_version_)) snap.value = control::Stop{};
    seen_version_ = snap.version;
    std::visit(
        [&](auto&& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, control::Continue>) {
                monitor_->reset_warning();
            } else if constexpr (std::is_same_v<V, control::Stop>) {
                ZYQ_INFO(kTarget, "Stop signal received, ending recording session");
                flow = stop_path(true);
            } else if constexpr (std::is_same_v<V, control::EndSentence>) {
                ZYQ_INFO(kTarget, "End sentence signal received, flushing and reconnecting");
                flow = reconnect(std::nullopt, false);
            } else {
                ZYQ_INFO(kTarget, "Language switch signal received: {lang}", {"lang", v.language});
                flow = reconnect(v.language, false);
            }
        },
        snap.value);
    return true;
}

bool Session::reminder_arm() {
    if (!reminder_->due()) return false;
    reminder_->fire(ctx_.notifier);
    return true;
}

bool Session::tick_arm() {
    if (Clock::now() < next_tick_) return false;
    next_tick_ += timings_.monitor_tick;
    run_monitor_tick(*monitor_, ctx_.ui);
    return true;
}

bool Session::hub_arm(Flow& flow) {
    if (!conn_) return false;
    auto ev = conn_->events.try_recv();
    if (!ev) {
        if (!conn_->events.finished()) return false;
        ZYQ_INFO(kTarget, "Event channel closed");
        flow = stop_path(true);
        return true;
    }
    std::visit(
        [&](auto&& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, signalr::Recognizing>) {
                send_ui_message(ctx_.ui, msg::RecognizedText{e.text});
                status(t("Recognizing...", "Распознавание..."));
            } else if constexpr (std::is_same_v<E, signalr::Recognized>) {
                sink_.handle(e.text, &*monitor_, conn_->turn);
                error_last_ = false;
            } else if constexpr (std::is_same_v<E, signalr::Complete>) {
                // The hub has finished the stream: newer connections' texts wait for it no longer.
                conn_->turn.release();
                if (e.error) {
                    ZYQ_WARN(kTarget, "Recognition completed with error: {err}", {"err", *e.error});
                } else {
                    ZYQ_INFO(kTarget, "Recognition completed");
                }
                flow = stop_path(true);
            } else if constexpr (std::is_same_v<E, signalr::Disconnected>) {
                ZYQ_INFO(kTarget, "Disconnected: {reason:?}",
                         {"reason", log::Value::name(display_reason(e.reason))});
                flow = reconnect(std::nullopt, true);
            } else {
                ZYQ_ERROR(kTarget, "Hub error: {err}", {"err", e.message});
                status(std::string(t("Error: ", "Ошибка: ")) + strip_control_characters(e.message), true);
            }
        },
        *ev);
    return true;
}

bool Session::drain_arm() {
    for (auto& dropped : draining_) {
        if (auto ev = dropped.events.try_recv()) {
            // Only final texts matter once a connection has been dropped, and the hub's word
            // that it has finished the stream.
            if (auto* r = std::get_if<signalr::Recognized>(&*ev)) {
                sink_.handle(r->text, &*monitor_, dropped.turn);
                error_last_ = false;
            } else if (std::holds_alternative<signalr::Complete>(*ev)) {
                dropped.turn.release();
            }
            return true;
        }
    }
    return false;
}

void Session::let_go_of_ended() {
    const auto now = Clock::now();
    // Joined once its thread has ended: its close frame may take a while to go out, and this
    // loop forwards the audio meanwhile.
    std::erase_if(closing_, [](const auto& thread) { return signalr::has_ended(*thread); });
    // Each one let go releases its turn, and with it the texts typed behind it.
    std::erase_if(draining_, [&](DroppedConnection& dropped) {
        if (!dropped.events.finished()) {
            if (now < dropped.deadline) return false;
            ZYQ_WARN(kTarget, "Stopped reading a dropped hub connection at its time limit; a final text may have been lost");
        }
        if (dropped.thread) {
            signalr::let_go_of(*dropped.thread);
            closing_.push_back(std::move(dropped.thread));
        }
        return true;
    });
}

bool Session::connect_arm(Flow& flow) {
    if (!connect_at_ || Clock::now() < *connect_at_) return false;
    connect_at_.reset();
    flow = connect();
    return true;
}

Session::Flow Session::connect() {
    signalr::HubEndpoint endpoint{hub_url_from_base(base_url_), std::nullopt};
    if (inputs_.access_token) {
        ZYQ_DEBUG(kTarget, "Connecting to SignalR hub with authentication");
        endpoint.access_token = *inputs_.access_token;
    } else {
        ZYQ_DEBUG(kTarget, "Connecting to SignalR hub without authentication");
    }
    ZYQ_INFO(kTarget, "Starting/reconnecting recording: {current_language}, {silence_timeout_ms}ms",
             {"current_language", current_language_}, {"silence_timeout_ms", inputs_.silence_timeout_ms});
    // The token goes to the hub, whose address is the web API's: never in clear text, so that
    // address obeys the rule of every origin, and one that does not fails as a connection.
    std::optional<Result<signalr::HubStreams>> attempt;
    if (auto ok = net::check_service_address(base_url_, "Web API"); !ok)
        attempt.emplace(std::move(ok).error());
    else
        attempt = connect_watching_stop(std::move(endpoint));
    if (!attempt) {
        // Stop while connecting: the attempt has been ended.
        ZYQ_INFO(kTarget, "Stop signal received, ending recording session");
        return stop_path(true);
    }
    auto& connected = *attempt;
    if (!connected) {
        const std::string m = connected.error().message();
        ZYQ_ERROR(kTarget, "Failed to connect to SignalR: {e}", {"e", m});
        // The message may quote the hub's handshake reply.
        status(std::string(t("Error: ", "Ошибка: ")) + strip_control_characters(m), true);
        return stop_path(false);
    }
    conn_.emplace(Connection{std::move(connected->connection), std::move(connected->chunks),
                             std::move(connected->events), Clock::now(), ctx_.typing.take_turn()});
    wake_on_push(conn_->events, waker_);
    status(t("Connected - Recording...", "Подключено — Идёт запись..."));
    return Flow::Continue;
}

std::optional<Result<signalr::HubStreams>> Session::connect_watching_stop(signalr::HubEndpoint endpoint) {
    // The connect has no time limit of its own; it runs on the connection's thread so that a
    // Stop written meanwhile is honoured at once. Letting go of the attempt ends it.
    signalr::PendingConnect pending = signalr::start_connect(endpoint, current_language_, inputs_.silence_timeout_ms,
                                                             signalr::ConnectOptions{timings_.drain, timings_.close_flush});
    wake_on_push(pending.outcome, waker_);
    for (;;) {
        const uint64_t seen = waker_->current();
        if (auto outcome = pending.take()) return outcome;
        // Other control writes wait for the main loop.
        const ControlCell::Snapshot snap = control_.snapshot();
        if (snap.stop_since(seen_version_)) {
            seen_version_ = snap.version;
            return std::nullopt;
        }
        waker_->wait(seen, std::nullopt);
    }
}

void Session::forward_remaining_audio() {
    if (!conn_) {
        pending_chunk_.reset();
        return;
    }
    // Bounded: a hub that has stopped reading must not hold the Stop back.
    const auto deadline = Clock::now() + kStopAudioLimit;
    size_t dropped = 0;
    for (;;) {
        if (!pending_chunk_) pending_chunk_ = audio_.try_recv();
        if (!pending_chunk_) break;
        if (dropped == 0 && conn_->chunks.send_until(std::move(*pending_chunk_), deadline) == SendStatus::Sent) {
            pending_chunk_.reset();
            continue;
        }
        pending_chunk_.reset();
        ++dropped;
    }
    if (dropped > 0) ZYQ_WARN(kTarget, "Hub did not take the last audio before the stream ended, {count} chunks dropped", {"count", dropped});
}

void Session::drop_connection() {
    if (!conn_) return;
    // Ending the upload stream makes the hub finish the utterance; its final text still
    // comes on this connection, so the events are read on for a while.
    conn_->chunks.reset();
    draining_.push_back(DroppedConnection{std::move(conn_->thread), std::move(conn_->events),
                                          Clock::now() + timings_.drain + kDrainGrace, std::move(conn_->turn)});
    conn_.reset();
}

Session::Flow Session::reconnect(std::optional<std::string> new_language, bool by_hub) {
    if (new_language) {
        ZYQ_INFO(kTarget, "Reconnecting to SignalR with new language: {lang}", {"lang", *new_language});
        current_language_ = *new_language;
    } else {
        ZYQ_INFO(kTarget, "Reconnecting to SignalR (same language)");
    }
    status(t("Reconnecting...", "Переподключение..."));
    if (!conn_) return Flow::Continue;  // already pausing before a connect

    const auto now = Clock::now();
    const auto lasted = now - conn_->opened;
    drop_connection();
    // A hub that ends every stream at once must not be hit in a tight loop. The user's own
    // reconnects (end sentence, language) come at human pace and go ahead at once.
    std::chrono::milliseconds pause{0};
    if (lasted >= timings_.steady_connection) {
        next_pause_ = std::chrono::milliseconds{0};
    } else if (by_hub && lasted < timings_.short_connection) {
        pause = next_pause_.count() == 0 ? timings_.backoff_first : next_pause_;
        next_pause_ = std::min(pause * 2, timings_.backoff_max);
        pause = std::min(pause, timings_.backoff_max);
    }
    if (pause.count() > 0) {
        connect_at_ = now + pause;
        return Flow::Continue;
    }
    return connect();
}

Session::Flow Session::stop_path(bool log_stop) {
    paste_until_->set(Clock::now() + typer::kPasteAfterStop);
    ctx_.typing.deadlines_changed();
    if (log_stop) ZYQ_INFO(kTarget, "Stopping recording session");
    connect_at_.reset();
    // Capture ends first: it hands over what it still held (the last partial block and the
    // resampler's delay), and that goes to the hub before the stream ends, so the last words
    // of the recording are not cut.
    ctx_.capture.stop_capture();
    forward_remaining_audio();
    drop_connection();
    send_ui_message(ctx_.ui, msg::RecordingState{false});
    // After a failure the error stays the last status the window shows.
    if (!error_last_ && !failure_) status(t("Ready", "Готово"));
    ctx_.leftovers.start(std::move(draining_), sink_, std::move(closing_));
    draining_.clear();
    closing_.clear();
    return Flow::End;
}

}  // namespace

std::string hub_url_from_base(std::string base_url) {
    auto replace_all = [&](std::string_view from, std::string_view to) {
        for (size_t p = 0; (p = base_url.find(from, p)) != std::string::npos; p += to.size()) {
            base_url.replace(p, from.size(), to);
        }
    };
    replace_all("https://", "wss://");
    replace_all("http://", "ws://");
    return base_url + "/VoiceHub";
}

Result<void> run_recording_session(const SessionContext& ctx, const SessionInputs& inputs,
                                   ControlCell control, const SessionOptions& options) {
    Session session(ctx, inputs, std::move(control), options);
    return session.run();
}

}  // namespace zyq::app
