/*
 * Creates the synthesiser on the typer thread and probes it once with a Shift press and release.
 * It then loops, taking jobs from the queue or from the one held back in `taken`, and drops runs
 * of expired texts. Each remaining job is dispatched by its variant type to a paste, backspaces or
 * a config change, and reported to the optional PastePace. Only TypeText can expire, and TypeText,
 * TypeRaw and Replace count as carrying text.
 */
#include "services/typer/typer.h"

#include <QString>
#include <chrono>
#include <thread>

#include "logging/log.h"
#include "services/typer/paste.h"

namespace zyq::typer {

namespace {

log::Value err(const Error& e) { return log::Value::name(e.full()); }

// Only a TypeText that has a deadline can expire; other job kinds and texts without a deadline are
// never dropped by the sweep.
bool expired(const TyperJob& job, std::chrono::steady_clock::time_point now) {
    const auto* text = std::get_if<TypeText>(&job);
    return text && text->until && text->until->passed(now);
}

void warn_dropped_after_stop(size_t count) {
    ZYQ_WARN(kTarget, "Dropped {count} queued texts: the recording stopped more than 3 s ago", {"count", count});
}

bool carries_text(const TyperJob& job) {
    return std::holds_alternative<TypeText>(job) || std::holds_alternative<TypeRaw>(job) ||
           std::holds_alternative<Replace>(job);
}

}  // namespace

std::string process_text(std::string_view text, const TyperConfig& config) {
    std::string out;
    out.reserve(text.size() + 4);
    size_t first = 0;
    // next_code_point moves `first` past the first code point: for "ßa", first becomes 2, and with
    // both options the result is "SSa ". Empty text leaves first at 0, so only the trailing space
    // can be added.
    if (!text.empty()) next_code_point(text, first);
    // An invalid first byte is left as it is.
    if (config.capitalize_first && first > 0 && is_valid_utf8(text.substr(0, first))) {
        // QString's upper-casing is locale-free and uses the full mapping ('ß' gives "SS").
        out += QString::fromUtf8(text.data(), qsizetype(first)).toUpper().toStdString();
        out.append(text.substr(first));
    } else {
        out.append(text);
    }
    if (config.add_trailing_space) out += ' ';
    return out;
}

void send_backspaces(KeySynthesizer& synth, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (auto r = synth.click(kBackSpace); !r) {
            ZYQ_ERROR(kTarget, "Failed to send backspace: {e:?}", {"e", err(r.error())});
            return;
        }
    }
}

void typer_worker(std::stop_token stop, Receiver<TyperJob> jobs, TyperConfig config,
                  std::shared_ptr<ClipboardAccess> clipboard, SynthesizerFactory make_synthesizer,
                  std::shared_ptr<PastePace> pace) {
    auto created = make_synthesizer();
    if (!created) {
        // Dropping `jobs` on return makes every later send fail.
        ZYQ_ERROR(kTarget, "Failed to create input synthesizer: {e:?}", {"e", err(created.error())});
        return;
    }
    std::unique_ptr<KeySynthesizer> synth = std::move(created.value());

    ZYQ_DEBUG(kTarget, "Probing input synthesizer permission (the desktop may ask to allow input)");
    // The probe's outcome never stops the worker: a failed probe is only logged, and later jobs
    // still use the same synthesiser.
    if (auto pressed = synth->press(kShiftL); !pressed) {
        ZYQ_WARN(kTarget, "Input synthesizer permission probe failed: {e:?}",
                 {"e", err(pressed.error())});
        ZYQ_WARN(kTarget, "Auto-typing will be unavailable (will retry on each transcription)");
    } else {
        if (auto released = synth->release(kShiftL); !released)
            ZYQ_WARN(kTarget, "Failed to release probe key: {e:?}", {"e", err(released.error())});
        ZYQ_INFO(kTarget, "Input synthesizer permission probe succeeded, automatic typing enabled");
    }

    // A job taken while dropping expired ones, handled next.
    std::optional<TyperJob> taken;
    for (;;) {
        if (stop.stop_requested()) break;
        // A job held over from the expiry sweep is handled before the queue is read again; an
        // empty result from recv ends the loop.
        std::optional<TyperJob> job = taken ? std::exchange(taken, std::nullopt) : jobs.recv(stop);
        if (!job) break;
        // Every job in one sweep is judged against this same `now`.
        if (const auto now = std::chrono::steady_clock::now(); expired(*job, now)) {
            size_t dropped = 1;
            while ((taken = jobs.try_recv()) && expired(*taken, now)) ++dropped;
            warn_dropped_after_stop(dropped);
            if (pace) pace->skipped(dropped);
            continue;
        }
        // Only jobs carrying text are timed; Backspaces and Configure are reported as skipped, so
        // handled() still counts them.
        const bool timed = pace && carries_text(*job);
        // Taken after the expiry check, so the time covers text processing, window-class probes,
        // held-key waits and, for Replace, the backspaces and the 10 ms pause.
        const auto began = std::chrono::steady_clock::now();
        std::visit(
            [&](auto& j) {
                using J = std::decay_t<decltype(j)>;
                if constexpr (std::is_same_v<J, TypeText>) {
                    std::string processed =
                        strip_control_characters(process_text(j.text, config));
                    ZYQ_DEBUG(kTarget, "Typing text: {processed_text}",
                              {"processed_text", processed});
                    // Its deadline may pass while the paste waits for the window's class or a
                    // held key: the text was not pasted, though its paste had begun.
                    if (!paste_text(*synth, *clipboard, processed, j.until.get()))
                        ZYQ_WARN(kTarget,
                                 "Dropped the text being pasted: the recording stopped more than 3 s ago while "
                                 "the paste waited for the window's class or a held key, so no paste keys were sent");
                } else if constexpr (std::is_same_v<J, TypeRaw>) {
                    std::string text = strip_control_characters(j.text);
                    ZYQ_DEBUG(kTarget, "Typing raw text: {text}", {"text", text});
                    paste_text(*synth, *clipboard, text);
                } else if constexpr (std::is_same_v<J, Backspaces>) {
                    ZYQ_DEBUG(kTarget, "Sending backspaces: {count}", {"count", j.count});
                    send_backspaces(*synth, j.count);
                } else if constexpr (std::is_same_v<J, Replace>) {
                    std::string text = strip_control_characters(j.text);
                    ZYQ_DEBUG(kTarget, "Replacing chars: {backspaces} backspaces, {text}",
                              {"backspaces", j.backspaces}, {"text", text});
                    send_backspaces(*synth, j.backspaces);
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    paste_text(*synth, *clipboard, text);
                } else {
                    // The new config applies from the next TypeText on; TypeRaw and Replace texts
                    // never pass through process_text.
                    config = j.config;
                    ZYQ_INFO(kTarget, "Typer configuration updated");
                }
            },
            *job);
        if (timed) {
            // A TypeText whose paste was cut off by its deadline is still recorded here as a
            // finished paste with its elapsed time.
            pace->finished(std::chrono::steady_clock::now() - began);
        } else if (pace) {
            pace->skipped();
        }
    }
    // Runs only after a stop. It drains the held job and everything left in the queue, counting
    // just the text-carrying jobs for the warning; these are not reported to pace.
    if (stop.stop_requested()) {
        size_t dropped = taken && carries_text(*taken) ? 1 : 0;
        while (auto left = jobs.try_recv()) dropped += carries_text(*left);
        if (dropped > 0)
            ZYQ_WARN(kTarget, "Dropped {count} queued texts: the program is closing", {"count", dropped});
    }
    ZYQ_INFO(kTarget, "Typer worker: channel closed, exiting");
}

std::jthread typer_thread(Receiver<TyperJob> jobs, TyperConfig config,
                          std::shared_ptr<ClipboardAccess> clipboard, std::shared_ptr<PastePace> pace) {
    // std::jthread passes its own stop_token as the first argument because typer_worker takes one
    // first, so request_stop on the returned owner reaches the loop.
    return std::jthread(typer_worker, std::move(jobs), config, std::move(clipboard),
                        SynthesizerFactory(create_xtest_synthesizer), std::move(pace));
}

}  // namespace zyq::typer
