/*
 * Builds the JSON hub messages this client sends and reads the ones it receives. Outgoing text is
 * assembled with ordered_json so members keep their insertion order, and each message ends with
 * the record separator. Incoming text is first cut into pieces by split_messages. Each piece then
 * goes through parse_incoming_message, which accepts either the object form or the four-element
 * array form and yields nullopt for anything it cannot read.
 */
#include "services/signalr/hub_messages.h"

#include <QByteArray>
#include <QUuid>

#include "net/percent_encoding.h"
#include "platform/strict_json.h"

namespace zyq::signalr {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// The callers handle a missing key; this covers an explicit null, which counts the same as absent.
bool is_absent(const json& v) { return v.is_null(); }

// type: an integer 0..255 written without fraction or exponent.
std::optional<uint8_t> read_type(const json& v) {
    // The JSON reader stores a non-negative integer as unsigned and a negative one as signed, so
    // both kinds are checked. A number with a fraction or exponent, such as 1.0 or 1e0, is a float
    // and falls through to nullopt.
    if (v.is_number_unsigned()) {
        auto n = v.get<uint64_t>();
        if (n <= 255) return static_cast<uint8_t>(n);
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        auto n = v.get<int64_t>();
        if (n >= 0 && n <= 255) return static_cast<uint8_t>(n);
    }
    return std::nullopt;
}

// Reads target / arguments / error; false when one has the wrong kind.
bool read_optionals(const json* target, const json* arguments, const json* error,
                    IncomingMessage& out) {
    if (target && !is_absent(*target)) {
        if (!target->is_string()) return false;
        out.target = target->get<std::string>();
    }
    if (arguments && !is_absent(*arguments)) {
        if (!arguments->is_array()) return false;
        out.arguments = *arguments;
    }
    if (error && !is_absent(*error)) {
        if (!error->is_string()) return false;
        out.error = error->get<std::string>();
    }
    return true;
}

int known_key_bit(const std::string& key) {
    if (key == "type") return 1;
    if (key == "target") return 2;
    if (key == "arguments") return 4;
    if (key == "error") return 8;
    return 0;
}

}  // namespace

std::optional<IncomingMessage> parse_incoming_message(std::string_view piece) {
    // The JSON reader would skip a byte-order mark; the hub never sends one.
    if (piece.size() >= 3 && piece.substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;

    bool duplicate = false;
    int seen = 0;
    // Bounded: deep nesting would cost a stack frame per level when the arguments are copied.
    auto parsed_doc = platform::parse_json_bounded(piece, [&](int depth, json::parse_event_t event, json& parsed) {
        // Only keys of the top-level object are tracked, and only the four known ones set a bit. A
        // repeated unknown key gives bit 0 and is let through, as are repeated keys inside nested
        // values.
        if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
            int bit = known_key_bit(parsed.get_ref<const std::string&>());
            if (bit & seen) duplicate = true;
            seen |= bit;
        }
        return true;
    });
    if (!parsed_doc || duplicate) return std::nullopt;
    const json doc = std::move(*parsed_doc);

    IncomingMessage msg;
    if (doc.is_object()) {
        // Other top-level keys are ignored; only the type is required.
        auto type = doc.find("type");
        if (type == doc.end()) return std::nullopt;
        auto t = read_type(*type);
        if (!t) return std::nullopt;
        msg.type = *t;
        auto find = [&](const char* key) -> const json* {
            auto it = doc.find(key);
            return it == doc.end() ? nullptr : &*it;
        };
        if (!read_optionals(find("target"), find("arguments"), find("error"), msg))
            return std::nullopt;
        return msg;
    }
    if (doc.is_array()) {
        // In the positional form the slots are type, target, arguments and error, and a null slot
        // counts as absent.
        if (doc.size() != 4) return std::nullopt;
        auto t = read_type(doc[0]);
        if (!t) return std::nullopt;
        msg.type = *t;
        if (!read_optionals(&doc[1], &doc[2], &doc[3], msg)) return std::nullopt;
        return msg;
    }
    return std::nullopt;
}

std::vector<std::string_view> split_messages(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    // The <= takes the text after the last separator as well. Empty pieces are dropped, so "a",
    // separator, "b", separator gives "a" and "b", and an empty text gives nothing. The pieces are
    // views into text, which must outlive them.
    while (start <= text.size()) {
        size_t end = text.find(kRecordSeparator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string handshake_message() {
    return std::string(R"({"protocol":"json","version":1})") + kRecordSeparator;
}

std::string stream_invocation(const std::string& language, uint32_t silence_timeout_ms,
                              const std::string& stream_id) {
    ordered_json msg;
    msg["type"] = 1;
    msg["target"] = kUploadMethod;
    // The hub receives the language and the silence timeout as the call's two arguments.
    // invocationId is a fixed "1", and streamIds names the one upload stream whose items follow.
    msg["arguments"] = ordered_json::array({language, silence_timeout_ms});
    msg["invocationId"] = "1";
    msg["streamIds"] = ordered_json::array({stream_id});
    return msg.dump() + kRecordSeparator;
}

std::string stream_item(const std::string& stream_id, const uint8_t* data, size_t size) {
    // The raw bytes are wrapped without copying and sent base64-encoded as the item of a type-2
    // message addressed by the stream id.
    QByteArray b64 =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)).toBase64();
    ordered_json msg;
    msg["type"] = 2;
    msg["invocationId"] = stream_id;
    msg["item"] = std::string(b64.constData(), size_t(b64.size()));
    return msg.dump() + kRecordSeparator;
}

std::string stream_completion(const std::string& stream_id) {
    ordered_json msg;
    msg["type"] = 3;
    msg["invocationId"] = stream_id;
    return msg.dump() + kRecordSeparator;
}

std::string connection_address(const std::string& hub_url,
                               const std::optional<std::string>& access_token) {
    if (!access_token) return hub_url;
    return hub_url + "?access_token=" + net::percent_encode(*access_token);
}

std::string new_stream_id() {
    // QUuid draws version 4 ids from the system's random source.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

}  // namespace zyq::signalr
