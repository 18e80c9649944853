#pragma once
// A fresh temporary folder that becomes the current directory for one test
// (the engine reads and writes relative to it) and is removed afterwards.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace kova::test {

class ScratchDir {
public:
    ScratchDir() : previous(std::filesystem::current_path()) {
        std::random_device random;
        for (int attempt = 0;; ++attempt) {
            path = std::filesystem::temp_directory_path() / ("kova-test-" + std::to_string(random()));
            // create_directory is false when the folder already exists.
            if (std::filesystem::create_directory(path)) break;
            if (attempt == 100) std::abort();
        }
        std::filesystem::current_path(path);
    }
    ~ScratchDir() {
        std::filesystem::current_path(previous);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::filesystem::path path;

private:
    std::filesystem::path previous;
};

inline void WriteFile(const std::filesystem::path& file, const std::string& text) {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// What a file the engine writes in text mode holds for these lines: on
// Windows every line end is CR LF.
inline std::string TextLines(std::string text) {
#ifdef _WIN32
    std::string crlf;
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
#else
    return text;
#endif
}

inline std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kova::test
