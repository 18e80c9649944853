// The transcription exchange over TLS, against a real TLS server on
// loopback with certificates the test makes: what travels inside, what is
// trusted, and every refusal with its line and nothing sent.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "asr/asr_client.h"
#include "common/audio_format.h"
#include "common/json.h"
#include "common/utterance_buffer.h"
#include "platform/system_certificates.h"
#include "support/environment.h"
#include "support/scratch_dir.h"
#include "support/recording_console.h"
#include "support/scripted_server.h"
#include "support/step_failures.h"
#include "support/test_pki.h"
#include "support/tls_front.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>


namespace kova {
namespace {

using test::ScriptedServer;
using test::TlsFront;

struct Outcome {
    int result;
    std::string out, err;
};

std::string Reply(const std::string& text) { return ScriptedServer::HttpReply(200, Json{{"text", text}}.dump()); }

// Members are public: the refusal table's rows break the server through them.
class TlsExchange : public ::testing::Test {
public:
    TlsExchange() {
        test::MakeTestPki(dir.path.string());
        front = std::make_unique<TlsFront>(backend.Port(), "server.pem", "server.key");
        config = {{"lang", "en"},
                  {"asr_server_ip", "127.0.0.1"},
                  {"asr_server_port", std::to_string(front->Port())},
                  {"asr_server_tls", true},
                  {"asr_server_ca_file", "ca.pem"}};
        vocabulary = {{"user", "u"}, {"en", {{"UserCtx", "clinic"}}}};
        std::memset(utterance.Data(), 0, utterance.Capacity());
        const uint8_t samples[] = {0x10, 0x00, 0xf0, 0xff, 0x7f};
        std::memcpy(utterance.Data(), samples, sizeof samples);
    }
    Outcome Transcribe() {
        const AsrSettings settings = ReadAsrSettings(config, "cfg/kova_config.json");
        console.Clear();
        Outcome o;
        o.result = client.Transcribe(settings, 10);
        o.out = console.Out();
        o.err = console.Log();
        EXPECT_EQ(console.Err(), "");
        return o;
    }
    std::string FrontAt(const std::string& host) const { return host + ":" + std::to_string(front->Port()); }

    test::ScratchDir dir;
    ScriptedServer backend;
    std::unique_ptr<TlsFront> front;
    Json config;
    Json vocabulary;
    UtteranceBuffer utterance{kRingBytes};
    test::RecordingConsole console;
    Messages messages{SystemSeconds, "log", console};
    AsrClient client{utterance, vocabulary, messages};
};

TEST_F(TlsExchange, InsideTlsTravelsThePlainRequestByteForByte) {
    // By address (verified against the certificate's IP entry, no SNI) and
    // by name (SNI, verified against its DNS entry).
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        backend.Answer(Reply("open the chart"));
        config["asr_server_ip"] = host;

        config["asr_server_tls"] = false;
        config["asr_server_port"] = std::to_string(backend.Port());
        ASSERT_EQ(Transcribe().result, 0);
        config["asr_server_tls"] = true;
        config["asr_server_port"] = std::to_string(front->Port());
        const int handshakes = front->Handshakes();
        const Outcome o = Transcribe();
        ASSERT_EQ(o.result, 0) << o.err;
        EXPECT_EQ(front->Handshakes(), handshakes + 1);
        EXPECT_EQ(front->LastServerName(), host == std::string("localhost") ? "localhost" : "") << "SNI";

        const auto requests = backend.Requests();
        ASSERT_GE(requests.size(), 2u);
        std::string plain = requests[requests.size() - 2];
        const std::string plainHost = std::string("Host: ") + host + ":" + std::to_string(backend.Port());
        ASSERT_NE(plain.find(plainHost), std::string::npos);
        // The only difference: the port the Host line names.
        plain.replace(plain.find(plainHost), plainHost.size(), "Host: " + FrontAt(host));
        EXPECT_EQ(requests.back(), plain);
        EXPECT_EQ(client.LastText(), "open the chart");
        EXPECT_EQ(o.out, "KOVA: text: open the chart\n");
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(TlsExchange, AnImpostorOrABrokenServerGetsNothingAndTheFixedOneWorksAgain) {
    const struct {
        const char* name;
        const char* host;
        std::function<void(TlsExchange&)> breakIt;
        const char* reason;  // after "exception: TLS handshake with HOST:PORT: "
    } rows[] = {
        {"certificate from another CA", "127.0.0.1",
         [](TlsExchange& t) { t.front->UseCertificate("impostor.pem", "impostor.key"); },
         "certificate verify failed (SSL routines) (unable to get local issuer certificate)"},
        {"certificate for another name", "localhost",
         [](TlsExchange& t) { t.front->UseCertificate("wrong_name.pem", "wrong_name.key"); },
         "certificate verify failed (SSL routines) (hostname mismatch)"},
        {"certificate for another address", "127.0.0.1",
         [](TlsExchange& t) { t.front->UseCertificate("wrong_name.pem", "wrong_name.key"); },
         "certificate verify failed (SSL routines) (IP address mismatch)"},
        {"expired certificate", "127.0.0.1",
         [](TlsExchange& t) { t.front->UseCertificate("expired.pem", "expired.key"); },
         "certificate verify failed (SSL routines) (certificate has expired)"},
        {"server that offers TLS 1.1 at most", "127.0.0.1",
         [](TlsExchange& t) { t.front->ServeInTurn({{"server.pem", "server.key"}}, TLS1_1_VERSION); },
         "tlsv1 alert protocol version (SSL routines)"},
        {"plain HTTP server on the TLS port", "127.0.0.1",
         [](TlsExchange& t) {
             t.backend.Misbehave(ScriptedServer::Behaviour::AnswerAtOnce);
             t.config["asr_server_port"] = std::to_string(t.backend.Port());
         },
         "wrong version number (SSL routines)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        config["asr_server_ip"] = row.host;
        config["asr_server_port"] = std::to_string(front->Port());
        backend.Answer(Reply("previous"));
        front->UseCertificate("server.pem", "server.key");
        ASSERT_EQ(Transcribe().result, 0);
        const std::size_t requests = backend.Requests().size();

        backend.Answer(Reply("never seen"));
        row.breakIt(*this);
        const std::string port = config["asr_server_port"].get<std::string>();
        const Outcome o = Transcribe();
        EXPECT_EQ(o.result, -1);
        EXPECT_EQ(o.err, std::string("exception: TLS handshake with ") + row.host + ":" + port + ": " + row.reason +
                             "\n");
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(backend.Requests().size(), requests) << "request bytes reached a server";
        EXPECT_EQ(client.LastText(), "previous");

        // The server fixed: the next exchange goes through.
        config["asr_server_port"] = std::to_string(front->Port());
        front->UseCertificate("server.pem", "server.key");
        backend.Answer(Reply("back"));
        const Outcome fixed = Transcribe();
        EXPECT_EQ(fixed.result, 0) << fixed.err;
        EXPECT_EQ(client.LastText(), "back");
    }
}

// The resolve, the connect and every read and write, the handshake's own
// included, fail in turn; a failed goodbye after the reply costs nothing.
TEST_F(TlsExchange, EachOperationThatFailsFailsTheExchangeCleanly) {
    const auto steps = test::FailEachOperationInTurn(client, FrontAt("127.0.0.1"), [this](const std::string& text) {
        backend.Answer(Reply(text));
        const Outcome o = Transcribe();
        return test::ExchangeOutcome{o.result, o.out, o.err};
    });
    EXPECT_EQ(steps, (std::set<std::string>{"resolve", "connect", "TLS handshake", "write", "read"}));
}

TEST_F(TlsExchange, AServerThatStopsInTheHandshakeCostsTheTimeoutOnly) {
    config["asr_timeout_sec"] = 0.5;
    front->StopInHandshake(true);
    const Outcome o = Transcribe();
    EXPECT_EQ(o.result, -1);
    EXPECT_EQ(o.err, "exception: the TLS handshake with " + FrontAt("127.0.0.1") + " timed out after 0.5 s\n");
    EXPECT_TRUE(backend.Requests().empty());

    front->StopInHandshake(false);
    backend.Answer(Reply("back"));
    EXPECT_EQ(Transcribe().result, 0);
    EXPECT_EQ(client.LastText(), "back");
}

TEST_F(TlsExchange, AServerThatNeverSaysGoodbyeStillGivesItsText) {
    front->HoldAfterReply(true);
    backend.Answer(Reply("open the chart"));
    const Outcome o = Transcribe();
    EXPECT_EQ(o.result, 0) << o.err;
    EXPECT_EQ(client.LastText(), "open the chart");
    EXPECT_EQ(o.err, "");
}

TEST_F(TlsExchange, ACaFileThatCannotBeReadFailsEachExchange) {
    const std::pair<const char*, const char*> rows[] = {
        {"absent", "gone.pem"},
        {"not PEM", "server.key"},
    };
    for (const auto& [name, file] : rows) {
        SCOPED_TRACE(name);
        config["asr_server_ca_file"] = file;
        const Outcome o = Transcribe();
        EXPECT_EQ(o.result, -1);
        EXPECT_EQ(o.err.rfind(std::string("exception: \"asr_server_ca_file\" ") + file + ": cannot load certificates: ",
                              0),
                  0u)
            << o.err;
        EXPECT_EQ(front->Handshakes(), 0);
    }
}

// Without a CA file the system's store decides: our CA is unknown to it
// until the system is told to trust it.
TEST_F(TlsExchange, WithoutACaFileTheSystemsStoreDecides) {
    config.erase("asr_server_ca_file");
    backend.Answer(Reply("trusted"));
    const Outcome refused = Transcribe();
    EXPECT_EQ(refused.result, -1);
    EXPECT_NE(refused.err.find("(unable to get local issuer certificate)"), std::string::npos) << refused.err;

#ifdef _WIN32
    // Wine's ROOT store mirrors the host's CA bundle and takes no
    // additions, so a trusted exchange cannot be set up here. What is
    // checked: the store's certificates reach OpenSSL, every one readable.
    const std::vector<std::string> roots = platform::SystemRootCertificates();
    EXPECT_GT(roots.size(), 10u);
    for (const std::string& der : roots) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(der.data());
        X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
        EXPECT_NE(certificate, nullptr);
        X509_free(certificate);
    }
#else
    // OpenSSL's default paths, which this variable points elsewhere.
    test::SetEnv("SSL_CERT_FILE", (dir.path / "ca.pem").string());
    const Outcome trusted = Transcribe();
    test::UnsetEnv("SSL_CERT_FILE");
    EXPECT_EQ(trusted.result, 0) << trusted.err;
    EXPECT_EQ(client.LastText(), "trusted");
#endif
}

#ifdef _WIN32
// The DLL's OpenSSL reads configuration, certificates and modules only from
// where it was told at build time: folders under Program Files, which only
// administrators can write (a build machine's path would be one any user
// could create on the clinic's machine).
TEST(WindowsOpenSsl, ReadsOnlyFromFoldersAdministratorsOwn) {
    const std::pair<int, const char*> rows[] = {
        {OPENSSL_DIR, "OPENSSLDIR: \"C:/Program Files/"},
        {OPENSSL_ENGINES_DIR, "ENGINESDIR: \"C:/Program Files/"},
        {OPENSSL_MODULES_DIR, "MODULESDIR: \"C:/Program Files/"},
    };
    for (const auto& [which, expected] : rows) {
        const std::string folder = OpenSSL_version(which);
        EXPECT_EQ(folder.rfind(expected, 0), 0u) << folder;
    }
}
#endif

}  // namespace
}  // namespace kova
