// The token record's JSON, the scrambled token file and its fallback role.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/log_capture.h"
#include "services/token_storage/token_storage.h"

using namespace zyq;
using namespace zyq::token_storage;
using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// Builds a UTC instant from calendar fields by adding hours, minutes, seconds and nanoseconds to
// the day's midnight, so expiry cases can hit exact sub-second values such as 120'000'000 ns.
UtcTime at(int y, unsigned mo, unsigned d, int h, int mi, int s, long long ns = 0) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + nanoseconds{ns};
}

// Binary mode returns the scrambled bytes unchanged, whatever byte values the XOR produced.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream b;
    b << in.rdbuf();
    return b.str();
}

// Truncates first, so a short planted content fully replaces whatever the token file held before.
void write_file(const fs::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

class TokenFileTest : public ::testing::Test {
protected:
    // Each test gets its own folder, named by process id and test name, so tests and concurrent
    // runs never share a token file; remove_all clears anything left from an earlier run with the
    // same name, and the log is cleared so only this test's lines count.
    void SetUp() override {
        logs = &zyq::testing::LogCapture::install();
        logs->clear();
        dir = fs::path(::testing::TempDir()) / ("tokens-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        storage.path = dir / "tokens.enc";  // the file only
    }
    // The permission test restores owner_all before it asserts, so this removal can still delete
    // the folder.
    void TearDown() override { fs::remove_all(dir); }

    zyq::testing::LogCapture* logs = nullptr;
    fs::path dir;
    TokenStorage storage;
};

}  // namespace

// Every optional field is written as an explicit null rather than left out, and the keys come in a
// fixed order with no whitespace.
TEST(TokenRecord, JsonWithOnlyAnAccessTokenIsCompactWithAllKeysInOrder) {
    StoredTokens t{"acc", {}, {}, {}, {}};
    EXPECT_EQ(serialize_tokens(t).value(),
              R"({"access_token":"acc","refresh_token":null,"expires_at":null,"user_id":null,"user_name":null})");
}

TEST(TokenRecord, JsonOfAFullRecordEscapesOnlyWhatJsonRequires) {
    StoredTokens t{"a\"b\\c", "r\n", at(2026, 1, 5, 10, 0, 0, 120'000'000), "id\x01", "Иван ✓"};
    EXPECT_EQ(serialize_tokens(t).value(),
              "{\"access_token\":\"a\\\"b\\\\c\",\"refresh_token\":\"r\\n\",\"expires_at\":"
              "\"2026-01-05T10:00:00.120Z\",\"user_id\":\"id\\u0001\",\"user_name\":\"Иван ✓\"}");
    EXPECT_EQ(parse_tokens(serialize_tokens(t).value()).value(), t);
}

// 0 ns prints no fraction; 120'000'000 ns needs three digits; 1'000 ns needs six; 1 ns needs nine;
// 123'456'700 ns has a non-zero 100 ns digit, so nine digits with the trailing zero kept. Each
// text parses back to the same instant.
TEST(TokenRecord, Rfc3339UsesTheFewestFractionDigitsOfThreeSixOrNine) {
    struct Case {
        long long ns;
        const char* text;
    } cases[] = {{0, "2026-01-05T10:00:00Z"},
                 {120'000'000, "2026-01-05T10:00:00.120Z"},
                 {1'000, "2026-01-05T10:00:00.000001Z"},
                 {1, "2026-01-05T10:00:00.000000001Z"},
                 {123'456'700, "2026-01-05T10:00:00.123456700Z"}};
    for (const auto& c : cases) {
        EXPECT_EQ(format_rfc3339(at(2026, 1, 5, 10, 0, 0, c.ns)), c.text);
        EXPECT_EQ(parse_rfc3339(c.text).value(), at(2026, 1, 5, 10, 0, 0, c.ns)) << c.text;
    }
}

// 12:30 at +02:30 is 10:00 UTC, and 04:00 at -06:00 is 10:00 UTC with .5 read as 500'000'000 ns,
// lower-case t accepted. Refused are a space separator, a missing zone, February 30, hour 24, a
// dot without digits, bare epoch seconds and text after Z.
TEST(TokenRecord, Rfc3339ReadsAnyOffsetAndRefusesOtherForms) {
    EXPECT_EQ(parse_rfc3339("2026-01-05T12:30:00+02:30").value(), at(2026, 1, 5, 10, 0, 0));
    EXPECT_EQ(parse_rfc3339("2026-01-05t04:00:00.5-06:00").value(), at(2026, 1, 5, 10, 0, 0, 500'000'000));
    for (const char* bad : {"2026-01-05 10:00:00Z", "2026-01-05T10:00:00", "2026-02-30T10:00:00Z",
                            "2026-01-05T24:00:00Z", "2026-01-05T10:00:00.Z", "1767607200", "2026-01-05T10:00:00Zx"})
        EXPECT_FALSE(parse_rfc3339(bad).ok()) << bad;
}

// Surrounding whitespace is allowed, an unknown key with nested values is skipped, and an explicit
// null counts the same as a missing optional key.
TEST(TokenRecord, ReadingAcceptsAnyOrderUnknownKeysNullsAndMissingOptionals) {
    auto t = parse_tokens(R"(  {"user_name":"N","extra":{"a":[1,2]},"access_token":"x","refresh_token":null,
                               "expires_at":"2026-01-05T10:00:00Z"}  )");
    ASSERT_TRUE(t.ok()) << t.error().full();
    EXPECT_EQ(t->access_token, "x");
    EXPECT_EQ(t->user_name, "N");
    EXPECT_FALSE(t->refresh_token);
    EXPECT_FALSE(t->user_id);
    EXPECT_EQ(t->expires_at, at(2026, 1, 5, 10, 0, 0));
}

// Refused: no access_token, a null or numeric access_token, a repeated key, text after the object,
// an unreadable expiry, a non-string user_id, empty input and a top-level array.
TEST(TokenRecord, ReadingRefusesBrokenRecords) {
    for (const char* bad : {R"({"refresh_token":"r"})", R"({"access_token":null})", R"({"access_token":5})",
                            R"({"access_token":"a","access_token":"b"})", R"({"access_token":"a"} x)",
                            R"({"access_token":"a","expires_at":"yesterday"})",
                            R"({"access_token":"a","user_id":7})", "", "[]"})
        EXPECT_FALSE(parse_tokens(bad).ok()) << bad;
    // The error for a wrong top-level type names the struct it expected.
    EXPECT_THAT(parse_tokens("[]").error().message(), ::testing::HasSubstr("struct StoredTokens"));
}

// Expiry is inclusive: one nanosecond before expires_at is not expired, expires_at itself is.
// Without an expiry a token is never expired, checked at a far-off instant. Empty user strings are
// stored as present values, and default_user_name substitutes "User" only for an absent name.
TEST(TokenRecord, ExpiryAndUserHelpers) {
    StoredTokens t{"a", {}, at(2026, 1, 5, 10, 0, 0), {}, {}};
    EXPECT_FALSE(is_token_expired(t, at(2026, 1, 5, 9, 59, 59, 999'999'999)));
    EXPECT_TRUE(is_token_expired(t, at(2026, 1, 5, 10, 0, 0)));
    t.expires_at.reset();
    EXPECT_FALSE(is_token_expired(t, at(2300, 1, 1, 0, 0, 0) - hours(24 * 365 * 40)));
    auto u = set_token_user(t, "", "");
    EXPECT_EQ(u.user_id, std::optional<std::string>(""));
    EXPECT_EQ(u.user_name, std::optional<std::string>(""));
    EXPECT_EQ(default_user_name(std::nullopt), "User");
    EXPECT_EQ(default_user_name(std::string("")), "");
}

// Byte i of the 32-byte key is host byte i, or kScrambleFiller past the name's end, plus
// kScrambleOffsets[i], wrapping as uint8_t; for "box" only bytes 0 to 2 come from the name.
TEST(Scrambler, KeyIsTheHostNamePlusFixedOffsets) {
    std::string host = "box";
    auto key = scramble_key_for_host(host);
    for (size_t i = 0; i < 32; ++i) {
        uint8_t base = i < host.size() ? uint8_t(host[i]) : kScrambleFiller;
        EXPECT_EQ(key[i], uint8_t(base + kScrambleOffsets[i])) << i;
    }
    // Only the first 32 bytes count; an unknown host is all filler.
    std::string long_a(32, 'h'), long_b = long_a + "-other";
    // Names that agree in their first 32 bytes give the same key.
    EXPECT_EQ(scramble_key_for_host(long_a), scramble_key_for_host(long_b));
    // A one-byte name uses the filler at positions 1 to 31, where the long name has 'h', so the
    // test expects different keys.
    EXPECT_NE(scramble_key_for_host(long_a), scramble_key_for_host("h"));
    std::string data(100, 'q');
    // Scrambling twice with the same host restores the data; 100 bytes is past 32, so the key is
    // reused from its start.
    EXPECT_EQ(scramble_with_host(scramble_with_host(data, "box"), "box"), data);
    // Empty input gives empty output.
    EXPECT_EQ(scramble_token_file(""), "");
}

TEST_F(TokenFileTest, SavedFileIsTheScrambledJsonWithOwnerOnlyMode) {
    StoredTokens t{"acc", "ref", at(2026, 1, 5, 10, 0, 0, 120'000'000), "sub-1", "Ann"};
    ASSERT_TRUE(save_tokens(storage, t).ok());

    // Expected bytes computed here from the host name and the published constants.
    char host[HOST_NAME_MAX + 1] = {};
    // The zeroed buffer is one byte longer than the length passed, so the name stays terminated
    // even if gethostname truncates it.
    ASSERT_EQ(gethostname(host, HOST_NAME_MAX), 0);
    auto key = scramble_key_for_host(host);
    std::string json = serialize_tokens(t).value(), expected = json;
    // The file is expected to hold the compact JSON, each byte XOR-ed with key[i % 32] for this
    // machine's host name.
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = char(uint8_t(expected[i]) ^ key[i % 32]);
    EXPECT_EQ(read_file(storage.path), expected);

    struct stat st;
    ASSERT_EQ(::stat(storage.path.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(logs->has("Tokens saved: \"" + storage.path.string() + "\""));

    auto loaded = load_tokens(storage);
    ASSERT_TRUE(loaded.ok()) << loaded.error().full();
    EXPECT_EQ(loaded.value(), t);
    EXPECT_TRUE(logs->has("Tokens loaded: \"" + storage.path.string() + "\""));
}

// The second record is shorter, so a file size equal to its JSON length shows nothing of the first
// record's tail remains. A single directory entry shows no temporary file is left behind.
TEST_F(TokenFileTest, SecondSaveReplacesTheFirstAndLeavesNoTemporaryFiles) {
    ASSERT_TRUE(save_tokens(storage, {"first-and-much-longer-token", {}, {}, {}, {}}).ok());
    ASSERT_TRUE(save_tokens(storage, {"second", {}, {}, {}, {}}).ok());
    EXPECT_EQ(load_tokens(storage).value()->access_token, "second");
    EXPECT_EQ(read_file(storage.path).size(), serialize_tokens({"second", {}, {}, {}, {}}).value().size());
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

// A missing file is a success holding no record, clearing it also succeeds, and neither call logs
// anything.
TEST_F(TokenFileTest, MissingFileLoadsNothingAndClearsQuietly) {
    auto loaded = load_tokens(storage);
    ASSERT_TRUE(loaded.ok());
    EXPECT_FALSE(loaded.value());
    EXPECT_TRUE(clear_tokens(storage).ok());
    EXPECT_TRUE(logs->events().empty());
}

// After a real removal "Tokens cleared" is logged, unlike the silent clear of a missing file.
TEST_F(TokenFileTest, ClearRemovesTheFile) {
    ASSERT_TRUE(save_tokens(storage, {"a", {}, {}, {}, {}}).ok());
    ASSERT_TRUE(clear_tokens(storage).ok());
    EXPECT_FALSE(fs::exists(storage.path));
    EXPECT_TRUE(logs->has("Tokens cleared"));
}

// Empty or trailing content fails as a parse error and bytes that are not valid UTF-8 as invalid
// data; each failed load leaves the file in place.
TEST_F(TokenFileTest, BadFilesFailWithTheirContextAndStay) {
    struct Case {
        std::string plain;
        const char* context;
    } cases[] = {{"", "Failed to parse tokens"},
                 {"{\"access_token\":\"a\"} trailing", "Failed to parse tokens"},
                 {"\xff\xfe", "Invalid token data"}};
    for (const auto& c : cases) {
        write_file(storage.path, scramble_token_file(c.plain));
        auto r = load_tokens(storage);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.context);
        EXPECT_TRUE(fs::exists(storage.path));
    }
    // Written under another host name: unreadable here.
    write_file(storage.path, scramble_with_host(R"({"access_token":"abcdefgh"})", "some-other-machine"));
    auto r = load_tokens(storage);
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().message(), ::testing::AnyOf("Invalid token data", "Failed to parse tokens"));
}

// The truncated record would put the cut-off refresh token into the reader's message; the whole
// error chain must hold none of it.
TEST_F(TokenFileTest, ErrorsQuoteNothingOfTheFile) {
    // A record cut off inside the refresh token: the reader's message would end with it.
    write_file(storage.path, scramble_token_file(R"({"access_token":"a","refresh_token":"secret-refresh-)"));
    auto r = load_tokens(storage);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to parse tokens");
    EXPECT_THAT(r.error().full(), ::testing::Not(::testing::HasSubstr("secret-refresh")));
}

TEST_F(TokenFileTest, AFifoOrAFolderInPlaceOfTheFileFailsWithoutBlocking) {
    // Opening a FIFO for reading waits for a writer, so this load must fail rather than hang.
    ASSERT_EQ(::mkfifo(storage.path.c_str(), 0600), 0);
    auto fifo = load_tokens(storage);
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(fifo.error().message(), "Failed to read tokens file");
    fs::remove(storage.path);
    fs::create_directories(storage.path);
    auto folder = load_tokens(storage);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().message(), "Failed to read tokens file");
}

// A link in the token file's place, aimed at a decoy in the test's own folder: a save replaces
// the link with a file of its own and leaves the decoy as it was; a load reads nothing through it.
TEST_F(TokenFileTest, ALinkInPlaceOfTheFileIsReplacedNeverFollowedAndNeverRead) {
    const std::string decoy_text = "decoy, world-readable";
    const fs::path decoy = dir / "decoy";
    // Three link targets: the decoy, a path that does not exist, and the token path itself, which
    // makes a link loop.
    struct Case {
        const char* name;
        fs::path target;  // what the link names
    } cases[] = {{"to a file", decoy}, {"to a missing file", dir / "missing"}, {"dangling loop", storage.path}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts clean: the previous case's link is removed, along with anything a save
        // might have created at the missing target.
        fs::remove(storage.path);
        fs::remove(dir / "missing");
        write_file(decoy, decoy_text);
        // others_read is given so the test can later check that the save did not change the
        // decoy's mode.
        fs::permissions(decoy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        fs::create_symlink(c.target, storage.path);

        // Read: refused, so the program starts signed out.
        if (c.target == decoy) write_file(decoy, scramble_token_file(R"({"access_token":"planted"})"));
        auto planted = load_tokens(storage);
        ASSERT_FALSE(planted.ok());
        EXPECT_EQ(planted.error().message(), "Failed to read tokens file");
        EXPECT_THAT(planted.error().full(), ::testing::HasSubstr("symbolic link"));
        write_file(decoy, decoy_text);

        // The save puts a real 0600 file where the link was; the decoy keeps its text and mode,
        // and the missing target is never created.
        ASSERT_TRUE(save_tokens(storage, {"new", {}, {}, {}, {}}).ok());
        EXPECT_FALSE(fs::is_symlink(storage.path));
        EXPECT_EQ(fs::status(storage.path).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(load_tokens(storage).value()->access_token, "new");
        EXPECT_EQ(read_file(decoy), decoy_text);
        EXPECT_EQ(fs::status(decoy).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        EXPECT_FALSE(fs::exists(dir / "missing"));
    }
}

TEST_F(TokenFileTest, UnwritableDirectoryFailsToSaveAndKeepsTheOldFile) {
    // Root bypasses directory permission checks, so the refused write could not be provoked.
    if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
    ASSERT_TRUE(save_tokens(storage, {"old", {}, {}, {}, {}}).ok());
    // Read and execute only, so no file can be created or replaced in the folder; permissions are
    // restored before any assertion so TearDown can still remove it.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    auto r = save_tokens(storage, {"new", {}, {}, {}, {}});
    fs::permissions(dir, fs::perms::owner_all);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to write tokens file");
    EXPECT_EQ(load_tokens(storage).value()->access_token, "old");
}

TEST_F(TokenFileTest, SaveIntoAMissingPlaceFailsWithItsContext) {
    // The parent of the token path is a regular file, so the save cannot create the file's folder.
    write_file(dir / "not-a-directory", "x");
    TokenStorage bad;
    bad.path = dir / "not-a-directory" / "tokens.enc";
    auto r = save_tokens(bad, {"a", {}, {}, {}, {}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "Failed to write tokens file");
    // The error carries its context over exactly one underlying cause.
    EXPECT_EQ(r.error().chain().size(), 2u);
}

// The environment's storage is the token file alone: each call touches only that file and
// logs its one success line, whatever desktop services the session offers.
TEST(TokenFilePath, TheEnvironmentsStorageKeepsTheRecordInItsFileAlone) {
    auto& logs = zyq::testing::LogCapture::install();
    // The Staging environment's path ends in staging/tokens.enc, and its folder exists once the
    // path has been resolved.
    auto s = token_file_path(config::Environment::Staging);
    ASSERT_TRUE(s.ok()) << s.error().full();
    EXPECT_EQ(s->path.filename(), "tokens.enc");
    EXPECT_EQ(s->path.parent_path().filename(), "staging");
    EXPECT_TRUE(fs::is_directory(s->path.parent_path()));
    const std::string quoted = "\"" + s->path.string() + "\"";

    // The log is cleared after path resolution, so ElementsAre checks exactly one line per call,
    // in call order, and clearing quotes no path.
    logs.clear();
    ASSERT_TRUE(save_tokens(*s, {"a", "r", {}, {}, {}}).ok());
    EXPECT_EQ(fs::status(s->path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(load_tokens(*s).value()->refresh_token, "r");
    ASSERT_TRUE(clear_tokens(*s).ok());
    EXPECT_FALSE(fs::exists(s->path));
    EXPECT_THAT(logs.messages(), ::testing::ElementsAre("Tokens saved: " + quoted,
                                                        "Tokens loaded: " + quoted, "Tokens cleared"));
}
