#pragma once
// A name service that never answers, for a test that runs again as a child
// process of its own: the child sees an /etc/resolv.conf (bound over the
// machine's in a private mount namespace, so the machine is not changed)
// that names a server on a loopback address of this process, a UDP socket
// that reads every query and answers none. Needs root and unshare(1), as
// CI has; elsewhere the test is skipped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace kova::test {

// Set in the child: its test body runs for real there.
inline constexpr const char* kSilentNameServiceChild = "KOVA_TEST_UNDER_SILENT_NAME_SERVICE";
// What the child looks up: in no hosts file, so it goes to the silent
// server.
inline constexpr const char* kSilentName = "asr.clinic-silent.test";

inline bool UnderSilentNameService() { return std::getenv(kSilentNameServiceChild) != nullptr; }

class SilentNameService {
public:
    SilentNameService() {
        // An address of this process's own: tests run side by side.
        const unsigned pid = static_cast<unsigned>(getpid());
        address = "127.83." + std::to_string((pid >> 8) & 0xff) + "." + std::to_string((pid & 0xff) | 1);
        const char* kAddress = address.c_str();
        socketFd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        inet_pton(AF_INET, kAddress, &at.sin_addr);
        bound = socketFd >= 0 && bind(socketFd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
        if (!bound) return;
        reader = std::thread([this] {
            char query[1500];
            while (recv(socketFd, query, sizeof query, 0) > 0) ++queries;
        });
    }
    ~SilentNameService() {
        if (socketFd >= 0) shutdown(socketFd, SHUT_RDWR);
        if (reader.joinable()) reader.join();
        if (socketFd >= 0) close(socketFd);
    }

    // Runs the current test again in a child under this name service; its
    // output goes to the test's own. false, with why, when the machine
    // does not allow it.
    bool RunCurrentTest(int& status, std::string& why) {
        const char* kAddress = address.c_str();
        if (!bound) {
            why = "no UDP socket on " + address + ":53 (needs root)";
            return false;
        }
        WriteFile("resolv.conf", std::string("nameserver ") + kAddress + "\noptions timeout:5 attempts:2\n");
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
        char self[4096] = {};
        if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
            why = "cannot find this test program";
            return false;
        }
        const std::string probe = "unshare --mount --propagation private true 2>/dev/null";
        if (std::system(probe.c_str()) != 0) {
            why = "unshare --mount is not allowed here";
            return false;
        }
        const std::string conf = (std::filesystem::current_path() / "resolv.conf").string();
        const std::string command = "unshare --mount --propagation private sh -c 'mount --bind \"" + conf +
                                    "\" /etc/resolv.conf && exec env " + std::string(kSilentNameServiceChild) + "=1 \"" +
                                    self + "\" --gtest_filter=" + filter + "'";
        status = std::system(command.c_str());
        return true;
    }
    int Queries() const { return queries; }

private:
    std::string address;
    int socketFd = -1;
    bool bound = false;
    std::atomic<int> queries{0};
    std::thread reader;
};

// In a test body: runs the body again in a child under a silent name
// service and checks it passed, unless this is that child.
#define KOVA_RUN_UNDER_SILENT_NAME_SERVICE()                                                    \
    do {                                                                                      \
        if (!::kova::test::UnderSilentNameService()) {                                        \
            ::kova::test::SilentNameService silent;                                           \
            int status = 0;                                                                   \
            std::string why;                                                                  \
            if (!silent.RunCurrentTest(status, why)) GTEST_SKIP() << why;                     \
            EXPECT_EQ(status, 0) << "the test failed under the silent name service";         \
            EXPECT_GT(silent.Queries(), 0) << "the name service was never asked";            \
            return;                                                                           \
        }                                                                                     \
    } while (0)

}  // namespace kova::test
