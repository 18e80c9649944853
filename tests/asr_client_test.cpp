// The transcription exchange against a real HTTP server on loopback.
#include "asr/asr_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "asr/request_body.h"
#include "common/audio_format.h"
#include "common/json.h"
#include "common/utterance_buffer.h"
#include "support/recording_console.h"
#include "support/scripted_server.h"
#include "support/step_failures.h"
#include "support/wait.h"
#ifndef _WIN32
#include "support/silent_name_service.h"
#endif

namespace kova {
namespace {

using test::ScriptedServer;

// What one exchange left behind: the client's return value, the console's normal output, and in
// err the console's Log() text, not its Err().
struct Outcome {
    int result;
    std::string out, err;
};

class AsrExchange : public ::testing::Test {
protected:
    // Runs before each test, and once more per row in FailuresBeforeAnyConnection, where it undoes
    // the setting the previous row broke. The server is a member, so its port is already known
    // here.
    void SetUp() override {
        config = {{"lang", "en"}, {"asr_server_ip", "127.0.0.1"}, {"asr_server_port", std::to_string(server.Port())}};
        vocabulary = {{"user", "u"}, {"en", {{"UserCtx", "clinic"}}}};
        std::memset(utterance.Data(), 0, utterance.Capacity());
    }
    // One exchange with the settings an engine would read from config now.
    Outcome Transcribe(int32_t length = 10) {
        // Settings are read afresh for each exchange, so a test changes one simply by assigning to
        // config. Nothing here catches an exception: a bad setting has to come out of the client
        // as a result of -1 with a logged line.
        const AsrSettings settings = ReadAsrSettings(config, "cfg/kova_config.json");
        // Clears what earlier exchanges printed, so that out and err hold the lines of this one
        // alone.
        console.Clear();
        Outcome o;
        o.result = client.Transcribe(settings, length);
        o.out = console.Out();
        o.err = console.Log();
        EXPECT_EQ(console.Err(), "");
        return o;
    }
    // Leaves "previous" in lastText, so failures can show they kept it.
    void Prime() {
        server.Answer(ScriptedServer::HttpReply(200, R"({"text":"previous"})"));
        const Outcome o = Transcribe();
        // A failed assertion in a helper leaves only the helper; the calling test carries on.
        ASSERT_EQ(o.result, 0) << o.err;
    }
    ScriptedServer server;
    Json config;
    Json vocabulary;
    UtteranceBuffer utterance{kRingBytes};
    test::RecordingConsole console;
    Messages messages{SystemSeconds, "log", console};
    // Declared after the objects it is built from, so it is destroyed before them. The vocabulary
    // is still empty at this point and SetUp fills it later; the "clinic" in the expected request
    // shows that the client sees the later content.
    AsrClient client{utterance, vocabulary, messages};
};

TEST_F(AsrExchange, RequestOnTheWireByteForByte) {
    // Five bytes, an odd count, show that the length is in bytes and not in samples. In base64, 10
    // 00 f0 gives "EADw", and the remaining ff 7f gives "/38=" with one padding character.
    const uint8_t samples[] = {0x10, 0x00, 0xf0, 0xff, 0x7f};
    std::memcpy(utterance.Data(), samples, sizeof samples);
    server.Answer(ScriptedServer::HttpReply(200, R"({"text":"open the chart"})"));
    const Outcome o = Transcribe(5);
    ASSERT_EQ(o.result, 0) << o.err;

    // Compared as text, so the order of the members and the absence of spaces count. The prompt is
    // the UserCtx entry of the vocabulary for the configured language, "en".
    const std::string body = R"({"pcmorfile":"EADw/38=","type":"pcm","language":"en","initialPrompt":"clinic"})";
    ASSERT_EQ(server.Requests().size(), 1u);
    // The whole request is one string, so an added, missing or reordered header fails here. The
    // User-Agent holds Beast's own version number and changes with the Boost in use.
    EXPECT_EQ(server.Requests()[0],
              "POST /transcribe HTTP/1.1\r\n"
              "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"
              "User-Agent: Boost.Beast/347\r\n"
              "Content-Type: application/json\r\n"
              "Accept: */*\r\n"
              "Connection: close\r\n"
              "Content-Length: " + std::to_string(body.size()) + "\r\n"
              "\r\n" + body);
    EXPECT_EQ(client.LastText(), "open the chart");
    EXPECT_EQ(o.out, "KOVA: text: open the chart\n");
    EXPECT_EQ(o.err, "");
}

TEST_F(AsrExchange, RepliesThatCarryAText) {
    // The longest text accepted; the table of bad replies has the other side of the limit, 2000
    // bytes. It must outlive the rows, since one of them keeps a pointer into it.
    const std::string longest(1999, 'a');
    const struct {
        const char* name;
        std::string reply;
        const char* text;
    } rows[] = {
        {"200", ScriptedServer::HttpReply(200, R"({"text":"next 3","score":0.9})"), "next 3"},
        {"empty text", ScriptedServer::HttpReply(200, R"({"text":""})"), ""},
        {"korean", ScriptedServer::HttpReply(200, "{\"text\":\"\xed\x99\x98\xec\x9e\x90\"}"), "환자"},
        {"no length, ends at close", "HTTP/1.1 200 OK\r\n\r\n{\"text\":\"streamed\"}", "streamed"},
        {"as long as a result holds", ScriptedServer::HttpReply(200, Json{{"text", longest}}.dump()),
         longest.c_str()},
        {"a nested text is no second one", ScriptedServer::HttpReply(200, R"({"x":{"text":"a"},"text":"b"})"), "b"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.Answer(row.reply);
        const Outcome o = Transcribe();
        EXPECT_EQ(o.result, 0) << o.err;
        EXPECT_EQ(client.LastText(), row.text);
        // The line is printed for an empty text as well: that row expects "KOVA: text: " followed
        // directly by the line end.
        EXPECT_EQ(o.out, std::string("KOVA: text: ") + row.text + "\n");
    }
}

// Hundreds of exchanges in a row, each on its own connection and context,
// as a long session makes them: every one gets its own reply whole. On
// Windows this is what showed the heap corrupted by a receive that wrote
// back after its call had returned.
TEST_F(AsrExchange, HundredsOfExchangesInARowEachGetTheirOwnReply) {
    std::vector<std::string> replies;
    for (int i = 0; i < 300; ++i) {
        // The number makes each reply unique, as in {"text":"reply 7"}, so a reply that reached
        // the wrong exchange would show in the comparison below.
        replies.push_back(ScriptedServer::HttpReply(200, R"({"text":"reply )" + std::to_string(i) + R"("})"));
    }
    server.AnswerInTurn(replies);
    server.DelayAnswers(1);  // the client's receive waits, as it does for a real server
    for (int i = 0; i < 300; ++i) {
        const Outcome o = Transcribe();
        // Stops at the first failure: once one exchange has gone wrong, the replies and the
        // counter may be out of step and later mismatches would say nothing new.
        ASSERT_EQ(o.result, 0) << "exchange " << i << ": " << o.err;
        ASSERT_EQ(client.LastText(), "reply " + std::to_string(i));
    }
}

TEST_F(AsrExchange, BadRepliesFailOnceAndKeepTheLastText) {
    const struct {
        const char* name;
        // The reply as raw bytes, so headers can contradict the body. The row over the body limit
        // declares 8388609 bytes, 8 * 1048576 + 1, but sends a single one: it has to be refused by
        // the declared length, without waiting for the data.
        std::string reply;
        ScriptedServer::Behaviour behaviour;
        // A part of the logged line, not all of it. Where it ends in a line break it also pins the
        // end: "answered 404 Error" followed by the break shows that nothing is added for an empty
        // body.
        const char* message;
    } rows[] = {
        // The status first: an error page with a text is still an error.
        {"500 with a text", ScriptedServer::HttpReply(500, R"({"text":"close"})"), ScriptedServer::Behaviour::Reply,
         "exception: the server 127.0.0.1:PORT answered 500 Error: {\"text\":\"close\"}\n"},
        {"503 in plain text", ScriptedServer::HttpReply(503, "too many connections\r\n"),
         ScriptedServer::Behaviour::Reply, "the server 127.0.0.1:PORT answered 503 Error: too many connections\n"},
        {"404 without a body", ScriptedServer::HttpReply(404, ""), ScriptedServer::Behaviour::Reply,
         "the server 127.0.0.1:PORT answered 404 Error\n"},
        {"500 with a binary body", ScriptedServer::HttpReply(500, std::string("\x01\x02\x00x", 4)),
         ScriptedServer::Behaviour::Reply, "the server 127.0.0.1:PORT answered 500 Error\n"},
        {"array", ScriptedServer::HttpReply(200, "[1,2]"), ScriptedServer::Behaviour::Reply,
         "the server 127.0.0.1:PORT answered without a \"text\" string (found a JSON array)"},
        {"no text", ScriptedServer::HttpReply(200, R"({"txt":"x"})"), ScriptedServer::Behaviour::Reply,
         "the server 127.0.0.1:PORT answered without a \"text\" string (found no \"text\")"},
        {"null text", ScriptedServer::HttpReply(200, R"({"text":null})"), ScriptedServer::Behaviour::Reply,
         "(found \"text\" as null)"},
        {"number text", ScriptedServer::HttpReply(200, R"({"text":5})"), ScriptedServer::Behaviour::Reply,
         "(found \"text\" as number)"},
        {"null reply", ScriptedServer::HttpReply(200, "null"), ScriptedServer::Behaviour::Reply,
         "(found a JSON null)"},
        {"empty body", ScriptedServer::HttpReply(200, ""), ScriptedServer::Behaviour::Reply,
         "the server 127.0.0.1:PORT answered with a body that is not JSON: [json.exception.parse_error"},
        {"invalid JSON", ScriptedServer::HttpReply(200, "{text:1}"), ScriptedServer::Behaviour::Reply,
         "answered with a body that is not JSON: [json.exception.parse_error"},
        {"two values", ScriptedServer::HttpReply(200, R"({"text":"a"} {})"), ScriptedServer::Behaviour::Reply,
         "answered with a body that is not JSON: [json.exception.parse_error"},
        {"malformed", "HTTP/1.1 abc\r\n\r\n", ScriptedServer::Behaviour::Reply, "read"},
        {"body over the limit", "HTTP/1.1 200 OK\r\nContent-Length: 8388609\r\n\r\n{",
         ScriptedServer::Behaviour::Reply, "body limit exceeded"},
        {"header over the limit", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(9000, 'x') + "\r\n\r\n",
         ScriptedServer::Behaviour::Reply, "header limit exceeded"},
        {"closed before answering", "", ScriptedServer::Behaviour::CloseWithoutAnswer, "read"},
        {"closed mid-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"text\":", ScriptedServer::Behaviour::Reply,
         "read"},
        {"nested ten thousand deep", ScriptedServer::HttpReply(200, std::string(10000, '[') + std::string(10000, ']')),
         ScriptedServer::Behaviour::Reply, "nests JSON deeper than 64 levels"},
        {"20 MB", "HTTP/1.1 200 OK\r\nContent-Length: 20971520\r\n\r\n" + std::string(1 << 20, ' '),
         ScriptedServer::Behaviour::Reply, "body limit exceeded"},
        // A host reading getHyp_e would see "hello" while the command came
        // from the hidden rest.
        {"NUL in the text", ScriptedServer::HttpReply(200, R"({"text":"hello\u0000open the chart"})"),
         ScriptedServer::Behaviour::Reply, "the server 127.0.0.1:PORT answered with a \"text\" holding a NUL at byte 5\n"},
        // The JSON library keeps the last without a word.
        {"two texts", ScriptedServer::HttpReply(200, R"({"text":"close the chart","text":"open the chart"})"),
         ScriptedServer::Behaviour::Reply, "the server 127.0.0.1:PORT answered with 2 \"text\" members\n"},
        {"three texts, one not a string", ScriptedServer::HttpReply(200, R"({"text":1,"x":{"text":"a"},"text":"b","text":"c"})"),
         ScriptedServer::Behaviour::Reply, "answered with 3 \"text\" members\n"},
        {"text longer than a result holds", ScriptedServer::HttpReply(200, Json{{"text", std::string(2000, 'a')}}.dump()),
         ScriptedServer::Behaviour::Reply,
         "the server 127.0.0.1:PORT answered with a \"text\" of 2000 bytes, more than the 1999 a result holds\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own successful exchange first. That sets the text the failure must
        // keep, and shows that the client and the server recovered from the row before.
        Prime();
        if (row.behaviour == ScriptedServer::Behaviour::Reply) {
            server.Answer(row.reply);
        } else {
            // Lasts until the next Answer, which Prime calls at the start of the following row.
            server.Misbehave(row.behaviour);
        }
        const Outcome o = Transcribe();
        EXPECT_EQ(o.result, -1);
        EXPECT_EQ(o.out, "");
        // Finding the prefix at position 0 means that the line starts with it.
        EXPECT_EQ(o.err.rfind("exception: ", 0), 0u) << o.err;
        // A server's text must not break the log line: the 503 body ends in a line break of its
        // own, and still just one may appear.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << "one line: " << o.err;
        std::string message = row.message;
        // The server's port is known only at run time, so the rows write PORT in its place. Rows
        // that don't name the address have nothing to replace.
        const std::size_t port = message.find("PORT");
        if (port != std::string::npos) message.replace(port, 4, std::to_string(server.Port()));
        EXPECT_NE(o.err.find(message), std::string::npos) << o.err;
        EXPECT_EQ(client.LastText(), "previous");
    }
}

// The resolve, the connect and every read and write fail in turn.
TEST_F(AsrExchange, EachOperationThatFailsFailsTheExchangeCleanly) {
    // The lambda is one complete exchange, for a text chosen by the helper, which can run it again
    // for each operation it makes fail. Building the reply with dump() keeps it valid JSON
    // whatever characters the text holds.
    const auto steps = test::FailEachOperationInTurn(
        client, "127.0.0.1:" + std::to_string(server.Port()), [this](const std::string& text) {
            server.Answer(ScriptedServer::HttpReply(200, Json{{"text", text}}.dump()));
            const Outcome o = Transcribe();
            return test::ExchangeOutcome{o.result, o.out, o.err};
        });
    // The exact set of names is expected, so an operation that is no longer reached fails the test
    // just like a new one that is not listed.
    EXPECT_EQ(steps, (std::set<std::string>{"resolve", "connect", "write", "read"}));
}

TEST_F(AsrExchange, AServerThatNeverAnswersTimesOut) {
    Prime();
    // Set after Prime, so the priming exchange still runs with the default timeout.
    config["asr_timeout_sec"] = 0.5;
    server.Misbehave(ScriptedServer::Behaviour::NeverAnswer);
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = Transcribe();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(o.result, -1);
    EXPECT_NE(o.err.find("exception: the transcription exchange with 127.0.0.1:"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("timed out after 0.5 s"), std::string::npos) << o.err;
    EXPECT_EQ(client.LastText(), "previous");
    // Far below the 30 s default: the configured bound was the one applied.
    EXPECT_LT(waited, std::chrono::seconds(15));

    // The half-second timeout is still configured here, so the recovery is shown under the same
    // settings that just failed.
    server.Answer(ScriptedServer::HttpReply(200, R"({"text":"back"})"));
    EXPECT_EQ(Transcribe().result, 0) << "the next exchange works again";
    EXPECT_EQ(client.LastText(), "back");
}

#ifndef _WIN32
// A name service that never answers costs the exchange its own deadline,
// not the resolver's (five seconds a try, two tries, each address family),
// and the line says it was the lookup that timed out.
TEST_F(AsrExchange, ASilentNameServiceCostsOnlyTheExchangesDeadline) {
    KOVA_RUN_UNDER_SILENT_NAME_SERVICE();
    Prime();
    // Changed only after Prime, which needs the loopback address to succeed.
    config["asr_server_ip"] = test::kSilentName;
    config["asr_timeout_sec"] = 1;
    const auto start = std::chrono::steady_clock::now();
    const Outcome o = Transcribe();
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(o.result, -1);
    // The whole log is compared, so a second line or a timeout blamed on the connect would fail.
    EXPECT_EQ(o.err, std::string("exception: the name lookup of ") + test::kSilentName + " timed out after 1 s\n");
    // With the resolver's own limits, a single address family would take 5 s * 2 tries = 10 s, far
    // beyond this bound.
    EXPECT_LT(waited, std::chrono::seconds(2)) << "a bound on a hang, not a speed target";
    EXPECT_EQ(client.LastText(), "previous");
}
#endif

TEST_F(AsrExchange, AProbeIsNotHeldBehindAnExchangeInFlightAndEachKeepsItsOwnText) {
    // A second server, so that one exchange can be held open while the fixture's server answers
    // the other at once.
    ScriptedServer slow;
    slow.Answer(ScriptedServer::HttpReply(200, R"({"text":"open the chart"})"));
    slow.Hold();
    Json slowConfig = config;
    slowConfig["asr_server_port"] = std::to_string(slow.Port());
    std::atomic<bool> utteranceDone{false};
    std::string utteranceText;
    // Starts as neither 0 nor -1, so a value that was never written can't pass for a result.
    int utteranceResult = 1;
    std::thread worker([&] {
        // Calls the client directly: the fixture's Transcribe would clear and read the console
        // that both exchanges share. The last argument receives the text of this exchange alone,
        // while LastText is common to both.
        utteranceResult = client.Transcribe(ReadAsrSettings(slowConfig, "cfg/kova_config.json"), 10, &utteranceText);
        utteranceDone = true;
    });
    // Once the request has arrived, the first exchange is certainly waiting for its reply, so the
    // probe below really overlaps with it.
    ASSERT_TRUE(test::WaitUntil([&] { return slow.Requests().size() == 1; }));

    server.Answer(ScriptedServer::HttpReply(200, R"({"text":"probe"})"));
    std::string probeText;
    EXPECT_EQ(client.Transcribe(ReadAsrSettings(config, "cfg/kova_config.json"), 10, &probeText), 0);
    EXPECT_EQ(probeText, "probe");
    EXPECT_EQ(client.LastText(), "probe");
    // Checked before the release: the held exchange can't have finished yet, so the probe got
    // through beside it and not after it.
    EXPECT_FALSE(utteranceDone) << "the probe waited for the exchange in flight";

    slow.Release();
    // The result and the text are plain variables written by the worker and may be read only after
    // the join. The flag is atomic because it is read while the worker runs.
    worker.join();
    EXPECT_EQ(utteranceResult, 0);
    EXPECT_EQ(utteranceText, "open the chart");
    // LastText follows the order of completion, not of starting: the exchange begun first finished
    // last, so its text replaces the probe's.
    EXPECT_EQ(client.LastText(), "open the chart");
}

TEST_F(AsrExchange, FailuresBeforeAnyConnection) {
    const struct {
        const char* name;
        const char* key;
        // A null stands for a missing setting: the key stays in config, and the expected message
        // names the type as null.
        Json value;
        const char* message;
    } rows[] = {
        {"port as a number out of range", "asr_server_port", 70000,
         "cfg/kova_config.json: \"asr_server_port\": must be a port from 1 to 65535"},
        {"port as a list", "asr_server_port", Json::array({8080}), "type must be string, but is array"},
        {"ip missing", "asr_server_ip", nullptr, "type must be string, but is null"},
        {"lang missing", "lang", nullptr, "type must be string, but is null"},
        {"lang number", "lang", 1, "type must be string, but is number"},
        {"unresolvable host", "asr_server_ip", "no-such-host.invalid", "resolve"},
        {"timeout text", "asr_timeout_sec", "5", "type must be number, but is string"},
        {"timeout zero", "asr_timeout_sec", 0, "cfg/kova_config.json: \"asr_timeout_sec\": must be"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Restores a good configuration by hand, because all rows share one fixture and Prime
        // would fail with the previous row's bad value.
        SetUp();
        Prime();
        // Prime itself sends a request in each row, so the test compares with the count taken
        // after it instead of expecting none.
        const std::size_t before = server.Requests().size();
        config[row.key] = row.value;
        const Outcome o = Transcribe();
        EXPECT_EQ(o.result, -1);
        EXPECT_EQ(o.err.rfind("exception: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(row.message), std::string::npos) << o.err;
        EXPECT_EQ(server.Requests().size(), before);
        EXPECT_EQ(client.LastText(), "previous");
    }
}

TEST_F(AsrExchange, ARefusedPortFails) {
    unsigned short closedPort;
    {
        ScriptedServer gone;
        // A port that was open a moment ago and lost its listener at the end of this scope, so the
        // connect is refused at once instead of timing out.
        closedPort = gone.Port();
    }
    config["asr_server_port"] = std::to_string(closedPort);
    const Outcome o = Transcribe();
    EXPECT_EQ(o.result, -1);
    // The system's message and code, the address, and nothing of the
    // networking library's own source files.
    EXPECT_EQ(o.err.rfind("exception: connect with 127.0.0.1:" + std::to_string(closedPort) + ": ", 0), 0u) << o.err;
    // The number of this error differs between systems, 111 on Linux and 10061 on Windows, so it
    // is taken from the library's constant.
    EXPECT_NE(o.err.find(" (" + std::to_string(static_cast<int>(boost::asio::error::connection_refused)) + ")\n"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find(".hpp"), std::string::npos) << o.err;
}

TEST_F(AsrExchange, LengthsOutsideTheUtteranceBufferAreRefused) {
    // The nearest lengths outside the range on either side, -1 and 640001. The upper one follows
    // the buffer's capacity, but the expected message holds 640000 as text and has to be changed
    // along with the buffer size.
    for (int32_t length : {-1, static_cast<int32_t>(utterance.Capacity()) + 1}) {
        const Outcome o = Transcribe(length);
        EXPECT_EQ(o.result, -1);
        EXPECT_NE(o.err.find("outside 0..640000"), std::string::npos) << o.err;
    }
    // The refusal comes before anything is sent: the server has not seen a single request.
    EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace kova
