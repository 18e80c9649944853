#pragma once
// Runs one of the project's programs as a child process, its output going
// to a file that the test reads.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace kova::test {

class ChildProcess {
public:
    ChildProcess(const std::string& program, std::vector<std::string> args, const std::string& outputFile,
                 std::vector<std::pair<std::string, std::string>> env = {})
        : output(outputFile) {
        pid = fork();
        if (pid == 0) {
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            FILE* out = std::fopen(outputFile.c_str(), "w");
            if (out) {
                dup2(fileno(out), 1);
                dup2(fileno(out), 2);
            }
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
    }
    ~ChildProcess() {
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    std::string Output() const { return ReadFile(output); }
    // Polls the output for text, at most limitMs.
    bool WaitForOutput(const std::string& text, int limitMs = 20000) const {
        for (int waited = 0; waited < limitMs; waited += 20) {
            if (Output().find(text) != std::string::npos) return true;
            usleep(20000);
        }
        return false;
    }
    void Signal(int signal) { kill(pid, signal); }
    // The exit status, or -1 when it did not exit normally within limitMs.
    int Wait(int limitMs = 20000) {
        for (int waited = 0; waited < limitMs; waited += 20) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(20000);
        }
        return -1;
    }

private:
    std::string output;
    pid_t pid = -1;
    bool exited = false;
};

}  // namespace kova::test
