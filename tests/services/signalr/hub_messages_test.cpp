// Reading hub messages and writing the stream's messages and address.
#include <gmock/gmock.h>

#include <regex>

#include "services/signalr/hub_messages.h"

namespace zyq::signalr {
namespace {

// The object form may list keys in any order, be surrounded by whitespace and carry unknown keys,
// and a null target or arguments counts as absent; the array form is [type, target, arguments,
// error].
TEST(HubMessages, ReadableMessages) {
    struct Case {
        const char* json;
        int type;
        std::optional<std::string> target;
        std::optional<std::string> arguments;  // dumped
        std::optional<std::string> error;
    };
    const std::vector<Case> cases{
        {R"({"type":1,"target":"Recognized","arguments":["hi"]})", 1, "Recognized", R"(["hi"])", {}},
        {R"( {"arguments":[{"a":1},null],"type":1,"invocationId":"7","target":"X"} )", 1, "X",
         R"([{"a":1},null])", {}},
        {R"({"type":7,"error":"bye","target":null,"arguments":null})", 7, {}, {}, "bye"},
        {R"({"type":0})", 0, {}, {}, {}},
        {R"({"type":255,"extra":{"type":"nested","type":2}})", 255, {}, {}, {}},
        {R"([1,"Recognized",["x"],null])", 1, "Recognized", R"(["x"])", {}},
        {R"([7,null,null,"err"])", 7, {}, {}, "err"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto m = parse_incoming_message(c.json);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->type, c.type);
        EXPECT_EQ(m->target, c.target);
        // Absent arguments map to nullopt, so they stay distinct from the dump "[]" of an empty
        // array.
        EXPECT_EQ(m->arguments ? std::optional(m->arguments->dump()) : std::nullopt, c.arguments);
        EXPECT_EQ(m->error, c.error);
    }
}

// Rejected: a type that is missing or is not an integer literal from 0 to 255, duplicate top-level
// keys, fields of the wrong JSON type, text after the message, arrays without exactly four
// elements, and bytes before the opening brace.
TEST(HubMessages, UnreadableMessages) {
    for (const char* bad : {
             "", "   ", "{", "null", "1", R"("text")", "{}",
             R"({"target":"Recognized","arguments":[]})",     // no type
             R"({"type":256})", R"({"type":-1})", R"({"type":1.0})", R"({"type":1e0})",
             R"({"type":"1"})", R"({"type":null})",
             R"({"type":1,"type":1})", R"({"type":1,"target":"a","target":"b"})",
             R"({"type":1,"arguments":{}})", R"({"type":1,"arguments":"x"})",
             R"({"type":1,"target":5})", R"({"type":7,"error":5})",
             R"({"type":1} x)", R"({"type":1}{"type":1})",
             R"([1,"Recognized",["x"]])", R"([1,"Recognized",["x"],null,5])", "[]",
             "\xEF\xBB\xBF{\"type\":1}",
         }) {
        EXPECT_FALSE(parse_incoming_message(bad)) << bad;
    }
    // Nesting: the message's object and 63 arrays in its arguments are read, one more is not.
    auto nested = [](size_t arrays) {
        return R"({"type":1,"target":"Recognized","arguments":)" + std::string(arrays, '[') +
               std::string(arrays, ']') + "}";
    };
    EXPECT_TRUE(parse_incoming_message(nested(63)));
    EXPECT_FALSE(parse_incoming_message(nested(64)));
    EXPECT_FALSE(parse_incoming_message(nested(30000)));
}

// Pieces are cut at the 0x1E separator and empty ones are dropped, so a trailing or doubled
// separator and empty input add nothing, while text without a separator comes back whole.
TEST(HubMessages, SplitSkipsEmptyPieces) {
    using V = std::vector<std::string_view>;
    // The literal is split after each \x1e because a hex escape would otherwise take the next hex
    // digit, a or b, into the escape.
    EXPECT_EQ(split_messages("a\x1e" "b\x1e"), (V{"a", "b"}));
    EXPECT_EQ(split_messages("\x1e\x1e" "a\x1e\x1e"), (V{"a"}));
    EXPECT_EQ(split_messages("no separator"), (V{"no separator"}));
    EXPECT_EQ(split_messages(""), V{});
}

// Frames are compared byte for byte, and each ends in the 0x1E separator; the invocation here
// carries invocationId "1" and lists the stream id in streamIds.
TEST(HubMessages, OutgoingMessagesExactly) {
    EXPECT_EQ(handshake_message(), "{\"protocol\":\"json\",\"version\":1}\x1e");
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    EXPECT_EQ(stream_invocation("ru-RU", 1000, id),
              "{\"type\":1,\"target\":\"UploadStream16k16b1cWithLanguageAndSettings\","
              "\"arguments\":[\"ru-RU\",1000],\"invocationId\":\"1\",\"streamIds\":[\"" +
                  id + "\"]}\x1e");
    // Five bytes form one full 3-byte base64 group and one 2-byte group, giving 8 characters with
    // a single '=' pad; a length of zero gives an empty item string.
    const uint8_t bytes[] = {0x00, 0xff, 0x10, 0x80, 0x7f};
    EXPECT_EQ(stream_item(id, bytes, sizeof bytes),
              "{\"type\":2,\"invocationId\":\"" + id + "\",\"item\":\"AP8QgH8=\"}\x1e");
    EXPECT_EQ(stream_item(id, bytes, 0), "{\"type\":2,\"invocationId\":\"" + id + "\",\"item\":\"\"}\x1e");
    EXPECT_EQ(stream_completion(id), "{\"type\":3,\"invocationId\":\"" + id + "\"}\x1e");
}

// With no token the hub address comes back unchanged; otherwise access_token is appended, letters,
// digits and . - _ ~ pass through, and +, /, =, &, space and each byte of a multibyte UTF-8
// character become %XX; an empty token still adds the parameter.
TEST(HubMessages, ConnectionAddress) {
    const std::string hub = "wss://hub.example/VoiceHub";
    EXPECT_EQ(connection_address(hub, std::nullopt), hub);
    EXPECT_EQ(connection_address(hub, "eyJ0eXAi.abc-_~9"), hub + "?access_token=eyJ0eXAi.abc-_~9");
    EXPECT_EQ(connection_address(hub, "a+b/c=&d e\xC3\xA9"),
              hub + "?access_token=a%2Bb%2Fc%3D%26d%20e%C3%A9");
    EXPECT_EQ(connection_address(hub, ""), hub + "?access_token=");
}

// The pattern pins lowercase hex, the version digit 4 and a variant digit of 8, 9, a or b; two
// calls must also differ.
TEST(HubMessages, StreamIdsAreFreshVersion4Uuids) {
    static const std::regex kUuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string a = new_stream_id(), b = new_stream_id();
    EXPECT_TRUE(std::regex_match(a, kUuid)) << a;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zyq::signalr
