// The peers the sign-in tests share: callback ports that no two tests get at once and that the
// system never hands out by itself, the identity server on a port of its own choosing that
// takes a sign-in to any callback port on localhost, and servers that end with the test process
// that started them, also when it aborts on a failed assertion.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QProcess>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/identity_server.h"
#include "support/reserved_port.h"

namespace zyq::testing {
namespace {

using namespace std::chrono_literals;

TEST(ReservedPorts, HeldAtOnceTheyDifferAndLieOutsideTheSystemsOwnRange) {
    unsigned low = 0, high = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    ASSERT_GT(high, low);
    std::vector<std::unique_ptr<ReservedPort>> held;
    std::set<uint16_t> ports;
    for (int i = 0; i < 200; ++i) {
        held.push_back(std::make_unique<ReservedPort>());
        const uint16_t p = held.back()->port();
        ASSERT_NE(p, 0);
        EXPECT_TRUE(p < low || p > high) << p;
        EXPECT_TRUE(ports.insert(p).second) << p << " handed out twice";
    }
    // Held, the port is still free for the listener that is to take it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(held.front()->port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 1), 0);
    ::close(fd);
}

// What the program's authorisation request gets from the identity server, by the callback port
// its redirect URI names: the sign-in page's redirect, or an error page.
int authorize_status(const IdentityServer& server, uint16_t callback_port) {
    const std::string url = server.origin() +
                            "/connect/authorize?response_type=code&client_id=zyq-desktop&redirect_uri=http%3A%2F%2F"
                            "localhost%3A" +
                            std::to_string(callback_port) +
                            "%2Fcallback&scope=openid%20profile%20webapi%20offline_access&state=s"
                            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256";
    QProcess curl;
    // The server is on this machine: a proxy of the environment has no part in it.
    curl.start("curl", {"-sS", "--noproxy", "*", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "20",
                        QString::fromStdString(url)});
    if (!curl.waitForFinished(30000) || curl.exitCode() != 0) return -1;
    return curl.readAllStandardOutput().toInt();
}

TEST(IdentityServerPeer, ListensOnAPortOfItsOwnAndTakesAnyCallbackPortOnLocalhost) {
    IdentityServer server;
    ASSERT_TRUE(server.ok()) << server.error();
    EXPECT_TRUE(loopback_port_accepts(server.port()));
    for (uint16_t callback : {uint16_t(8765), uint16_t(23456), uint16_t(61234)}) {
        const int status = authorize_status(server, callback);
        EXPECT_GE(status, 300) << callback;
        EXPECT_LT(status, 400) << callback;
    }
}

// The test below, run again as a process of its own: starts the identity server and a long
// child, both sharing its output, reports the server's port, and aborts as a failed assertion
// with a thread still running does.
[[noreturn]] void abort_while_serving(const char* port_file) {
    IdentityServer server;
    QProcess sleeper;
    sleeper.setProcessChannelMode(QProcess::ForwardedChannels);
    end_with_test(sleeper);
    sleeper.start("sleep", {"600"});
    if (server.ok() && sleeper.waitForStarted(10000)) std::ofstream(port_file) << server.port() << "\n";
    std::abort();
}

TEST(IdentityServerPeer, EndsWithATestProcessThatAborts) {
    if (const char* port_file = std::getenv("ZYQ_PEERS_ABORT_REPORT")) abort_while_serving(port_file);
    const std::string port_file = ::testing::TempDir() + "/peers-port-" + std::to_string(::getpid());
    std::remove(port_file.c_str());
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ::setenv("ZYQ_PEERS_ABORT_REPORT", port_file.c_str(), 1);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execl("/proc/self/exe", "test_peers_test", "--gtest_filter=IdentityServerPeer.EndsWithATestProcessThatAborts",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::unsetenv("ZYQ_PEERS_ABORT_REPORT");
    ::close(out[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;

    // ctest reads a test's output until every holder of the pipe has closed it: the server and
    // the other child must have gone with the test process.
    std::string output;
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) ended = true;
        else output.append(buf, size_t(n));
    }
    ::close(out[0]);
    EXPECT_TRUE(ended) << "the test process's output is still held open\n" << output;
    unsigned port = 0;
    ASSERT_TRUE(std::ifstream(port_file) >> port) << output;
    std::remove(port_file.c_str());
    EXPECT_FALSE(loopback_port_accepts(uint16_t(port))) << "the identity server outlived its test";
}

}  // namespace
}  // namespace zyq::testing

// What a test binary sees of its environment; the test below reads it from a second run.
TEST(TestBinaries, ShowTheirEnvironment) {
    for (const char* name : {"ZYQ_CONFIG", "HOME"})
        std::printf("%s=%s\n", name, std::getenv(name) ? std::getenv(name) : "");
}

// Started by hand, without the launcher's environment, a test binary takes its loopback
// configuration and private home all the same: never the built-in origins or the user's files.
TEST(TestBinaries, RunByHandTakeTheirLoopbackConfiguration) {
    const std::string config = std::getenv("ZYQ_CONFIG");
    const std::string home = std::getenv("HOME");
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("ZYQ_CONFIG");
    env.remove("ZYQ_TEST_RELAUNCHED");
    env.remove("ZYQ_TEST_LAUNCHED");
    env.insert("HOME", "/nonexistent-user-home");
    run.setProcessEnvironment(env);
    run.start("/proc/self/exe", {"--gtest_filter=TestBinaries.ShowTheirEnvironment"});
    ASSERT_TRUE(run.waitForFinished(60000));
    const std::string out = run.readAllStandardOutput().toStdString();
    EXPECT_EQ(run.exitCode(), 0) << out;
    EXPECT_NE(out.find("ZYQ_CONFIG=" + config + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("HOME=" + home + "\n"), std::string::npos) << out;
}
