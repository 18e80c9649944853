// The shipped programs as a user runs them: the reference recognition
// server on real speech and bad requests, the demo host and its signals.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>
#include <vector>

#include "asr/asr_client.h"
#include "common/audio_format.h"
#include "common/base64.h"
#include "common/utterance_buffer.h"
#include "common/json.h"
#include "support/recording_console.h"
#include "support/child_process.h"
#include "support/config_fixture.h"
#include "support/test_pki.h"

namespace kova {
namespace {

namespace http = boost::beast::http;

// Status 0 means that no HTTP reply could be read; body then holds the error text instead of a
// reply.
struct Reply {
    int status = 0;
    std::string body;
};

// Sends one request on a fresh connection and blocks until the reply is read. A failed connect or
// write throws; only a failed read is turned into status 0.
Reply Post(unsigned short port, const std::string& body) {
    boost::asio::io_context ioc;
    boost::beast::tcp_stream stream(ioc);
    stream.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    http::request<http::string_body> req{http::verb::post, "/transcribe", 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    // Sets Content-Length from the body, so it has to follow the assignment of the body.
    req.prepare_payload();
    http::write(stream, req);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    boost::beast::error_code ec;
    http::read(stream, buffer, parser, ec);
    if (ec) return {0, ec.message()};  // no reply: status 0
    return {static_cast<int>(parser.get().result_int()), parser.get().body()};
}

// Returns the samples without the 44-byte header of a plain WAV file. A file that is absent or
// holds no samples gives an empty string, which the callers assert against before using it.
std::string SpokenCommandPcm() {
    std::ifstream in(std::string(KOVA_SPEECH_DIR) + "/one_command.wav", std::ios::binary);
    const std::string wav((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return wav.size() > 44 ? wav.substr(44) : "";
}

// Each test gets a server started by SetUp with the default options; a test that needs others
// calls Start again, which replaces the server and updates port.
class AsrServer : public ::testing::Test {
protected:
    void SetUp() override { Start({}); }
    void Start(std::vector<std::string> extra) {
        // Port 0 lets the system choose a free port, which is then read back from the server's
        // output. The body limit is set low enough for a test to exceed it with a modest request.
        std::vector<std::string> args{"--port", "0", "--vocab", std::string(KOVA_SOURCE_DIR) + "/cfg/kova_vocab.json",
                                      "--max-body", "1000000"};
        args.insert(args.end(), extra.begin(), extra.end());
        // Destroys the previous server object first. The assignment below alone would construct
        // the new one while the old one still existed.
        server.reset();
        // A log of its own per start: the last one's line must not be read as this one's.
        const std::string log = "server" + std::to_string(++starts) + ".log";
        server = std::make_unique<test::ChildProcess>(KOVA_ASR_SERVER, args, (dir.path / log).string());
        ASSERT_TRUE(server->WaitForOutput("listening on")) << server->Output();
        std::smatch match;
        // Kept in a named string because the match holds iterators into it; a temporary would
        // leave them dangling.
        const std::string output = server->Output();
        ASSERT_TRUE(std::regex_search(output, match, std::regex("listening on (https://)?127\\.0\\.0\\.1:(\\d+)")));
        port = static_cast<unsigned short>(std::stoi(match[2]));
    }
    test::ScratchDir dir;
    std::unique_ptr<test::ChildProcess> server;
    unsigned short port = 0;
    int starts = 0;
};

// Looks for two words of the command rather than the full sentence, so small differences in the
// recognised text do not fail the test.
TEST_F(AsrServer, RecognisesASpokenCommandWithTheVocabularyGrammar) {
    const std::string pcm = SpokenCommandPcm();
    ASSERT_FALSE(pcm.empty());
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

// Each row is a request with a different defect and a fragment of the error it must produce. The
// last body, 1100000 bytes, is over the 1000000 that Start passes as --max-body.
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
    // "AAAAAA==" decodes to four zero bytes, two silent 16-bit samples: a valid request whose text
    // may be empty but must still be a string.
    const Reply silence = Post(port, R"({"pcmorfile":"AAAAAA==","type":"pcm","language":"en"})");
    EXPECT_EQ(silence.status, 200) << "still serving";
    EXPECT_TRUE(Json::parse(silence.body)["text"].is_string());
}

TEST_F(AsrServer, ServesTheEngineOverTlsAndNothingInPlainHttp) {
    test::MakeTestPki(dir.path.string());
    // Replaces the plain server from SetUp; port now names the TLS one, so the configuration below
    // has to be built after this call.
    Start({"--tls-cert", (dir.path / "server.pem").string(), "--tls-key", (dir.path / "server.key").string()});
    const std::string pcm = SpokenCommandPcm();
    ASSERT_FALSE(pcm.empty());
    UtteranceBuffer utterance(kRingBytes);
    // memcpy checks no bounds, so the recording must fit in the kRingBytes buffer.
    std::memcpy(utterance.Data(), pcm.data(), pcm.size());
    const Json vocabulary = {{"en", {{"UserCtx", ""}}}};
    const Messages messages;
    AsrClient client(utterance, vocabulary, messages);
    const Json config = {{"lang", "en"}, {"asr_server_ip", "localhost"}, {"asr_server_port", std::to_string(port)},
                         {"asr_server_tls", true}, {"asr_server_ca_file", (dir.path / "ca.pem").string()}};
    // Keeps what the exchange prints out of the test report. The capture is ended before the
    // assertions, so their messages are still shown.
    testing::internal::CaptureStdout();
    const int result = client.Transcribe(ReadAsrSettings(config, "cfg/kova_config.json"), static_cast<int32_t>(pcm.size()));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(result, 0) << server->Output();
    EXPECT_NE(client.LastText().find("open"), std::string::npos) << client.LastText();
    EXPECT_NE(client.LastText().find("chart"), std::string::npos) << client.LastText();

    // A plain HTTP client gets no answer from the TLS port.
    EXPECT_EQ(Post(port, R"({"pcmorfile":"AAAA","type":"pcm","language":"en"})").status, 0);
    // Waits for the line instead of searching the output at once, because the server may write it
    // after the client has already seen the connection end.
    EXPECT_TRUE(server->WaitForOutput("TLS handshake failed: ")) << server->Output();
}

// Over its connection cap the server answers a TLS client in TLS: the
// client reads a 503 that names the server, not a broken handshake.
TEST_F(AsrServer, OverTheCapATlsClientReadsTheRefusal) {
    test::MakeTestPki(dir.path.string());
    Start({"--tls-cert", (dir.path / "server.pem").string(), "--tls-key", (dir.path / "server.key").string(),
           "--max-connections", "1"});
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket held(ioc);  // takes the one place, sends nothing
    held.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    // connect can return before the server has accepted the connection. The pause gives the server
    // time to count it, or the client below could take the one place itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    UtteranceBuffer utterance(kRingBytes);
    const Json vocabulary = {{"en", {{"UserCtx", ""}}}};
    test::RecordingConsole console;
    const Messages messages([] { return int64_t{0}; }, (dir.path / "log").string(), console);
    AsrClient client(utterance, vocabulary, messages);
    const Json config = {{"lang", "en"}, {"asr_server_ip", "localhost"}, {"asr_server_port", std::to_string(port)},
                         {"asr_server_tls", true}, {"asr_server_ca_file", (dir.path / "ca.pem").string()}};
    // No recording is loaded into the buffer: the exchange is expected to end in the refusal,
    // whatever the audio holds.
    EXPECT_EQ(client.Transcribe(ReadAsrSettings(config, "cfg/kova_config.json"), 3200), -1);
    EXPECT_EQ(console.Log(), "exception: the server localhost:" + std::to_string(port) +
                                 " answered 503 Service Unavailable: {\"error\":\"too many connections\"}\n")
        << server->Output();
}

// Clients that connect and send nothing (no request, no TLS handshake) are
// closed after 10 s: 64 of them, opened first, cannot keep a real request
// sent 11 s later from being recognised. Plain and over TLS.
TEST_F(AsrServer, IdleConnectionsCannotHoldTheServer) {
    test::MakeTestPki(dir.path.string());
    const std::string pcm = SpokenCommandPcm();
    ASSERT_FALSE(pcm.empty());
    UtteranceBuffer utterance(kRingBytes);
    std::memcpy(utterance.Data(), pcm.data(), pcm.size());
    const Json vocabulary = {{"en", {{"UserCtx", ""}}}};
    // The first pass uses the plain server from SetUp and the second restarts it with TLS. The
    // idle sockets belong to one pass and close at its end.
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        if (tls) {
            Start({"--tls-cert", (dir.path / "server.pem").string(), "--tls-key", (dir.path / "server.key").string()});
        }
        boost::asio::io_context ioc;
        // Holds the sockets open through the request below; if they closed earlier, the server
        // would not have to drop them itself.
        std::vector<boost::asio::ip::tcp::socket> idle;
        for (int i = 0; i < 64; ++i) {
            idle.emplace_back(ioc);
            idle.back().connect({boost::asio::ip::make_address("127.0.0.1"), port});
        }
        // One second past the server's 10 s limit, counted from the last connect, so every idle
        // connection is due to be closed by then.
        std::this_thread::sleep_for(std::chrono::seconds(11));
        Json config = {{"lang", "en"}, {"asr_server_ip", "localhost"}, {"asr_server_port", std::to_string(port)}};
        if (tls) {
            config["asr_server_tls"] = true;
            config["asr_server_ca_file"] = (dir.path / "ca.pem").string();
        }
        const Messages messages;
        AsrClient client(utterance, vocabulary, messages);
        testing::internal::CaptureStdout();
        const int result =
            client.Transcribe(ReadAsrSettings(config, "cfg/kova_config.json"), static_cast<int32_t>(pcm.size()));
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(result, 0) << out << server->Output();
        EXPECT_NE(client.LastText().find("chart"), std::string::npos) << client.LastText();
        // Shows that the server's own time limit closed a connection, since a successful request
        // alone would not prove it.
        EXPECT_NE(server->Output().find("closed a connection: no complete request within 10 s"), std::string::npos)
            << server->Output();
    }
}

// The test creates no server.pem, so the complaint has to be about the missing option and not
// about the file.
TEST(AsrServerOptions, ACertificateWithoutItsKeyIsRefused) {
    test::ScratchDir dir;
    test::ChildProcess server(KOVA_ASR_SERVER, {"--port", "0", "--tls-cert", "server.pem"},
                              (dir.path / "server.log").string());
    // Status 2 marks a wrong command line; the port that is in use, in the next test, gives 1.
    EXPECT_EQ(server.Wait(), 2);
    EXPECT_NE(server.Output().find("kova-asr-server: --tls-cert and --tls-key go together"), std::string::npos)
        << server.Output();
}

// A port already taken is the step and the system's message and code, with
// nothing of the networking library's sources.
TEST(AsrServerOptions, APortInUseIsOneLineWithoutLibrarySources) {
    test::ScratchDir dir;
    boost::asio::io_context ioc;
    // Binds and listens on a port the system picks and keeps it for the whole test, so the
    // server's own bind to the same port must fail.
    boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
    test::ChildProcess server(KOVA_ASR_SERVER, {"--port", std::to_string(taken.local_endpoint().port())},
                              (dir.path / "server.log").string());
    EXPECT_EQ(server.Wait(), 1);
    const std::string out = server.Output();
    // 98 is Linux's number for this error, so the expected line holds on that platform.
    EXPECT_NE(out.find("kova-asr-server: bind: Address already in use (98)\n"), std::string::npos) << out;
    // A Boost error text can carry the source location of the throw, which would show up as a
    // header's name.
    EXPECT_EQ(out.find(".hpp"), std::string::npos) << out;
}

// Runs without an audio device, so no results are expected and the closing line must count 0.
TEST(KovaListen, ExitsCleanlyOnSigint) {
    test::ScratchDir dir;
    test::WriteConfig(test::ValidConfig());
    test::WriteVocabulary("clinic-a");
    test::ChildProcess listen(KOVA_LISTEN, {}, (dir.path / "listen.log").string(),
                              {{"KOVA_AUDIO_DEVICE", "none"}, {"KOVA_LIBRARY", KOVA_LIBRARY_PATH}});
    // The signal is sent only after this line appears, so it reaches a program that is listening
    // and not one still starting up.
    ASSERT_TRUE(listen.WaitForOutput("] listening")) << listen.Output();
    listen.Signal(SIGINT);
    // Status 0 shows that the program handled the signal and ended by itself; the default action
    // of SIGINT would have killed it.
    EXPECT_EQ(listen.Wait(), 0) << listen.Output();
    EXPECT_NE(listen.Output().find("] stopped after 0 result(s)"), std::string::npos) << listen.Output();
}

// Unlike the test above, it writes no configuration before the start.
TEST(KovaListen, AMissingConfigurationIsOneClearLine) {
    test::ScratchDir dir;
    test::ChildProcess listen(KOVA_LISTEN, {}, (dir.path / "listen.log").string());
    EXPECT_EQ(listen.Wait(), 1);
    // Compares the whole output, so any additional line fails the test too.
    EXPECT_EQ(listen.Output(), "kova-listen: no cfg/kova_config.json here; run it in the folder that holds cfg/\n");
}

}  // namespace
}  // namespace kova
