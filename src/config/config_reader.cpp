/*
 * Turns one TOML text into a complete Config and lays it over the record built so far. read_layer
 * parses the text, and read_document walks the six known sections through Section, which accepts a
 * section written either as a table or as an array of values in declared key order, starting every
 * field from Config::defaults(). Any syntax or type failure is thrown, as toml::parse_error or
 * ReadError, and caught only in read_layer, which turns it into an Error under "Failed to parse
 * config TOML". merge_layer then copies the layer's non-empty texts and lists, its non-zero port
 * and all its booleans over the earlier record.
 */
#include "config/config_reader.h"

#include <limits>
#include <optional>
#include <sstream>
#include <toml++/toml.h>

namespace zyq::config {

namespace {

// A read failure inside a layer; becomes the cause under "Failed to parse config TOML".
struct ReadError {
    std::string message;
};

std::string at(const toml::source_region& src) {
    std::ostringstream out;
    out << " at line " << src.begin.line << " column " << src.begin.column;
    return out.str();
}

// Names the found value in type errors: strings and integers are shown with their value, other
// kinds only by kind, and every node type not listed, dates and times among them, falls to
// "date-time".
std::string describe(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::string: return "string \"" + std::string(*node.value<std::string_view>()) + "\"";
        case toml::node_type::integer: return "integer `" + std::to_string(*node.value<int64_t>()) + "`";
        case toml::node_type::floating_point: return "floating point";
        case toml::node_type::boolean: return *node.value<bool>() ? "boolean `true`" : "boolean `false`";
        case toml::node_type::array: return "sequence";
        case toml::node_type::table: return "map";
        default: return "date-time";
    }
}

// Thrown rather than returned, so a read can stop from deep inside Section; read_layer is where it
// is caught.
[[noreturn]] void wrong_type(const toml::node& node, std::string_view expected, std::string_view key) {
    throw ReadError{"invalid type: " + describe(node) + ", expected " + std::string(expected) +
                    " for key `" + std::string(key) + "`" + at(node.source())};
}

// A section as its keys: a table by name, or an array of values in declared key order.
class Section {
public:
    Section(const toml::node& node, std::string key_path, std::string record,
            std::initializer_list<const char*> keys)
        : node_(node), path_(std::move(key_path)) {
        if (const auto* t = node.as_table()) {
            table_ = t;
        } else if (const auto* a = node.as_array()) {
            size_t i = 0;
            for (const char* k : keys) {
                if (i < a->size()) positional_.emplace_back(k, a->get(i));
                ++i;
            }
        } else {
            wrong_type(node, "struct " + record, path_);
        }
    }

    // nullptr means the key is absent, which every read treats as "keep the value already in the
    // record".
    const toml::node* get(std::string_view key) const {
        if (table_) return table_->get(key);
        for (const auto& [k, n] : positional_)
            if (key == k) return n;
        return nullptr;
    }

    std::string key_path(std::string_view key) const { return path_ + "." + std::string(key); }

    // An absent key has no position, so the error points at the section itself.
    void require(std::string_view key) const {
        if (!get(key))
            throw ReadError{"missing field `" + std::string(key) + "` for key `" + path_ + "`" +
                            at(node_.source())};
    }

    void read(std::string_view key, std::string& out) const {
        if (const auto* n = get(key)) {
            auto v = n->value<std::string>();
            if (!n->is_string() || !v) wrong_type(*n, "a string", key_path(key));
            out = *v;
        }
    }

    void read(std::string_view key, bool& out) const {
        if (const auto* n = get(key)) {
            if (!n->is_boolean()) wrong_type(*n, "a boolean", key_path(key));
            out = *n->value<bool>();
        }
    }

    // Accepts 0 through 65535; 70000 or -1 fail with "invalid value". A 0 is stored here, but
    // merge_layer treats it as not set.
    void read(std::string_view key, uint16_t& out) const {
        if (const auto* n = get(key)) {
            if (!n->is_integer()) wrong_type(*n, "u16", key_path(key));
            int64_t v = *n->value<int64_t>();
            if (v < 0 || v > std::numeric_limits<uint16_t>::max())
                throw ReadError{"invalid value: integer `" + std::to_string(v) +
                                "`, expected u16 for key `" + key_path(key) + "`" + at(n->source())};
            out = static_cast<uint16_t>(v);
        }
    }

    // Every element must be a string; the list is built aside and replaces out only once all
    // elements pass. An empty array yields an empty list, which merge_layer ignores.
    void read(std::string_view key, std::vector<std::string>& out) const {
        if (const auto* n = get(key)) {
            const auto* a = n->as_array();
            if (!a) wrong_type(*n, "a sequence", key_path(key));
            std::vector<std::string> items;
            for (const auto& item : *a) {
                if (!item.is_string()) wrong_type(item, "a string", key_path(key));
                items.push_back(*item.value<std::string>());
            }
            out = std::move(items);
        }
    }

private:
    const toml::node& node_;
    std::string path_;
    const toml::table* table_ = nullptr;
    std::vector<std::pair<const char*, const toml::node*>> positional_;
};

// Sections and keys not named here are ignored. Fields the text leaves out keep what
// Config::defaults() gives them, so even an empty text returns a complete record.
Config read_document(const toml::table& doc) {
    Config c = Config::defaults();
    if (const auto* n = doc.get("api")) {
        Section s(*n, "api", "ApiConfig", {"base_url", "hub_path"});
        // require runs before any read, so a section without base_url fails whatever else it
        // holds.
        s.require("base_url");
        s.read("base_url", c.api.base_url);
        s.read("hub_path", c.api.hub_path);
    }
    if (const auto* n = doc.get("auth")) {
        Section s(*n, "auth", "AuthConfig",
                  {"authority", "client_id", "client_secret", "redirect_port", "scopes"});
        s.require("authority");
        s.require("client_id");
        s.read("authority", c.auth.authority);
        s.read("client_id", c.auth.client_id);
        s.read("client_secret", c.auth.client_secret);
        s.read("redirect_port", c.auth.redirect_port);
        s.read("scopes", c.auth.scopes);
    }
    if (const auto* n = doc.get("app")) {
        Section s(*n, "app", "AppConfig", {"log_level", "debug_mode"});
        s.read("log_level", c.app.log_level);
        s.read("debug_mode", c.app.debug_mode);
    }
    if (const auto* n = doc.get("hotkey")) {
        Section s(*n, "hotkey", "HotkeyConfig",
                  {"enabled", "key", "modifiers", "end_sentence_key", "end_sentence_modifiers"});
        s.read("enabled", c.hotkey.enabled);
        s.read("key", c.hotkey.key);
        s.read("modifiers", c.hotkey.modifiers);
        s.read("end_sentence_key", c.hotkey.end_sentence_key);
        s.read("end_sentence_modifiers", c.hotkey.end_sentence_modifiers);
    }
    if (const auto* n = doc.get("logging")) {
        Section s(*n, "logging", "LoggingConfig", {"seq_url", "seq_api_key"});
        s.read("seq_url", c.logging.seq_url);
        s.read("seq_api_key", c.logging.seq_api_key);
    }
    if (const auto* n = doc.get("update")) {
        Section s(*n, "update", "UpdateConfig", {"enabled", "check_url", "download_url"});
        s.read("enabled", c.update.enabled);
        s.read("check_url", c.update.check_url);
        s.read("download_url", c.update.download_url);
    }
    return c;
}

void take_text(std::string& into, const std::string& from) {
    if (!from.empty()) into = from;
}

void take_list(std::vector<std::string>& into, const std::vector<std::string>& from) {
    if (!from.empty()) into = from;
}

}  // namespace

// Runs two passes. The first turns each backslash followed by 'n' into a line break, and the
// second turns each pair of backslashes into one. The stored text C:\\x keeps both backslashes in
// the first pass, since neither is followed by 'n', and comes out of the second as C:\x.
std::string restore_stored_text(std::string_view stored) {
    std::string pass1;
    pass1.reserve(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] == '\\' && i + 1 < stored.size() && stored[i + 1] == 'n') {
            pass1 += '\n';
            ++i;
        } else {
            pass1 += stored[i];
        }
    }
    std::string out;
    out.reserve(pass1.size());
    for (size_t i = 0; i < pass1.size(); ++i) {
        if (pass1[i] == '\\' && i + 1 < pass1.size() && pass1[i + 1] == '\\') {
            out += '\\';
            ++i;
        } else {
            out += pass1[i];
        }
    }
    return out;
}

Result<Config> read_layer(std::string_view toml_text) {
    try {
        toml::table doc = toml::parse(toml_text);
        return read_document(doc);
    } catch (const toml::parse_error& e) {
        std::ostringstream msg;
        msg << e.description() << at(e.source());
        return Error(msg.str()).context("Failed to parse config TOML");
    } catch (const ReadError& e) {
        return Error(e.message).context("Failed to parse config TOML");
    }
}

// A layer is completed from Config::defaults(), so a key the layer omits still carries that
// default here. For texts, lists and the port, the default is merged only when it is non-empty or
// non-zero. The environment stays as it is in c.
Config merge_layer(Config c, const Config& l) {
    take_text(c.api.base_url, l.api.base_url);
    take_text(c.api.hub_path, l.api.hub_path);
    take_text(c.auth.authority, l.auth.authority);
    take_text(c.auth.client_id, l.auth.client_id);
    take_text(c.auth.client_secret, l.auth.client_secret);
    if (l.auth.redirect_port != 0) c.auth.redirect_port = l.auth.redirect_port;
    take_list(c.auth.scopes, l.auth.scopes);
    take_text(c.app.log_level, l.app.log_level);
    // Booleans have no unset value, so the layer's value always wins, including a default filled
    // in for a key the layer omitted.
    c.app.debug_mode = l.app.debug_mode;
    c.hotkey.enabled = l.hotkey.enabled;
    take_text(c.hotkey.key, l.hotkey.key);
    take_list(c.hotkey.modifiers, l.hotkey.modifiers);
    take_text(c.hotkey.end_sentence_key, l.hotkey.end_sentence_key);
    take_list(c.hotkey.end_sentence_modifiers, l.hotkey.end_sentence_modifiers);
    take_text(c.logging.seq_url, l.logging.seq_url);
    take_text(c.logging.seq_api_key, l.logging.seq_api_key);
    c.update.enabled = l.update.enabled;
    take_text(c.update.check_url, l.update.check_url);
    take_text(c.update.download_url, l.update.download_url);
    return c;
}

// On a failed read the error is returned and so_far is dropped, so nothing of this layer reaches
// the caller.
Result<Config> parse_config_toml(Config so_far, std::string_view toml_text) {
    auto layer = read_layer(toml_text);
    if (!layer) return std::move(layer).error();
    return merge_layer(std::move(so_far), *layer);
}

}  // namespace zyq::config
