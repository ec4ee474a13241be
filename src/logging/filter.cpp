/*
 * Parses filter text made of comma-separated directives and decides whether an event at a given
 * level and target passes. Each piece is "level", "target" or "target=level". parse_strict rejects
 * the whole text on any bad piece, while parse_lenient skips that piece. add keeps one directive
 * per target, with the later one winning. admits picks the directive whose target is the longest
 * prefix of the event's target.
 */
#include "logging/filter.h"

#include <algorithm>
#include <cctype>

namespace zyq::log {

namespace {

// Matching ignores case: "WARN" and "Warn" both give Warn. Anything else, "warning" included, is
// no level.
std::optional<Level> parse_level(std::string_view s) {
    std::string lower(s);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (lower == "trace") return Level::Trace;
    if (lower == "debug") return Level::Debug;
    if (lower == "info") return Level::Info;
    if (lower == "warn") return Level::Warn;
    if (lower == "error") return Level::Error;
    if (lower == "off") return Level::Off;
    return std::nullopt;
}

// Allows only letters, digits and _ : . -, so "a b" and an empty name are rejected.
bool valid_target(std::string_view t) {
    if (t.empty()) return false;
    return std::all_of(t.begin(), t.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '_' || c == ':' || c == '.' || c == '-';
    });
}

// Empty pieces are skipped: ",,info," yields one piece. The loop runs while start <= size, so a
// piece after the last comma is still taken.
std::vector<std::string_view> split_pieces(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string_view piece = text.substr(start, comma - start);
        if (!piece.empty()) out.push_back(piece);
        start = comma + 1;
    }
    return out;
}

}  // namespace

std::optional<Directive> parse_directive(std::string_view piece) {
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
        // A bare word is tried as a level first: "debug" sets the level for every target and never
        // names a target called debug.
        if (auto lvl = parse_level(piece)) return Directive{"", *lvl};
        // A target alone enables every level for it.
        if (valid_target(piece)) return Directive{std::string(piece), Level::Trace};
        return std::nullopt;
    }
    // The split is at the first '=', so "a=b=c" has the level text "b=c" and fails.
    std::string_view target = piece.substr(0, eq);
    std::string_view level = piece.substr(eq + 1);
    if (!valid_target(target)) return std::nullopt;
    auto lvl = parse_level(level);
    if (!lvl) return std::nullopt;
    return Directive{std::string(target), *lvl};
}

std::optional<Filter> Filter::parse_strict(std::string_view text) {
    Filter f;
    for (auto piece : split_pieces(text)) {
        auto d = parse_directive(piece);
        if (!d) return std::nullopt;
        f.add(std::move(*d));
    }
    return f;
}

Filter Filter::parse_lenient(std::string_view text) {
    Filter f;
    for (auto piece : split_pieces(text))
        if (auto d = parse_directive(piece)) f.add(std::move(*d));
    return f;
}

void Filter::add(Directive d) {
    for (auto& existing : directives_) {
        if (existing.target == d.target) {
            existing = std::move(d);
            return;
        }
    }
    directives_.push_back(std::move(d));
}

// The prefix test is on raw text, so "zyq" also matches "zyq_desk_v2". The longest match wins
// whatever the order: with kDefault, the target "zyq_desk_v2::ui" takes "zyq_desk_v2=debug" over
// the bare "info".
bool Filter::admits(Level level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        if (!target.starts_with(d.target)) continue;
        if (!best || d.target.size() > best->target.size()) best = &d;
    }
    // When no directive matches, nothing passes, so an empty filter admits no event. Off on either
    // side also blocks.
    if (!best || best->level == Level::Off || level == Level::Off) return false;
    return level >= best->level;
}

Level Filter::max_level() const {
    // Starts at Off and keeps the lowest level seen, so an empty filter, or one whose directives
    // are all Off, gives Off.
    Level most = Level::Off;
    for (const auto& d : directives_)
        if (d.level < most) most = d.level;
    return most;
}

}  // namespace zyq::log
