// Reading whole files without blocking, and replacing files atomically.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "net/tls_trust.h"
#include "platform/file_io.h"

using namespace zyq;
using namespace zyq::platform;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

class FileIo : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("file-io-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& text) {
        fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    static fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

    fs::path dir_;
};

}  // namespace

TEST_F(FileIo, OnlyARegularFileIsReadAndOnlyAMissingOneIsNotFound) {
    EXPECT_EQ(read_regular_file(write("plain", "abc")).value(), "abc");
    fs::create_symlink(dir_ / "plain", dir_ / "link");
    EXPECT_EQ(read_regular_file(dir_ / "link").value(), "abc");

    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_directories(dir_ / "folder");
    fs::create_symlink(dir_ / "loop", dir_ / "loop");
    struct Case {
        fs::path path;
        const char* cause;
    } failures[] = {
        {dir_ / "fifo", "not a regular file"},  // must not wait for a writer
        {dir_ / "folder", "Is a directory"},
        {dir_ / "loop", "Too many levels of symbolic links"},
        {dir_ / "plain" / "below", "Not a directory"},
    };
    for (const auto& c : failures) {
        auto r = read_regular_file(c.path);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_THAT(r.error().message(), HasSubstr(c.cause));
        EXPECT_NE(r.error().kind(), ErrorKind::NotFound) << c.path;
    }
    auto missing = read_regular_file(dir_ / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

TEST_F(FileIo, AtomicWriteKeepsModeAndLinkOrSetsTheGivenMode) {
    fs::path kept = write("kept", "old");
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(write_file_atomically(kept, "new").ok());
    EXPECT_EQ(read_regular_file(kept).value(), "new");
    EXPECT_EQ(mode_of(kept), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    fs::create_directories(dir_ / "real");
    fs::path target = dir_ / "real" / "file";
    std::ofstream(target) << "old";
    fs::create_symlink(target, dir_ / "via-link");
    ASSERT_TRUE(write_file_atomically(dir_ / "via-link", "linked", S_IRUSR | S_IWUSR).ok());
    EXPECT_TRUE(fs::is_symlink(dir_ / "via-link"));
    EXPECT_EQ(read_regular_file(target).value(), "linked");
    EXPECT_EQ(mode_of(target), fs::perms::owner_read | fs::perms::owner_write);

    // Nothing is left beside the files.
    size_t entries = 0;
    for (auto it = fs::recursive_directory_iterator(dir_); it != fs::recursive_directory_iterator(); ++it)
        ++entries;
    EXPECT_EQ(entries, 4u);  // kept, real, real/file, via-link
}

TEST_F(FileIo, ACertificateFileThatIsAFifoFailsWithoutBlocking) {
    ASSERT_EQ(::mkfifo((dir_ / "ca.pem").c_str(), 0600), 0);
    setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
    auto r = net::apply_extra_trust();
    unsetenv("SSL_CERT_FILE");
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().full(), HasSubstr("not a regular file"));
}
