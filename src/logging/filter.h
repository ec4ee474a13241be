#pragma once
// The log filter: an ordered set of directives "target=level", "level" or "target".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.h"

namespace zyq::log {

struct Directive {
    std::string target;  // empty: every target
    Level level;         // Off admits nothing
    bool operator==(const Directive&) const = default;
};

class Filter {
public:
    inline static constexpr const char* kDefault = "zyq_desk_v2=debug,info";

    // Every piece must parse, or the whole value is rejected (nullopt).
    static std::optional<Filter> parse_strict(std::string_view text);
    // Pieces that fail are skipped.
    static Filter parse_lenient(std::string_view text);

    // Adds a directive; one with the same target replaces the earlier one.
    void add(Directive d);

    bool admits(Level level, std::string_view target) const;
    // The most verbose level any directive admits; Off when none admits anything.
    Level max_level() const;

    const std::vector<Directive>& directives() const { return directives_; }

private:
    std::vector<Directive> directives_;
};

std::optional<Directive> parse_directive(std::string_view piece);

}  // namespace zyq::log
