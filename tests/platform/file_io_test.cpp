// Reading whole files without blocking, and replacing files atomically.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "net/tls_trust.h"
#include "platform/file_io.h"

using namespace zyq;
using namespace zyq::platform;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// Each test gets a folder of its own, emptied before the test and removed after it, so the files a
// test makes never meet those of another test or of another run of the binary.
class FileIo : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps apart two runs of the binary that share one temporary folder, and
        // the test name keeps apart the tests of one run, giving names such as
        // "file-io-4242-AReadThatRefusesLinksReadsNoLink".
        dir_ = fs::path(::testing::TempDir()) /
               ("file-io-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears whatever an earlier run with the same process id left here if it ended before its
        // TearDown.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the text byte for byte. The stream is a temporary, so the file is closed and complete
    // by the time the path is returned.
    fs::path write(const std::string& name, const std::string& text) {
        fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // Keeps only the nine read, write and execute bits, so a file of mode 0600 compares equal to
    // owner_read | owner_write whatever other bits its status carries.
    static fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

    fs::path dir_;
};

}  // namespace

TEST_F(FileIo, OnlyARegularFileIsReadAndOnlyAMissingOneIsNotFound) {
    EXPECT_EQ(read_regular_file(write("plain", "abc")).value(), "abc");
    // By default a link to a regular file is followed and its target's text is read.
    fs::create_symlink(dir_ / "plain", dir_ / "link");
    EXPECT_EQ(read_regular_file(dir_ / "link").value(), "abc");

    // A FIFO with no writer: opening it for reading in the usual way would wait for a writer, so
    // the reader must learn what it is without blocking there.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    fs::create_directories(dir_ / "folder");
    // A link that names itself, so resolving it fails with too many levels of links.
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
        // Only a missing path is NotFound. A path that exists but is no regular file, or that runs
        // through a file, fails with an error of another kind.
        EXPECT_NE(r.error().kind(), ErrorKind::NotFound) << c.path;
    }
    auto missing = read_regular_file(dir_ / "missing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

// Whatever stands at the name is replaced by a new owner-only file of the writer's own; a link
// there is replaced, never written through. Links aim at decoys in the test's folder only.
TEST_F(FileIo, AtomicWriteReplacesTheNameAndNeverFollowsALink) {
    // The decoy gets the shared mode 0644, so a write that went through a link would show in the
    // decoy's text or mode, both checked after the loop.
    const fs::perms owner_only = fs::perms::owner_read | fs::perms::owner_write;
    const fs::perms shared = owner_only | fs::perms::group_read | fs::perms::others_read;
    fs::path decoy = write("decoy", "decoy");
    fs::permissions(decoy, shared);
    fs::create_directories(dir_ / "decoy-dir");
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // what stands at the name before the write
    } cases[] = {
        {"nothing", [](const fs::path&) {}},
        {"a shared file", [&](const fs::path& p) {
             std::ofstream(p) << "old";
             fs::permissions(p, shared);
         }},
        {"a link to a file", [&](const fs::path& p) { fs::create_symlink(decoy, p); }},
        {"a link to a missing file", [&](const fs::path& p) { fs::create_symlink(dir_ / "missing", p); }},
        {"a link into a folder", [&](const fs::path& p) { fs::create_symlink(dir_ / "decoy-dir" / "f", p); }},
        {"a link to itself", [&](const fs::path& p) { fs::create_symlink(p, p); }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh name per case, target-0 to target-5, so no case sees what an earlier one left.
        const fs::path p = dir_ / ("target-" + std::to_string(n++));
        c.make(p);
        // After the write the name must be a regular file, since Links::Refuse refuses a link. It
        // must hold the new text with mode 0600, even where a 0644 file stood before.
        ASSERT_TRUE(write_file_atomically(p, "new").ok());
        EXPECT_FALSE(fs::is_symlink(p));
        EXPECT_EQ(read_regular_file(p, Links::Refuse).value(), "new");
        EXPECT_EQ(mode_of(p), owner_only);
    }
    // The decoys are untouched: the file keeps its text and mode, no file appears at the missing
    // target, and nothing is made in the folder.
    EXPECT_EQ(read_regular_file(decoy).value(), "decoy");
    EXPECT_EQ(mode_of(decoy), shared);
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    EXPECT_TRUE(fs::is_empty(dir_ / "decoy-dir"));
    // Nothing is left beside the files.
    size_t entries = 0;
    // The expected entries are decoy, decoy-dir and one target per case, 2 + 6 = 8. A temporary
    // file left by any write would raise the count.
    for (auto it = fs::directory_iterator(dir_); it != fs::directory_iterator(); ++it) ++entries;
    EXPECT_EQ(entries, 2u + std::size(cases));
}

TEST_F(FileIo, AReadThatRefusesLinksReadsNoLink) {
    write("plain", "abc");
    fs::create_symlink(dir_ / "plain", dir_ / "link");
    EXPECT_EQ(read_regular_file(dir_ / "plain", Links::Refuse).value(), "abc");
    auto linked = read_regular_file(dir_ / "link", Links::Refuse);
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(linked.error().message(), "is a symbolic link, not read");
    EXPECT_EQ(read_regular_file(dir_ / "missing", Links::Refuse).error().kind(), ErrorKind::NotFound);
}

// Only our own temporary files of the named files, of processes that have ended, are removed.
TEST_F(FileIo, LeftoverTemporaryFilesOfEndedWritesAreRemoved) {
    // A child that has ended and been waited for: its process id is free.
    const pid_t ended = ::fork();
    // The child exits at once, and once it has been waited for, its id names no process, as a
    // writer that ended would leave it.
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(ended, &status, 0), ended);
    const std::string dead = std::to_string(ended);
    const std::string live = std::to_string(::getpid());

    // Names of the form ".<name>.tmp.<pid>.<digits>", with a listed name and an ended pid, are
    // removed. Each kept case changes one part: a live pid, a counter that is not digits or is
    // missing, no leading dot, an unlisted name, a suffix after the counter, or the named file
    // itself.
    const std::pair<std::string, bool> cases[] = {
        {".settings.json.tmp." + dead + ".0", true},
        {".settings.json.tmp." + dead + ".17", true},
        {".tokens.enc.tmp." + dead + ".3", true},
        {".settings.json.tmp." + live + ".0", false},  // a write still in progress
        {".settings.json.tmp." + dead + ".x", false},
        {".settings.json.tmp." + dead, false},
        {".settings.json.tmp.", false},
        {"settings.json.tmp." + dead + ".0", false},
        {".other.json.tmp." + dead + ".0", false},
        {".settings.json.tmp." + dead + ".0.bak", false},
        {"settings.json", false},
    };
    for (const auto& [name, removed] : cases) write(name, "x");
    // This folder matches the pattern but is a folder, so it stays.
    fs::create_directories(dir_ / (".settings.json.tmp." + dead + ".9"));  // a folder stays
    // This link matches the pattern and points at settings.json: the link is removed, and
    // settings.json keeps its text.
    fs::create_symlink(dir_ / "settings.json", dir_ / (".tokens.enc.tmp." + dead + ".4"));  // a link goes, not its target

    // Only temporary files of the two listed names are considered, so the ".other.json" one stays.
    remove_leftover_temp_files(dir_, {"settings.json", "tokens.enc"});
    for (const auto& [name, removed] : cases) EXPECT_EQ(fs::exists(dir_ / name), !removed) << name;
    EXPECT_TRUE(fs::is_directory(dir_ / (".settings.json.tmp." + dead + ".9")));
    EXPECT_FALSE(fs::is_symlink(dir_ / (".tokens.enc.tmp." + dead + ".4")));
    EXPECT_EQ(read_regular_file(dir_ / "settings.json").value(), "x");

    // A name that is a link: with Links::Follow also beside the file it names, where the write
    // that follows links puts them; never otherwise.
    fs::create_directories(dir_ / "dotfiles");
    fs::create_directories(dir_ / "elsewhere");
    // The link's relative target resolves inside dir_, so Links::Follow also looks in dotfiles for
    // leftovers of zyq.json.
    fs::create_symlink("dotfiles/zyq.json", dir_ / "linked.json");
    fs::create_symlink(dir_ / "elsewhere" / "t", dir_ / "secret");
    write("dotfiles/.zyq.json.tmp." + dead + ".0", "x");
    write("elsewhere/.t.tmp." + dead + ".0", "x");
    remove_leftover_temp_files(dir_, {"linked.json"}, Links::Follow);
    // Without Links::Follow the target's folder is not searched, so elsewhere/.t.tmp.<pid>.0
    // stays.
    remove_leftover_temp_files(dir_, {"secret"});
    EXPECT_FALSE(fs::exists(dir_ / "dotfiles" / (".zyq.json.tmp." + dead + ".0")));
    EXPECT_TRUE(fs::exists(dir_ / "elsewhere" / (".t.tmp." + dead + ".0")));
}

TEST_F(FileIo, ACertificateFileThatIsAFifoFailsWithoutBlocking) {
    ASSERT_EQ(::mkfifo((dir_ / "ca.pem").c_str(), 0600), 0);
    // apply_extra_trust reads the file that SSL_CERT_FILE names. Pointed at a FIFO with no writer,
    // it must return an error instead of waiting.
    setenv("SSL_CERT_FILE", (dir_ / "ca.pem").c_str(), 1);
    auto r = net::apply_extra_trust();
    // The variable is unset before the assertions, which return early on failure, so no later test
    // runs with it pointing at this test's removed folder.
    unsetenv("SSL_CERT_FILE");
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().full(), HasSubstr("not a regular file"));
}
