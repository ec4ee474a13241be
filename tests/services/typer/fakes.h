#pragma once
// Recording stand-ins for the synthesiser and the clipboard.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "services/typer/clipboard.h"
#include "services/typer/key_synth.h"

namespace zyq::testing {

// One ordered list of what the fakes were asked to do, e.g. "press Control", "set Hello".
struct OpLog {
    std::mutex mutex;
    std::vector<std::string> ops;
    void add(std::string op) {
        std::lock_guard l(mutex);
        ops.push_back(std::move(op));
    }
    std::vector<std::string> take() {
        std::lock_guard l(mutex);
        return std::exchange(ops, {});
    }
};

inline std::string key_name(typer::Keysym k) {
    switch (k) {
        case typer::kControlL: return "Control";
        case typer::kShiftL: return "Shift";
        case typer::kBackSpace: return "BackSpace";
        default: return std::string(1, char(k));
    }
}

class FakeSynth : public typer::KeySynthesizer {
public:
    explicit FakeSynth(std::shared_ptr<OpLog> log) : log_(std::move(log)) {}
    // The nth (1-based) attempt of `op` ("press BackSpace") fails.
    void fail(const std::string& op, int nth) { failures_[op] = nth; }

    Result<void> press(typer::Keysym k) override { return act("press " + key_name(k)); }
    Result<void> release(typer::Keysym k) override { return act("release " + key_name(k)); }
    std::optional<std::string> focused_window_class() override { return window_class; }

    // What the display says of the focused window.
    std::optional<std::string> window_class;

private:
    Result<void> act(const std::string& op) {
        int n = ++attempts_[op];
        if (auto it = failures_.find(op); it != failures_.end() && it->second == n) {
            log_->add(op + " (failed)");
            return Error("fake failure of " + op);
        }
        log_->add(op);
        return {};
    }

    std::shared_ptr<OpLog> log_;
    std::map<std::string, int> failures_;
    std::map<std::string, int> attempts_;
};

class FakeClipboard : public typer::ClipboardAccess {
public:
    explicit FakeClipboard(std::shared_ptr<OpLog> log) : log_(std::move(log)) {}
    std::optional<std::string> content;
    bool open_fails = false;
    bool set_fails = false;
    bool own = false;

    Result<void> open() override {
        if (open_fails) return Error("no clipboard here");
        log_->add("open");
        return {};
    }
    Result<std::string> text() override {
        if (!content) return Error("no text");
        return *content;
    }
    Result<void> set_text(const std::string& text) override {
        if (set_fails) return Error("clipboard refused");
        log_->add("set " + text);
        content = text;
        own = true;
        if (after_set) after_set(*this);
        return {};
    }
    bool wait_until_read(std::chrono::milliseconds) override {
        if (while_waiting) while_waiting(*this);
        return true;
    }
    bool holds_own_text() override { return own; }
    void close() override { log_->add("close"); }

    // What another party puts on the clipboard.
    void set_by_someone_else(const std::string& text) {
        log_->add("someone else sets " + text);
        content = text;
        own = false;
    }
    // Runs while a paste waits for the window to fetch its text.
    std::function<void(FakeClipboard&)> while_waiting;
    // Runs after every text set.
    std::function<void(FakeClipboard&)> after_set;

private:
    std::shared_ptr<OpLog> log_;
};

}  // namespace zyq::testing
