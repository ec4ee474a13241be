// The hub client against a real WebSocket hub on 127.0.0.1: handshake, upload stream,
// hub messages, failures, TLS.
#include <gmock/gmock.h>

#include <QByteArray>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QUrlQuery>
#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <stop_token>
#include <thread>

#include "net/tls_trust.h"
#include "services/signalr/hub_client.h"
#include "support/log_capture.h"
#include "support/raw_peer.h"
#include "support/test_hub.h"

namespace zyq::signalr {
namespace {

using namespace std::chrono_literals;
using testing::HubRecord;
using testing::HubScript;
using testing::TestHub;
using testing::TestHubOptions;
using Kind = HubRecord::Kind;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char RS = '\x1e';

testing::LogCapture* const g_log = &testing::LogCapture::install();

std::string recognized(const std::string& text) {
    return R"({"type":1,"target":"Recognized","arguments":[")" + text + R"("]})" + RS;
}
std::string recognizing(const std::string& text) {
    return R"({"type":1,"target":"Recognizing","arguments":[")" + text + R"("]})" + RS;
}

AudioChunk chunk_of(size_t bytes, uint8_t seed) {
    AudioChunk c(bytes);
    for (size_t i = 0; i < bytes; ++i) c[i] = uint8_t(seed + i * 7);
    return c;
}

std::string as_string(const AudioChunk& c) { return std::string(c.begin(), c.end()); }

std::string decode_item(const std::string& text, std::string* invocation_id = nullptr) {
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.back(), RS);
    auto j = nlohmann::json::parse(text.substr(0, text.size() - 1));
    EXPECT_EQ(j.at("type"), 2);
    if (invocation_id) *invocation_id = j.at("invocationId").get<std::string>();
    auto b = QByteArray::fromBase64(QByteArray::fromStdString(j.at("item").get<std::string>()),
                                    QByteArray::AbortOnBase64DecodingErrors);
    return b.toStdString();
}

std::optional<HubEvent> next_event(Receiver<HubEvent>& rx, std::chrono::milliseconds t = 10s) {
    return rx.recv_for(t);
}

// Waits until the event queue has ended (every sender gone, nothing left).
bool ends(Receiver<HubEvent>& rx, std::chrono::milliseconds t = 10s) {
    auto deadline = std::chrono::steady_clock::now() + t;
    while (std::chrono::steady_clock::now() < deadline) {
        if (rx.finished()) return true;
        auto e = rx.recv_for(50ms);
        if (e) {
            ADD_FAILURE() << "unexpected event " << e->index();
            return false;
        }
    }
    return rx.finished();
}

// A started stream on a fresh hub: the handshake and the invocation already read.
struct Stream {
    TestHub hub;
    HubStreams io;
    std::string stream_id;

    explicit Stream(TestHubOptions opts = {}, ConnectOptions copts = {})
        : hub(std::move(opts)) {
        auto r = connect_signalr({hub.url(), std::nullopt}, "ru-RU", 1000, copts);
        if (!r) {
            ADD_FAILURE() << r.error().full();
            return;
        }
        io = std::move(*r);
        auto hs = hub.next_message();
        auto inv = hub.next_message();
        if (!hs || !inv) {
            ADD_FAILURE() << "no handshake or invocation";
            return;
        }
        auto j = nlohmann::json::parse(inv->data.substr(0, inv->data.size() - 1));
        stream_id = j["streamIds"][0].get<std::string>();
    }
};

// ---------------------------------------------------------------------------------------
// Connect and send side

TEST(HubClient, HandshakeInvocationItemsCompletionAndCloseInOrder) {
    TestHub hub;
    auto r = connect_signalr({hub.url(), std::nullopt}, "ru-RU", 1000);
    ASSERT_TRUE(r.ok()) << r.error().full();

    auto connected = hub.next();
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->kind, Kind::Connected);
    EXPECT_EQ(connected->url.toString(QUrl::FullyEncoded).toStdString(), hub.url());

    auto hs = hub.next_message();
    ASSERT_TRUE(hs);
    EXPECT_EQ(hs->kind, Kind::Text);
    EXPECT_EQ(hs->data, std::string(R"({"protocol":"json","version":1})") + RS);
    EXPECT_EQ(hs->data.size(), 32u);

    auto inv = hub.next_message();
    ASSERT_TRUE(inv);
    static const std::regex kInvocation(
        "\\{\"type\":1,\"target\":\"UploadStream16k16b1cWithLanguageAndSettings\","
        "\"arguments\":\\[\"ru-RU\",1000\\],\"invocationId\":\"1\","
        "\"streamIds\":\\[\"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})\"\\]\\}\x1e");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(inv->data, m, kInvocation)) << inv->data;
    const std::string stream_id = m[1];
    EXPECT_TRUE(g_log->has("SignalR stream started: " + stream_id + ", ru-RU, 1000ms"));

    // Three chunks still queued when the session lets go: all three go out first.
    std::vector<AudioChunk> sent{chunk_of(682, 1), chunk_of(2048, 2), chunk_of(1, 3)};
    for (const auto& c : sent) ASSERT_TRUE(r->chunks.send(c));
    r->chunks.reset();

    for (const auto& c : sent) {
        auto item = hub.next_message();
        ASSERT_TRUE(item);
        std::string id;
        EXPECT_EQ(decode_item(item->data, &id), std::string(c.begin(), c.end()));
        EXPECT_EQ(id, stream_id);
    }
    auto done = hub.next_message();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->data, R"({"type":3,"invocationId":")" + stream_id + "\"}" + RS);

    // The connection stays open for the hub's answer to the completion: its last final texts
    // still arrive, and the hub's end of the invocation brings our close frame.
    hub.send_text(recognized("last words") + recognized("more words") + R"({"type":3,"invocationId":"1"})" + RS);
    auto closed = hub.next_message();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->kind, Kind::Closed);
    EXPECT_EQ(closed->close_code, 1000);
    EXPECT_TRUE(closed->close_frame);

    EXPECT_EQ(next_event(r->events), HubEvent(Recognized{"last words"}));
    EXPECT_EQ(next_event(r->events), HubEvent(Recognized{"more words"}));
    EXPECT_TRUE(ends(r->events));
}

TEST(HubClient, AfterTheCompletionTheCloseTimerBoundsTheWait) {
    Stream s({}, ConnectOptions{.close_timeout = 300ms});
    s.io.chunks.reset();
    // A hub that never finishes the invocation: the close frame comes after the limit.
    std::optional<HubRecord> r;
    while ((r = s.hub.next_message(30s)) && r->kind != Kind::Closed) {
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->close_code, 1000);
    EXPECT_TRUE(ends(s.io.events, 30s));
}

// Our close frame reaches the hub whichever way the connection goes: straight, through the
// loopback tunnel of a loopback name, or through an HTTP proxy of the environment (both hold it
// in buffers of their own), and whatever ends the stream: the hub's "Complete", its end of the
// invocation, the close limit, or the owner letting go of the connection while it streams.
TEST(HubClient, OurCloseFrameReachesTheHubOnEveryRoute) {
    testing::RawPeer proxy;
    ASSERT_TRUE(proxy.ready());
    const std::string proxy_port = proxy.fill("{proxy}");

    enum class Route { Direct, Tunnel, Proxy };
    enum class End { Complete, InvocationDone, Limit, LetGo };
    for (Route route : {Route::Direct, Route::Tunnel, Route::Proxy}) {
        for (End end : {End::Complete, End::InvocationDone, End::Limit, End::LetGo}) {
            SCOPED_TRACE(::testing::Message() << "route " << int(route) << ", end " << int(end));
            TestHub hub;
            std::string host = "127.0.0.1";
            if (route == Route::Tunnel) host = "localhost";
            // A name only the proxy can reach: it goes to 127.0.0.1 whatever the name.
            if (route == Route::Proxy) {
                host = "hub.invalid";
                setenv("http_proxy", ("http://127.0.0.1:" + proxy_port).c_str(), 1);
            }
            const std::string url = "ws://" + host + ":" + std::to_string(hub.port()) + "/VoiceHub";
            // The flush limit far above what the frame takes: only the route decides.
            const ConnectOptions options{.close_timeout = end == End::Limit ? 300ms : 60s, .close_flush_limit = 20s};
            auto r = connect_signalr({url, std::nullopt}, "ru-RU", 1000, options);
            unsetenv("http_proxy");
            ASSERT_TRUE(r.ok()) << r.error().full();
            ASSERT_TRUE(hub.next_message());  // handshake
            ASSERT_TRUE(hub.next_message());  // invocation
            ASSERT_TRUE(r->chunks.send(chunk_of(682, 5)));
            ASSERT_TRUE(hub.next_message());  // the item
            if (end == End::LetGo) {
                HubStreams gone = std::move(*r);
            } else {
                r->chunks.reset();
                ASSERT_EQ(hub.next_message()->data.substr(0, 9), R"({"type":3)");
                if (end == End::Complete) hub.send_text(R"({"type":1,"target":"Complete","arguments":[]})" + std::string(1, RS));
                if (end == End::InvocationDone) hub.send_text(R"({"type":3,"invocationId":"1"})" + std::string(1, RS));
            }
            auto closed = hub.next_message(30s);
            if (end == End::LetGo && closed && closed->kind == Kind::Text) {
                EXPECT_EQ(closed->data.substr(0, 9), R"({"type":3)") << "the completion goes first";
                closed = hub.next_message(30s);
            }
            ASSERT_TRUE(closed);
            EXPECT_EQ(closed->kind, Kind::Closed);
            EXPECT_TRUE(closed->close_frame) << closed->socket_error;
            if (end == End::Complete) {
                EXPECT_EQ(next_event(r->events), HubEvent(Complete{std::nullopt}));
            }
            if (end != End::LetGo) {
                EXPECT_TRUE(ends(r->events, 30s));
            }
        }
    }
    EXPECT_THAT(proxy.log(), HasSubstr("proxy CONNECT hub.invalid:"));
}

// A hub that closes first (its close message, then its close frame) and reads on sees our answer
// to its close frame last, and only once, whichever way the connection goes, while the session
// does what a recording does: it pushes audio until it reads Disconnected, then ends the stream
// and later lets go. Whether anything slips in after the close frame is a race, so each route
// takes many connections.
TEST(HubClient, NothingFollowsOurCloseFrameWhenTheHubClosesFirst) {
    testing::RawPeer peer;
    ASSERT_TRUE(peer.ready());
    ASSERT_TRUE(peer.has_hub()) << "the closing hub needs python3-wsproto (scripts/install-deps --tests)";
    peer.clear_log();
    // The raw peer's CA, for the wss routes of this test alone.
    struct Trust {
        std::optional<std::string> saved;
        explicit Trust(const QString& ca) {
            if (const char* v = std::getenv("SSL_CERT_FILE")) saved = v;
            setenv("SSL_CERT_FILE", ca.toLocal8Bit().constData(), 1);
        }
        ~Trust() { saved ? setenv("SSL_CERT_FILE", saved->c_str(), 1) : unsetenv("SSL_CERT_FILE"); }
    } trust(peer.pki().ca_file);
    struct Route {
        const char* name;
        const char* url;
        bool proxy;  // through the raw peer's CONNECT proxy, as the environment's http_proxy
    };
    const Route routes[] = {
        {"direct", "ws://127.0.0.1:{hub}/VoiceHub", false},
        {"tunnel", "ws://localhost:{hub}/VoiceHub", false},
        {"proxy", "ws://hub.invalid:{hub}/VoiceHub", true},
        {"wss through the tunnel", "wss://api.localhost:{hubtls}/VoiceHub", false},
        {"wss through a proxy", "wss://hub.invalid:{hubtls}/VoiceHub", true},
    };
    constexpr int kConnections = 25;
    int count = 0;
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        std::vector<std::string> wrong;
        for (int i = 0; i < kConnections; ++i) {
            const std::string token = "c" + std::to_string(++count);
            if (route.proxy) setenv("http_proxy", peer.fill("http://127.0.0.1:{proxy}").c_str(), 1);
            auto r = connect_signalr({peer.fill(route.url), token}, "ru-RU", 1000);
            unsetenv("http_proxy");
            ASSERT_TRUE(r.ok()) << r.error().full();

            // A chunk a millisecond, far faster than speech, until the hub's close is read.
            std::optional<HubEvent> event;
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (!event && std::chrono::steady_clock::now() < deadline) {
                AudioChunk chunk = chunk_of(64, uint8_t(i));
                // The stream may end before the session has read why.
                if (r->chunks.try_send(chunk) == SendStatus::Closed) {
                    event = r->events.recv_for(10s);
                    break;
                }
                event = r->events.recv_for(1ms);
            }
            ASSERT_EQ(event, HubEvent(Disconnected{"Server shutting down"}));
            r->chunks.reset();
            EXPECT_TRUE(ends(r->events, 30s));
            { HubStreams gone = std::move(*r); }

            const std::string ended = "hub " + token + " ended";
            ASSERT_TRUE(peer.wait_for_log({ended.c_str()}, 30s)) << peer.log();
            const std::string log = peer.log();
            const size_t at = log.find(ended);
            const std::string line = log.substr(at, log.find('\n', at) - at);
            // However the connection then ends (a reset is no fault here), the hub read one close
            // frame and nothing after it.
            static const std::regex kClean("hub c[0-9]+ ended by (eof|reset): close frames 1, after the first \\[\\]");
            if (!std::regex_match(line, kClean)) wrong.push_back(line);
        }
        EXPECT_THAT(wrong, ::testing::IsEmpty()) << wrong.size() << " of " << kConnections << " connections";
    }
}

// A hub that closes while our audio still waits on a slow route: Qt answers behind that audio and
// leaves the connected state at once, so the stream's end just then sends neither the queued
// audio nor the completion, our answer still reaches the hub, and the session hears of the hub's
// close once the route has taken everything, never of a failed send.
TEST(HubClient, HubCloseOnAFullRouteIsAnsweredAndGivesDisconnected) {
    using Clock = std::chrono::steady_clock;
    TestHub hub(HubScript{.final_on_completion = false, .stop_reading_after = 1});
    auto r = connect_signalr({hub.url(), std::nullopt}, "ru-RU", 1000);
    ASSERT_TRUE(r.ok()) << r.error().full();
    ASSERT_TRUE(hub.next_message());  // handshake
    ASSERT_TRUE(hub.next_message());  // invocation
    {
        // Audio as a session sends it, until the route takes nothing more.
        std::stop_source feeding;
        std::thread feeder([&chunks = r->chunks, stop = feeding.get_token()] {
            while (!stop.stop_requested()) chunks.send_until(chunk_of(682, 1), Clock::now() + 50ms);
        });
        const bool full = hub.wait_route_full(1, 1000ms);
        feeding.request_stop();
        feeder.join();
        ASSERT_TRUE(full);
    }
    hub.close_frame_on(1);
    ASSERT_TRUE(hub.wait_client_has_read(1));
    r->chunks.reset();
    hub.resume_reading(1);

    EXPECT_EQ(next_event(r->events, 30s), HubEvent(Disconnected{std::nullopt}));
    EXPECT_TRUE(ends(r->events, 30s));
    std::optional<HubRecord> record;
    int items = 0;
    while ((record = hub.next_message(30s)) && record->kind == Kind::Text) {
        EXPECT_EQ(record->data.substr(0, 9), R"({"type":2)") << "only audio went before our answer";
        ++items;
    }
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, Kind::Closed);
    EXPECT_TRUE(record->close_frame) << record->socket_error;
    EXPECT_GT(items, 0);
}

TEST(HubClient, EveryConnectIsIndependentWithItsOwnStreamId) {
    TestHub hub;
    std::vector<std::string> ids;
    std::vector<HubStreams> open;  // kept, so the hub sees nothing of the first one's end
    for (const char* lang : {"ru-RU", "en-US"}) {
        auto r = connect_signalr({hub.url(), std::nullopt}, lang, 0);
        ASSERT_TRUE(r.ok()) << r.error().full();
        open.push_back(std::move(*r));
        hub.next_message();  // handshake
        auto inv = hub.next_message();
        ASSERT_TRUE(inv);
        auto j = nlohmann::json::parse(inv->data.substr(0, inv->data.size() - 1));
        EXPECT_EQ(j["invocationId"], "1");
        EXPECT_EQ(j["arguments"], nlohmann::json::array({lang, 0}));
        ids.push_back(j["streamIds"][0]);
    }
    EXPECT_NE(ids[0], ids[1]);
}

TEST(HubClient, TokenIsPercentEncodedInTheAddressAndNeverLogged) {
    TestHub hub;
    struct Case {
        std::string token;
        std::string query;  // as it reaches the hub
    };
    const std::vector<Case> cases{
        {"abcXYZ019-._~", "access_token=abcXYZ019-._~"},
        {"a+b/c?d&e=f g%h#i", "access_token=a%2Bb%2Fc%3Fd%26e%3Df%20g%25h%23i"},
    };
    std::vector<HubStreams> open;
    for (const auto& c : cases) {
        auto r = connect_signalr({hub.url(), c.token}, "ru-RU", 1000);
        ASSERT_TRUE(r.ok()) << r.error().full();
        open.push_back(std::move(*r));
        auto connected = hub.next();
        ASSERT_TRUE(connected);
        EXPECT_EQ(connected->url.path().toStdString(), "/VoiceHub");
        EXPECT_EQ(connected->url.query(QUrl::FullyEncoded).toStdString(), c.query);
        EXPECT_EQ(QUrlQuery(connected->url).queryItemValue("access_token", QUrl::FullyDecoded)
                      .toStdString(),
                  c.token);
        EXPECT_TRUE(g_log->has("Connecting to SignalR hub: " + hub.url()));
        EXPECT_THAT(g_log->everything(), Not(HasSubstr(c.token)));
        hub.next_message();
        hub.next_message();
    }

    // A refusal names no token either.
    TestHub refusing(TestHubOptions{.refuse_upgrade = true});
    auto r = connect_signalr({refusing.url(), "secret-token-1"}, "ru-RU", 1000);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to connect to WebSocket");
    EXPECT_THAT(r.error().full(), Not(HasSubstr("secret-token-1")));
    EXPECT_THAT(g_log->everything(), Not(HasSubstr("secret-token-1")));
}

// A hub on 127.0.0.1 alone, or on ::1 alone with 127.0.0.1's port held closed.
std::unique_ptr<TestHub> loopback_hub(bool ipv6, std::unique_ptr<QTcpSocket>& closed_ipv4) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        auto hub = std::make_unique<TestHub>(TestHubOptions{.ipv6 = ipv6});
        if (hub->port() == 0 || !ipv6) return hub;
        // Bound without listening: a connection there is refused, and nobody else listens there.
        closed_ipv4 = std::make_unique<QTcpSocket>();
        if (closed_ipv4->bind(QHostAddress(QHostAddress::LocalHost), hub->port(), QAbstractSocket::DontShareAddress))
            return hub;
    }
    return nullptr;
}

// A loopback name goes to 127.0.0.1, else ::1, and is never looked up, so the hub is reached
// whatever the system resolver would answer (often nothing but for localhost: `getent hosts
// api.localhost` finds nothing, and a resolver that asks DNS could get any address). Over ws the
// hub sees the name as written, in the Host header, and the whole exchange, the close included,
// passes both ways.
TEST(HubClient, LoopbackNamesGoToThePinnedAddressWithTheirName) {
    const struct {
        const char* host;
        const char* seen;  // the host of the hub's request URL, from the Host header
        bool ipv6;         // the hub listens on ::1 only
    } cases[] = {
        {"localhost", "localhost", false},
        {"localhost.", "localhost.", false},
        {"api.localhost", "api.localhost", false},
        {"Api.Localhost.", "api.localhost.", false},
        {"api.localhost.", "api.localhost.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        std::unique_ptr<QTcpSocket> closed_ipv4;
        auto hub = loopback_hub(c.ipv6, closed_ipv4);
        ASSERT_TRUE(hub);
        if (hub->port() == 0) continue;  // no IPv6 loopback here
        const std::string address = "ws://" + std::string(c.host) + ":" + std::to_string(hub->port()) + "/VoiceHub";
        auto r = connect_signalr({address, "tok"}, "ru-RU", 1000);
        ASSERT_TRUE(r.ok()) << r.error().full();

        auto connected = hub->next();
        ASSERT_TRUE(connected);
        EXPECT_EQ(connected->url.host().toStdString(), c.seen);
        EXPECT_EQ(connected->url.port(), hub->port());
        EXPECT_EQ(connected->url.path().toStdString(), "/VoiceHub");
        EXPECT_EQ(connected->url.query().toStdString(), "access_token=tok");
        EXPECT_EQ(hub->next_message()->data.size(), 32u);
        hub->next_message();
        ASSERT_TRUE(r->chunks.send(chunk_of(682, 4)));
        auto item = hub->next_message();
        ASSERT_TRUE(item);
        EXPECT_EQ(decode_item(item->data), as_string(chunk_of(682, 4)));
        r->chunks.reset();
        EXPECT_EQ(hub->next_message()->data.substr(0, 9), R"({"type":3)");
        hub->send_text(recognized("pinned") + R"({"type":3,"invocationId":"1"})" + RS);
        EXPECT_EQ(next_event(r->events), HubEvent(Recognized{"pinned"}));
        auto closed = hub->next_message();
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->kind, Kind::Closed);
        EXPECT_EQ(closed->close_code, 1000);
        EXPECT_TRUE(closed->close_frame);
        EXPECT_TRUE(ends(r->events));
    }
}

TEST(HubClient, ConnectFailures) {
    // Refused upgrade: the refusal is the cause.
    {
        TestHub hub(TestHubOptions{.refuse_upgrade = true});
        auto r = connect_signalr({hub.url(), std::nullopt}, "ru-RU", 1000);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "Failed to connect to WebSocket");
        ASSERT_FALSE(r.error().causes().empty());
        EXPECT_THAT(r.error().full(), HasSubstr("403"));
    }
    // Nobody listening, at an address or at a loopback name (neither 127.0.0.1 nor ::1 answers).
    for (const char* host : {"127.0.0.1", "api.localhost"}) {
        SCOPED_TRACE(host);
        quint16 port;
        {
            TestHub gone;
            port = gone.port();
        }
        auto r = connect_signalr({"ws://" + std::string(host) + ":" + std::to_string(port) + "/VoiceHub", {}},
                                 "ru-RU", 1000);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "Failed to connect to WebSocket");
        EXPECT_THAT(r.error().full(), HasSubstr("refused"));
    }
    // Addresses that are no WebSocket address.
    for (const char* bad : {"http://127.0.0.1:9/VoiceHub", "not an address", ""}) {
        auto r = connect_signalr({bad, "tok"}, "ru-RU", 1000);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error().message(), "Failed to connect to WebSocket");
    }
}

TEST(HubClient, HandshakeReplies) {
    using Reply = TestHubOptions::Reply;
    struct Case {
        const char* name;
        Reply reply;
        std::string data;
        std::string error;  // empty: connect succeeds
    };
    const std::string err_reply = std::string(R"({"error":"Protocol not supported"})") + RS;
    const std::vector<Case> cases{
        {"empty object", Reply::Text, std::string("{}") + RS, ""},
        {"error member", Reply::Text, err_reply, "Handshake failed: " + err_reply},
        {"error anywhere", Reply::Text, "terror", "Handshake failed: terror"},
        {"capital Error", Reply::Text, "Error", ""},
        {"binary with error", Reply::Binary, "some error", "Handshake failed: some error"},
        {"binary not utf-8", Reply::Binary, "\xff\xfe error", ""},
        {"close with error", Reply::Close, "auth error", "Handshake failed: auth error"},
        {"close without error", Reply::Close, "bye", "Failed to send invocation"},
        {"dropped", Reply::Drop, "", "Failed to send invocation"},
        // Closed with 1009 before it is held: the connection has ended when the stream starts.
        {"over the size limit", Reply::Text, std::string(kMaxHubMessageBytes + 1, 'x'), "Failed to send invocation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHub hub(TestHubOptions{.reply = c.reply, .reply_data = c.data});
        auto r = connect_signalr({hub.url(), std::nullopt}, "ru-RU", 1000);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << r.error().full();
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message(), c.error);
        }
    }
    EXPECT_TRUE(g_log->has("Handshake response: " + err_reply));
}

TEST(HubClient, HubMessageInTheHandshakeReplyIsDiscarded) {
    TestHub hub(TestHubOptions{.reply_data = std::string("{}") + RS + recognized("lost")});
    auto r = connect_signalr({hub.url(), std::nullopt}, "ru-RU", 1000);
    ASSERT_TRUE(r.ok()) << r.error().full();
    hub.send_text(recognized("kept"));
    EXPECT_EQ(next_event(r->events), HubEvent(Recognized{"kept"}));
}

// Fills the socket buffers of a frozen hub until the chunk queue stays full.
std::vector<AudioChunk> fill_until_full(Sender<AudioChunk>& tx) {
    std::vector<AudioChunk> sent;
    int full_streak = 0;
    for (int i = 0; i < 20000 && full_streak < 20; ++i) {
        AudioChunk c = chunk_of(48 * 1024, uint8_t(i));
        AudioChunk copy = c;
        SendStatus st = tx.try_send(copy);
        if (st == SendStatus::Sent) {
            sent.push_back(std::move(c));
            full_streak = 0;
        } else {
            EXPECT_EQ(st, SendStatus::Full);
            ++full_streak;
            std::this_thread::sleep_for(10ms);
        }
    }
    EXPECT_EQ(full_streak, 20) << "the queue never stayed full";
    return sent;
}

TEST(HubClient, FullChunkQueueMakesTheSessionWaitAndLosesNothing) {
    Stream s;
    s.hub.freeze();
    // Big chunks fill the socket buffers quickly; then the queue of 100 fills and stays full.
    std::vector<AudioChunk> sent = fill_until_full(s.io.chunks);
    // A bounded send waits, and goes through once the hub reads again.
    auto deadline = std::chrono::steady_clock::now() + 50ms;
    EXPECT_EQ(s.io.chunks.send_until(chunk_of(10, 0), deadline), SendStatus::TimedOut);

    s.hub.thaw();
    AudioChunk last = chunk_of(10, 42);
    ASSERT_TRUE(s.io.chunks.send(last));
    sent.push_back(last);
    s.io.chunks.reset();
    for (size_t i = 0; i < sent.size(); ++i) {
        auto item = s.hub.next_message(30s);
        ASSERT_TRUE(item) << i;
        ASSERT_EQ(decode_item(item->data), std::string(sent[i].begin(), sent[i].end())) << i;
    }
    auto done = s.hub.next_message();
    ASSERT_TRUE(done);
    EXPECT_THAT(done->data, HasSubstr(R"("type":3)"));
}

TEST(HubClient, HubThatReadsNothingIsDroppedAfterTheCloseLimit) {
    Stream s({}, ConnectOptions{.close_timeout = 200ms});
    s.hub.freeze();
    fill_until_full(s.io.chunks);
    // Completion and close frame cannot go out: without the limit the connection would wait
    // for the hub for ever.
    s.io.chunks.reset();
    EXPECT_TRUE(ends(s.io.events, 30s));
    s.hub.thaw();
    // The hub then reads what had reached it and sees the connection end.
    std::optional<HubRecord> r;
    while ((r = s.hub.next_message(30s)) && r->kind != Kind::Closed) {
    }
    EXPECT_TRUE(r);
}

TEST(HubClient, FailedItemSendEndsTheStreamAndLaterSendsFail) {
    Stream s;
    s.hub.abort();
    EXPECT_EQ(next_event(s.io.events).value_or(Recognized{"none"}).index(),
              HubEvent(HubError{}).index());
    // The first chunk may still be taken; once its send has failed, sends fail.
    bool failed = false;
    for (int i = 0; i < 3000 && !failed; ++i) {
        failed = !s.io.chunks.send(chunk_of(100, 1));
        if (!failed) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(g_log->has("WebSocket send failed, connection may be closed"));
}

// ---------------------------------------------------------------------------------------
// Receive side

TEST(HubClient, HubMessagesBecomeEventsInOrder) {
    Stream s;
    auto& hub = s.hub;
    auto& rx = s.io.events;
    const std::string ping6 = std::string(R"({"type":6})") + RS;

    // Several messages in one frame, empty pieces, no separator at all.
    hub.send_text(recognizing("a") + recognized("b"));
    hub.send_text(std::string(2, RS) + recognized("c") + std::string(2, RS));
    hub.send_text(R"({"type":1,"target":"Recognizing","arguments":["no separator"]})");
    // Unreadable pieces, unknown targets and types, missing arguments, a hub ping: no event.
    hub.send_text(std::string("   ") + RS + "{oops" + RS + R"({"type":256})" + RS +
                  R"({"type":-1})" + RS + R"({"type":1.0,"target":"Recognized","arguments":["x"]})" +
                  RS + R"({"type":1,"target":"Recognized"})" + RS +
                  R"({"type":1,"target":"recognized","arguments":["x"]})" + RS +
                  R"({"type":3,"invocationId":"1"})" + RS + ping6);
    // Argument forms.
    hub.send_text(std::string(R"({"type":1,"target":"Recognized","arguments":[]})") + RS +
                  R"({"type":1,"target":"Recognized","arguments":[5,"second"]})" + RS +
                  R"({"type":1,"target":"Complete","arguments":[]})" + RS +
                  R"({"invocationId":"x","arguments":["boom"],"target":"Complete","type":1})" + RS +
                  R"([1,"Recognized",["from array"],null])" + RS);
    // A binary message is ignored; a WebSocket ping is answered by the socket layer.
    hub.send_binary(QByteArray::fromStdString(recognized("binary")));
    hub.ping("are you there");
    // A close message in the middle: what follows it is not handled.
    hub.send_text(recognized("before") +
                  R"({"type":7,"error":"Server shutting down","allowReconnect":true})" + RS +
                  recognized("after"));

    const std::vector<HubEvent> expected{
        Recognizing{"a"},      Recognized{"b"},        Recognized{"c"},
        Recognizing{"no separator"},
        Recognized{""},        Recognized{""},         Complete{std::nullopt},
        Complete{"boom"},      Recognized{"from array"},
        Recognized{"before"},  Disconnected{"Server shutting down"},
    };
    for (size_t i = 0; i < expected.size(); ++i) {
        auto e = next_event(rx);
        ASSERT_TRUE(e) << i;
        EXPECT_EQ(*e, expected[i]) << i;
    }
    EXPECT_TRUE(ends(rx));

    auto pong = hub.next(10s);
    while (pong && pong->kind != Kind::Pong) pong = hub.next(10s);
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->data, "are you there");

    EXPECT_TRUE(g_log->has("Unknown hub method: recognized"));
    EXPECT_TRUE(g_log->has("Unknown message type: 3"));
    EXPECT_TRUE(g_log->has("Received ping"));
    for (const auto& line : g_log->messages()) {
        EXPECT_THAT(line, Not(HasSubstr("Unknown hub method: Recognized")));
        EXPECT_THAT(line, Not(HasSubstr("Unknown message type: 1")));
    }
}

TEST(HubClient, CloseFrameGivesDisconnectedWithoutReason) {
    g_log->clear();
    Stream s;
    s.hub.send_text(recognized("last words"));
    s.hub.close("going away");
    EXPECT_EQ(next_event(s.io.events), HubEvent(Recognized{"last words"}));
    EXPECT_EQ(next_event(s.io.events), HubEvent(Disconnected{std::nullopt}));
    EXPECT_TRUE(ends(s.io.events));
    // A normal close is no broken rule.
    EXPECT_FALSE(g_log->mentions("Hub connection closed"));
}

TEST(HubClient, ReadFailureGivesHubErrorThenTheEnd) {
    Stream s;
    s.hub.abort();
    auto e = next_event(s.io.events);
    ASSERT_TRUE(e);
    ASSERT_TRUE(std::holds_alternative<HubError>(*e)) << e->index();
    EXPECT_FALSE(std::get<HubError>(*e).message.empty());
    EXPECT_TRUE(ends(s.io.events));
}

// A Recognized message of exactly `bytes` bytes, its separator included.
std::string recognized_of_size(size_t bytes, char fill) {
    return recognized(std::string(bytes - recognized("").size(), fill));
}

TEST(HubClient, MessageOverTheSizeLimitClosesWith1009AndIsNeverHeld) {
    // Over the limit in one frame, and in many frames each under it.
    for (quint64 frame_size : {quint64(0), quint64(4096)}) {
        SCOPED_TRACE(frame_size);
        g_log->clear();
        Stream s(TestHubOptions{.frame_size = frame_size});
        s.hub.send_text(recognized_of_size(kMaxHubMessageBytes, 'a'));
        s.hub.send_text(recognized_of_size(kMaxHubMessageBytes + 1, 'b'));
        s.hub.send_text(recognized("after"));
        auto e = next_event(s.io.events);
        ASSERT_TRUE(e && std::holds_alternative<Recognized>(*e));
        EXPECT_EQ(std::get<Recognized>(*e).text, std::string(kMaxHubMessageBytes - recognized("").size(), 'a'));
        // Like any close: the session reconnects.
        EXPECT_EQ(next_event(s.io.events), HubEvent(Disconnected{std::nullopt}));
        EXPECT_TRUE(ends(s.io.events));
        std::optional<HubRecord> closed = s.hub.next_message();
        while (closed && closed->kind != Kind::Closed) closed = s.hub.next_message();
        ASSERT_TRUE(closed);
        // The client closes with the rest of the message unread, so its socket resets the
        // connection, and on a busy machine the hub can see the reset alone, without the close
        // frame (its socket then keeps the default code). What the client sent is in its log
        // below either way.
        if (closed->socket_error.empty() || closed->close_code != 1000) {
            EXPECT_EQ(closed->close_code, 1009) << closed->socket_error;
        }
        const auto lines = g_log->messages();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& m) {
                      return m.starts_with("Hub connection closed with code 1009") &&
                             m.find(std::to_string(kMaxHubMessageBytes) + " bytes") != std::string::npos;
                  }), 1) << ::testing::PrintToString(lines);
    }
}

TEST(HubClient, SlowSessionGetsEveryEventInOrder) {
    Stream s;
    for (int i = 0; i < 250; ++i) s.hub.send_text(recognized(std::to_string(i)));
    s.hub.close("");
    // Nobody reads yet: the queue fills to its capacity and the client waits there.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (s.io.events.size() < kQueueCapacity && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(s.io.events.size(), kQueueCapacity);
    for (int i = 0; i < 250; ++i) {
        auto e = next_event(s.io.events);
        ASSERT_TRUE(e) << i;
        ASSERT_EQ(*e, HubEvent(Recognized{std::to_string(i)}));
    }
    EXPECT_EQ(next_event(s.io.events), HubEvent(Disconnected{std::nullopt}));
    EXPECT_TRUE(ends(s.io.events));
}

// A session 100 events behind: the client reads no further, so a WebSocket ping that follows 150
// texts is answered only once the session has taken 50 of them. The upload goes on meanwhile,
// and however the session lets go, the full queue holds nothing up.
TEST(HubClient, FullEventQueueLeavesTheHubsMessagesUnread) {
    enum class LetGo { Streams, ConnectionOnly };
    for (LetGo let_go : {LetGo::Streams, LetGo::ConnectionOnly}) {
        SCOPED_TRACE(let_go == LetGo::Streams ? "streams" : "connection only");
        Stream s;
        constexpr int kTexts = 150;
        for (int i = 0; i < kTexts; ++i) s.hub.send_text(recognizing(std::to_string(i)));
        s.hub.ping("after the texts");
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (s.io.events.size() < kQueueCapacity && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(s.io.events.size(), kQueueCapacity);

        // Besides the chunk below, the hub can only have got the pong.
        bool answered = false;
        auto pong_seen = [&] {
            while (auto r = s.hub.next(0ms)) answered = answered || r->kind == Kind::Pong;
            return answered;
        };
        ASSERT_TRUE(s.io.chunks.send(chunk_of(64, 3)));
        std::optional<HubRecord> item;
        while ((item = s.hub.next(10s)) && item->kind != Kind::Text) answered = answered || item->kind == Kind::Pong;
        ASSERT_TRUE(item);
        EXPECT_EQ(decode_item(item->data), as_string(chunk_of(64, 3)));

        int taken = 0;
        pong_seen();
        while (taken < kTexts - static_cast<int>(kQueueCapacity) - 1 && !answered) {
            auto e = next_event(s.io.events);
            ASSERT_EQ(e, HubEvent(Recognizing{std::to_string(taken)}));
            ++taken;
            pong_seen();
        }
        EXPECT_FALSE(answered) << "answered after " << taken << " events taken";

        if (let_go == LetGo::Streams) {
            s.io = HubStreams{};
            std::optional<HubRecord> r;
            while ((r = s.hub.next(10s)) && r->kind != Kind::Closed) {
            }
            EXPECT_TRUE(r) << "the connection did not end";
        } else {
            // The connection fills the room the session has made; what it holds back when let
            // go is dropped.
            const auto refilled = std::chrono::steady_clock::now() + 30s;
            while (s.io.events.size() < kQueueCapacity && std::chrono::steady_clock::now() < refilled)
                std::this_thread::sleep_for(1ms);
            ASSERT_EQ(s.io.events.size(), kQueueCapacity);
            Receiver<HubEvent> events = std::move(s.io.events);
            s.io.connection.reset();
            // What the queue held stays readable, then the queue ends.
            for (int i = taken; i < taken + static_cast<int>(kQueueCapacity); ++i)
                ASSERT_EQ(next_event(events), HubEvent(Recognizing{std::to_string(i)}));
            EXPECT_TRUE(ends(events));
        }
    }
}

TEST(HubClient, DroppedEventReceiverDoesNotStopTheConnection) {
    Stream s;
    s.io.events.close();
    s.hub.send_text(recognized("nobody listens"));
    // Still serving: chunks keep flowing after the discarded event.
    ASSERT_TRUE(s.io.chunks.send(chunk_of(64, 9)));
    auto item = s.hub.next_message();
    ASSERT_TRUE(item);
    EXPECT_EQ(decode_item(item->data), as_string(chunk_of(64, 9)));
}

// ---------------------------------------------------------------------------------------
// TLS

class HubClientTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pki_ = testing::make_test_pki();
        if (pki_) setenv("SSL_CERT_FILE", pki_->ca_file.toLocal8Bit().constData(), 1);
    }
    static std::optional<testing::TestPki> pki_;
};
std::optional<testing::TestPki> HubClientTls::pki_;

// Through the pinned address too, the certificate is checked against the name; a loopback
// name's final dot is dropped first, as libcurl does for the web API at the same base, and so
// the Host header goes without it.
TEST_F(HubClientTls, TrustedHubStreams) {
    ASSERT_TRUE(pki_) << "openssl failed";
    const struct {
        const char* host;
        const char* seen;  // the host of the hub's request URL, from the Host header
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"},
        {"api.localhost", "api.localhost"},
        {"Api.Localhost.", "api.localhost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        TestHub hub(TestHubOptions{.cert_file = pki_->server_cert_file, .key_file = pki_->server_key_file});
        const std::string address = "wss://" + std::string(c.host) + ":" + std::to_string(hub.port()) + "/VoiceHub";
        auto r = connect_signalr({address, "tok"}, "ru-RU", 1000);
        ASSERT_TRUE(r.ok()) << r.error().full();
        auto connected = hub.next();
        ASSERT_TRUE(connected);
        EXPECT_EQ(connected->url.host().toStdString(), c.seen);
        EXPECT_EQ(connected->url.port(), hub.port());
        EXPECT_EQ(hub.next_message()->data.size(), 32u);
        hub.next_message();
        ASSERT_TRUE(r->chunks.send(chunk_of(682, 5)));
        auto item = hub.next_message();
        ASSERT_TRUE(item);
        EXPECT_EQ(decode_item(item->data), as_string(chunk_of(682, 5)));
        hub.send_text(recognized("secure"));
        EXPECT_EQ(next_event(r->events), HubEvent(Recognized{"secure"}));
    }
}

TEST_F(HubClientTls, UntrustedOrWrongHostCertificateFails) {
    ASSERT_TRUE(pki_) << "openssl failed";
    struct Case {
        const char* name;
        QString cert, key;
        const char* host;
    };
    for (const auto& c : {Case{"self-signed", pki_->self_signed_cert_file, pki_->self_signed_key_file, "127.0.0.1"},
                          Case{"wrong host", pki_->wrong_host_cert_file, pki_->wrong_host_key_file, "127.0.0.1"},
                          // Reached at 127.0.0.1, which the certificate names, but asked for by
                          // a name it does not hold.
                          Case{"loopback name not in it", pki_->server_cert_file, pki_->server_key_file,
                               "localhost"}}) {
        SCOPED_TRACE(c.name);
        TestHub hub(TestHubOptions{.cert_file = c.cert, .key_file = c.key});
        const std::string address = "wss://" + std::string(c.host) + ":" + std::to_string(hub.port()) + "/VoiceHub";
        auto r = connect_signalr({address, std::nullopt}, "ru-RU", 1000);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "Failed to connect to WebSocket");
        // Refused for the certificate, not for anything else.
        EXPECT_THAT(r.error().full(), HasSubstr("certificate"));
    }
}

TEST_F(HubClientTls, ExtraTrustKeepsTheSystemStore) {
    ASSERT_TRUE(pki_) << "openssl failed";
    ASSERT_TRUE(net::apply_extra_trust().ok());
    const auto cas = QSslConfiguration::defaultConfiguration().caCertificates();
    const auto test_ca = QSslCertificate::fromPath(pki_->ca_file);
    ASSERT_EQ(test_ca.size(), 1);
    EXPECT_TRUE(cas.contains(test_ca.first()));
    const auto system = QSslConfiguration::systemCaCertificates();
    EXPECT_GE(cas.size(), system.size() + 1);
    if (!system.isEmpty()) {
        EXPECT_TRUE(cas.contains(system.first()));
    }
}

TEST_F(HubClientTls, UnreadableCertFileIsAnErrorAndChangesNothing) {
    ASSERT_TRUE(pki_) << "openssl failed";
    const std::string saved = std::getenv("SSL_CERT_FILE") ? std::getenv("SSL_CERT_FILE") : "";
    const auto before = QSslConfiguration::defaultConfiguration().caCertificates();
    const QString not_pem = pki_->dir + "/not-a-cert.txt";
    {
        QFile f(not_pem);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hello\n");
    }
    for (const QString& path : {pki_->dir + "/missing.pem", not_pem}) {
        setenv("SSL_CERT_FILE", path.toLocal8Bit().constData(), 1);
        auto r = net::apply_extra_trust();
        EXPECT_FALSE(r.ok()) << path.toStdString();
    }
    EXPECT_EQ(QSslConfiguration::defaultConfiguration().caCertificates(), before);
    setenv("SSL_CERT_FILE", saved.c_str(), 1);
}

}  // namespace
}  // namespace zyq::signalr

