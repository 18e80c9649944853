#pragma once
// English speech recognition with pocketsphinx (pocketsphinx-en-us), with a
// grammar per language made from the vocabulary when one is given. One
// decoder, used by one request at a time.
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct ps_decoder_s;
struct cmd_ln_s;

namespace kova::asr_server {

class Recogniser {
public:
    // Throws std::runtime_error when the model cannot be loaded.
    Recogniser(const std::string& modelDir, nlohmann::ordered_json vocabulary);
    ~Recogniser();

    // 16 kHz mono samples to text (numbers as digits); thread-safe.
    std::string Recognise(const std::vector<int16_t>& samples, const std::string& lang);

private:
    std::string SearchFor(const std::string& lang);

    nlohmann::ordered_json vocabulary;
    std::mutex mutex;
    cmd_ln_s* config = nullptr;
    ps_decoder_s* decoder = nullptr;
    std::string openSearch;
    std::set<std::string> grammars;  // languages whose grammar is loaded
};

}  // namespace kova::asr_server
