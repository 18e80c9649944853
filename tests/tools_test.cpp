// The shipped programs as a user runs them: the reference recognition
// server on real speech and bad requests, the demo host and its signals.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <iterator>
#include <regex>

#include "common/base64.h"
#include "common/json.h"
#include "support/child_process.h"
#include "support/config_fixture.h"

namespace kova {
namespace {

namespace http = boost::beast::http;

struct Reply {
    int status = 0;
    std::string body;
};

Reply Post(unsigned short port, const std::string& body) {
    boost::asio::io_context ioc;
    boost::beast::tcp_stream stream(ioc);
    stream.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    http::request<http::string_body> req{http::verb::post, "/transcribe", 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    http::write(stream, req);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    boost::beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    return {static_cast<int>(parser.get().result_int()), parser.get().body()};
}

class AsrServer : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<test::ChildProcess>(
            KOVA_ASR_SERVER, std::vector<std::string>{"--port", "0", "--vocab", std::string(KOVA_SOURCE_DIR) + "/cfg/kova_vocab.json",
                                                      "--max-body", "1000000"},
            (dir.path / "server.log").string());
        ASSERT_TRUE(server->WaitForOutput("listening on")) << server->Output();
        std::smatch match;
        const std::string log = server->Output();
        ASSERT_TRUE(std::regex_search(log, match, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)")));
        port = static_cast<unsigned short>(std::stoi(match[1]));
    }
    test::ScratchDir dir;
    std::unique_ptr<test::ChildProcess> server;
    unsigned short port = 0;
};

TEST_F(AsrServer, RecognisesASpokenCommandWithTheVocabularyGrammar) {
    std::ifstream in(std::string(KOVA_SPEECH_DIR) + "/one_command.wav", std::ios::binary);
    const std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(wav.size(), 44u);
    const std::string pcm = wav.substr(44);
    const Json body = {{"pcmorfile", Base64Encode(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size())},
                       {"type", "pcm"},
                       {"language", "en"},
                       {"initialPrompt", nullptr}};
    const Reply reply = Post(port, body.dump());
    EXPECT_EQ(reply.status, 200);
    const std::string text = Json::parse(reply.body)["text"].get<std::string>();
    EXPECT_NE(text.find("open"), std::string::npos) << text;
    EXPECT_NE(text.find("chart"), std::string::npos) << text;
    EXPECT_NE(server->Output().find("lang=en audio="), std::string::npos) << "one log line per request";
}

TEST_F(AsrServer, MalformedRequestsGet400AndTheServerKeepsServing) {
    const struct {
        const char* name;
        std::string body;
        const char* error;
    } rows[] = {
        {"not JSON", "{pcmorfile:", "body is not JSON"},
        {"no pcmorfile", R"({"type":"pcm","language":"en"})", "\"pcmorfile\" (Base64 PCM) is missing"},
        {"bad Base64", R"({"pcmorfile":"@@@@","language":"en"})", "not valid Base64"},
        {"too large", std::string(1100000, ' '), "unreadable request"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Reply reply = Post(port, row.body);
        EXPECT_EQ(reply.status, 400);
        EXPECT_NE(Json::parse(reply.body)["error"].get<std::string>().find(row.error), std::string::npos) << reply.body;
    }
    const Reply silence = Post(port, R"({"pcmorfile":"AAAAAA==","type":"pcm","language":"en"})");
    EXPECT_EQ(silence.status, 200) << "still serving";
    EXPECT_TRUE(Json::parse(silence.body)["text"].is_string());
}

TEST(KovaListen, ExitsCleanlyOnSigint) {
    test::ScratchDir dir;
    test::WriteConfig(test::ValidConfig());
    test::WriteVocabulary("clinic-a");
    test::ChildProcess listen(KOVA_LISTEN, {}, (dir.path / "listen.log").string(),
                              {{"KOVA_AUDIO_DEVICE", "none"}, {"KOVA_LIBRARY", KOVA_LIBRARY_PATH}});
    ASSERT_TRUE(listen.WaitForOutput("] listening")) << listen.Output();
    listen.Signal(SIGINT);
    EXPECT_EQ(listen.Wait(), 0) << listen.Output();
    EXPECT_NE(listen.Output().find("] stopped after 0 result(s)"), std::string::npos) << listen.Output();
}

TEST(KovaListen, AMissingConfigurationIsOneClearLine) {
    test::ScratchDir dir;
    test::ChildProcess listen(KOVA_LISTEN, {}, (dir.path / "listen.log").string());
    EXPECT_EQ(listen.Wait(), 1);
    EXPECT_EQ(listen.Output(), "kova-listen: no cfg/kova_config.json here; run it in the folder that holds cfg/\n");
}

}  // namespace
}  // namespace kova
