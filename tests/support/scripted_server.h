#pragma once
// A speech-recognition server on loopback that tests script: it records
// every request's raw bytes and answers each connection as told (a canned
// HTTP reply, closing without an answer, or never answering). Connections
// are served one at a time on the server's own thread. Compiled once into
// the test support library, so the suites that use it do not each compile
// Asio.
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kova::test {

class ScriptedServer {
public:
    // Trickle sends the reply one byte a second. AnswerAtOnce sends the
    // reply without waiting for a request, as a server does that answers
    // bytes it cannot parse with an error page.
    enum class Behaviour { Reply, CloseWithoutAnswer, NeverAnswer, Trickle, AnswerAtOnce };

    explicit ScriptedServer(unsigned short port = 0);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    unsigned short Port() const;

    // The answer to every following connection.
    void Answer(std::string rawReply);
    // One answer per connection, in turn; the last one repeats.
    void AnswerInTurn(std::vector<std::string> rawReplies);
    // One behaviour and reply per connection, in turn; the last one repeats.
    void Script(std::vector<std::pair<Behaviour, std::string>> turnsInOrder);
    // Whether request bytes are kept (long runs count them only).
    void KeepRequests(bool keep);
    int RequestCount() const;
    // Every nth request gets a 500 without a text instead of the answer.
    void FailEvery(int n);
    // Waits this long after a request before answering it.
    void DelayAnswers(int ms);
    // While held, a request is read and then waits for Release before it
    // is answered, so a test decides when an exchange may end.
    void Hold();
    void Release();
    // The answer to the engine's server probe (a request whose audio is
    // the probe's few bytes) instead of the usual one.
    void AnswerProbes(std::string rawReply);
    void Misbehave(Behaviour b);

    // How long the server itself took to answer each request, in ms.
    std::vector<double> AnswerMs() const;
    std::vector<std::string> Requests() const;

    static std::string HttpReply(int status, const std::string& body);

private:
    struct State;
    std::unique_ptr<State> state;
};

}  // namespace kova::test
