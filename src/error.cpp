#include "error.h"

#include <cstdio>

#include "logging/log.h"

namespace zyq {

std::string excerpt(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    size_t cut = max_bytes;
    // Back off continuation bytes so that a character is never split.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "\u2026";
}

std::string Error::full() const {
    std::string out;
    for (size_t i = 0; i < chain_.size(); ++i) {
        if (i) out += ": ";
        out += chain_[i];
    }
    return out;
}

std::string Error::report() const {
    // A cause can quote a file's text: on the terminal it stays one escaped line.
    auto line = [&](size_t i) { return log::escape_controls(chain_[i]); };
    std::string out = "Error: " + (chain_.empty() ? std::string() : line(0)) + "\n";
    if (chain_.size() <= 1) return out;
    out += "\nCaused by:\n";
    if (chain_.size() == 2) {
        out += "    " + line(1) + "\n";
        return out;
    }
    for (size_t i = 1; i < chain_.size(); ++i) {
        char num[32];
        std::snprintf(num, sizeof num, "%5zu: ", i - 1);
        out += num + line(i) + "\n";
    }
    return out;
}

}  // namespace zyq
