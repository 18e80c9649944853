#pragma once
// A speech-recognition server on loopback that tests script: it records
// every request's raw bytes and answers each connection as told (a canned
// HTTP reply, closing without an answer, or never answering). Connections
// are served one at a time on the server's own thread.
#include <boost/asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kova::test {

class ScriptedServer {
public:
    // Trickle sends the reply one byte a second. AnswerAtOnce sends the
    // reply without waiting for a request, as a server does that answers
    // bytes it cannot parse with an error page.
    enum class Behaviour { Reply, CloseWithoutAnswer, NeverAnswer, Trickle, AnswerAtOnce };

    explicit ScriptedServer(unsigned short port = 0)
        : acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), port}) {
        thread = std::thread([this] { Serve(); });
    }
    ~ScriptedServer() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        released.notify_all();
        // Wake the blocking accept with a connection of our own.
        boost::system::error_code ignored;
        boost::asio::ip::tcp::socket poke(ioc);
        poke.connect(acceptor.local_endpoint(), ignored);
        thread.join();
    }

    unsigned short Port() const { return acceptor.local_endpoint().port(); }

    // The answer to every following connection.
    void Answer(std::string rawReply) {
        std::lock_guard<std::mutex> lock(mutex);
        behaviour = Behaviour::Reply;
        reply = std::move(rawReply);
        turns.clear();
    }
    // One answer per connection, in turn; the last one repeats.
    void AnswerInTurn(std::vector<std::string> rawReplies) {
        std::lock_guard<std::mutex> lock(mutex);
        behaviour = Behaviour::Reply;
        turns = std::move(rawReplies);
        reply = turns.back();
    }
    // One behaviour and reply per connection, in turn; the last one repeats.
    void Script(std::vector<std::pair<Behaviour, std::string>> turnsInOrder) {
        std::lock_guard<std::mutex> lock(mutex);
        scripted = std::move(turnsInOrder);
        behaviour = scripted.back().first;
        reply = scripted.back().second;
        turns.clear();
    }
    // Whether request bytes are kept (long runs count them only).
    void KeepRequests(bool keep) {
        std::lock_guard<std::mutex> lock(mutex);
        keepRequests = keep;
    }
    int RequestCount() const {
        std::lock_guard<std::mutex> lock(mutex);
        return served;
    }
    // Every nth request gets a 500 without a text instead of the answer.
    void FailEvery(int n) {
        std::lock_guard<std::mutex> lock(mutex);
        failEvery = n;
    }
    // Waits this long after a request before answering it.
    void DelayAnswers(int ms) {
        std::lock_guard<std::mutex> lock(mutex);
        delayMs = ms;
    }
    // While held, a request is read and then waits for Release before it
    // is answered, so a test decides when an exchange may end.
    void Hold() {
        std::lock_guard<std::mutex> lock(mutex);
        held = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            held = false;
        }
        released.notify_all();
    }
    // The answer to the engine's server probe (a request whose audio is
    // the probe's few bytes) instead of the usual one.
    void AnswerProbes(std::string rawReply) {
        std::lock_guard<std::mutex> lock(mutex);
        probeReply = std::move(rawReply);
    }
    void Misbehave(Behaviour b) {
        std::lock_guard<std::mutex> lock(mutex);
        behaviour = b;
    }

    // How long the server itself took to answer each request, in ms.
    std::vector<double> AnswerMs() const {
        std::lock_guard<std::mutex> lock(mutex);
        return answerMs;
    }

    std::vector<std::string> Requests() const {
        std::lock_guard<std::mutex> lock(mutex);
        return requests;
    }

    static std::string HttpReply(int status, const std::string& body) {
        return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    }

    // Reads one request: the header, then Content-Length bytes of body.
    template <typename Stream>
    static std::string ReadRequest(Stream& socket) {
        std::string data;
        boost::system::error_code ec;
        boost::asio::read_until(socket, boost::asio::dynamic_buffer(data), "\r\n\r\n", ec);
        const std::size_t headerEnd = data.find("\r\n\r\n");
        if (headerEnd == std::string::npos) return data;
        std::size_t length = 0;
        const std::size_t at = data.find("Content-Length: ");
        if (at != std::string::npos && at < headerEnd) length = std::stoul(data.substr(at + 16));
        const std::size_t total = headerEnd + 4 + length;
        if (data.size() < total) {
            boost::asio::read(socket, boost::asio::dynamic_buffer(data), boost::asio::transfer_exactly(total - data.size()),
                              ec);
        }
        return data;
    }

private:
    void Serve() {
        for (;;) {
            boost::asio::ip::tcp::socket socket(ioc);
            boost::system::error_code ec;
            acceptor.accept(socket, ec);
            Behaviour b;
            std::string answer;
            int delay;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping) return;
                if (!turns.empty()) {
                    reply = turns.front();
                    if (turns.size() > 1) turns.erase(turns.begin());
                }
                if (!scripted.empty()) {
                    behaviour = scripted.front().first;
                    reply = scripted.front().second;
                    if (scripted.size() > 1) scripted.erase(scripted.begin());
                }
                b = behaviour;
                answer = reply;
                delay = delayMs;
                ++served;
                if (failEvery > 0 && served % failEvery == 0) answer = HttpReply(500, R"({"error":"scripted failure"})");
            }
            if (ec) continue;
            if (b == Behaviour::AnswerAtOnce) {
                b = Behaviour::Reply;
            } else {
                std::string request = ReadRequest(socket);
                std::unique_lock<std::mutex> lock(mutex);
                // The probe sends 10 bytes: 16 Base64 characters.
                const std::string audioKey = R"("pcmorfile":")";
                const std::size_t audio = request.find(audioKey);
                const std::size_t probeEnd = audio + audioKey.size() + 16;
                if (!probeReply.empty() && audio != std::string::npos && probeEnd < request.size() &&
                    request[probeEnd] == '"') {
                    answer = probeReply;
                }
                if (keepRequests) requests.push_back(std::move(request));
                released.wait(lock, [this] { return !held || stopping; });
            }
            const auto received = std::chrono::steady_clock::now();
            if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            if (b == Behaviour::Reply) {
                boost::asio::write(socket, boost::asio::buffer(answer), ec);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    answerMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - received).count());
                }
                socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
                // Wait for the client to close, so it reads the whole reply.
                char byte;
                while (!ec) socket.read_some(boost::asio::buffer(&byte, 1), ec);
            } else if (b == Behaviour::Trickle) {
                // Stops as soon as the client has given up, so the next
                // connection is not kept waiting behind this one.
                for (std::size_t i = 0; i < answer.size() && !ec && !stopping; ++i) {
                    boost::asio::write(socket, boost::asio::buffer(&answer[i], 1), ec);
                    for (int tick = 0; tick < 50 && !ec; ++tick) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        socket.non_blocking(true);
                        char byte;
                        socket.read_some(boost::asio::buffer(&byte, 1), ec);
                        socket.non_blocking(false);
                        if (ec == boost::asio::error::would_block) ec = {};
                    }
                }
            } else if (b == Behaviour::NeverAnswer) {
                char byte;  // hold the connection until the client gives up
                while (!ec) socket.read_some(boost::asio::buffer(&byte, 1), ec);
            }
        }
    }

    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor acceptor;
    mutable std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    std::string probeReply;
    std::atomic<bool> stopping{false};
    Behaviour behaviour = Behaviour::Reply;
    std::string reply = HttpReply(200, R"({"text":""})");
    std::vector<std::string> turns;
    std::vector<std::pair<Behaviour, std::string>> scripted;
    int delayMs = 0;
    int failEvery = 0;
    bool keepRequests = true;
    int served = 0;
    std::vector<double> answerMs;
    std::vector<std::string> requests;
    std::thread thread;
};

}  // namespace kova::test
