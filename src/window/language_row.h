#pragma once
// One recognition language as the window lists it.

#include <string>

namespace zyq::app {

struct LanguageRow {
    std::string code;
    std::string name;
    bool operator==(const LanguageRow&) const = default;
};

}  // namespace zyq::app
