/*
 * Turns 16-bit samples into text with one pocketsphinx decoder that all callers share. The
 * constructor loads the model and notes its open search; Recognise then locks the mutex, lets
 * SearchFor choose a search, feeds the audio and converts the hypothesis. SearchFor changes both
 * decoder and grammars, so it must run under that mutex.
 */
#include "recogniser.h"

#include <pocketsphinx.h>

#include <stdexcept>

#include "grammar.h"

namespace kova::asr_server {
namespace {

// Silence around the utterance helps the decoder find its edges.
constexpr std::size_t kPadSamples = 16000 * 3 / 10;

}  // namespace

Recogniser::Recogniser(const std::string& modelDir, nlohmann::ordered_json vocabulary)
    : vocabulary(std::move(vocabulary)) {
    const std::string hmm = modelDir + "/en-us";
    const std::string dict = modelDir + "/cmudict-en-us.dict";
    const std::string lm = modelDir + "/en-us.lm.bin";
    config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-dict", dict.c_str(), "-lm", lm.c_str(),
                         "-logfn", "/dev/null", nullptr);
    if (config) decoder = ps_init(config);
    if (!decoder) throw std::runtime_error("cannot load the pocketsphinx model from " + modelDir);
    openSearch = ps_get_search(decoder);  // the open language model
}

Recogniser::~Recogniser() {
    if (decoder) ps_free(decoder);
    if (config) cmd_ln_free_r(config);
}

std::string Recogniser::SearchFor(const std::string& lang) {
    const std::string name = "kova_" + lang;
    if (grammars.count(name)) return name;
    const std::string jsgf =
        MakeJsgf(vocabulary, lang, [this](const std::string& word) { return ps_lookup_word(decoder, word.c_str()) != nullptr; });
    // Only a grammar the decoder accepted is recorded, so a language without one is tried again on
    // each request and meanwhile uses the open search.
    if (jsgf.empty() || ps_set_jsgf_string(decoder, name.c_str(), jsgf.c_str()) != 0) return openSearch;
    grammars.insert(name);
    return name;
}

std::string Recogniser::Recognise(const std::vector<int16_t>& samples, const std::string& lang) {
    std::lock_guard<std::mutex> lock(mutex);
    // Set on every call, since the previous request may have left another language's search
    // active.
    ps_set_search(decoder, SearchFor(lang).c_str());
    const std::vector<int16_t> silence(kPadSamples, 0);
    ps_start_utt(decoder);
    ps_process_raw(decoder, silence.data(), silence.size(), FALSE, FALSE);
    ps_process_raw(decoder, samples.data(), samples.size(), FALSE, FALSE);
    ps_process_raw(decoder, silence.data(), silence.size(), FALSE, FALSE);
    ps_end_utt(decoder);
    int32 score = 0;
    const char* hyp = ps_get_hyp(decoder, &score);
    // The hypothesis is null when nothing was recognised; that becomes empty text.
    return NumberWordsToDigits(hyp ? hyp : "");
}

}  // namespace kova::asr_server
