// The token record in a real Secret Service (gnome-keyring in a private session bus).
#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "log_capture.h"
#include "services/token_storage/keyring.h"
#include "services/token_storage/token_storage.h"

using namespace zyq;
using namespace zyq::token_storage;
namespace fs = std::filesystem;

namespace {

// Each test gets a directory and a keyring key named after the process id, so separate test
// processes share neither the file nor the Secret Service record; TearDown clears the record
// before it removes the directory.
class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through with-secret-service";
        // install resets the logging pipeline, so it runs first, and every later log event of the
        // test lands in logs.
        logs = testing_support::LogCapture::install();
        dir = fs::path(::testing::TempDir()) / ("keyring-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        storage.path = dir / "tokens.enc";
        storage.keyring_key = "tokens-test-" + std::to_string(::getpid());
    }
    void TearDown() override {
        (void)clear_tokens(storage);
        fs::remove_all(dir);
    }
    std::shared_ptr<testing_support::LogCapture> logs;
    fs::path dir;
    TokenStorage storage;
};

}  // namespace

// A successful save leaves no file at storage.path and logs no "Secret Service unavailable"
// message; the raw keyring record equals serialize_tokens of the same tokens, and load_tokens
// returns them unchanged.
TEST_F(KeyringTest, RecordGoesToTheSecretServiceAndNotToTheFile) {
    StoredTokens t{"acc", "ref", {}, "sub", "Ann"};
    auto saved = save_tokens(storage, t);
    ASSERT_TRUE(saved.ok()) << saved.error().full();
    EXPECT_FALSE(fs::exists(storage.path));
    EXPECT_FALSE(logs->mentions("Secret Service unavailable"));

    auto raw = keyring::read(storage.keyring_key, std::chrono::seconds(10));
    ASSERT_EQ(raw.outcome, keyring::Outcome::Ok) << raw.error;
    EXPECT_EQ(raw.data.toStdString(), serialize_tokens(t).value());

    auto loaded = load_tokens(storage);
    ASSERT_TRUE(loaded.ok()) << loaded.error().full();
    EXPECT_EQ(loaded.value(), t);
}

TEST_F(KeyringTest, AnOlderFileIsReadUntilTheNextSaveRemovesIt) {
    // With keyring_key cleared, the copy saves only to the file; while the keyring holds no
    // record, loading through storage returns the file's token, and the next keyring save deletes
    // the file.
    TokenStorage file_only = storage;
    file_only.keyring_key.clear();
    ASSERT_TRUE(save_tokens(file_only, {"from-file", {}, {}, {}, {}}).ok());
    EXPECT_EQ(load_tokens(storage).value()->access_token, "from-file");
    ASSERT_TRUE(save_tokens(storage, {"from-keyring", {}, {}, {}, {}}).ok());
    EXPECT_FALSE(fs::exists(storage.path));
    EXPECT_EQ(load_tokens(storage).value()->access_token, "from-keyring");
}

// Clearing and loading run on a separate thread; afterwards load succeeds with an empty value, and
// the keyring read reports NotFound.
TEST_F(KeyringTest, ClearEmptiesBothStoresAndWorksFromAnyThread) {
    ASSERT_TRUE(save_tokens(storage, {"a", {}, {}, {}, {}}).ok());
    std::thread([&] {
        ASSERT_TRUE(clear_tokens(storage).ok());
        auto loaded = load_tokens(storage);
        ASSERT_TRUE(loaded.ok());
        EXPECT_FALSE(loaded.value());
    }).join();
    EXPECT_EQ(keyring::read(storage.keyring_key, std::chrono::seconds(10)).outcome, keyring::Outcome::NotFound);
}
