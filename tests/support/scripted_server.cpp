#include "support/scripted_server.h"

#include <boost/asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/read_request.h"

namespace kova::test {

struct ScriptedServer::State {
    explicit State(unsigned short port) : acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), port}) {}

    void Serve();

    boost::asio::io_context ioc;
    // Built from ioc, so it must stay declared after it. Port 0 lets the system choose a free
    // port, which Port() reads back.
    boost::asio::ip::tcp::acceptor acceptor;
    mutable std::mutex mutex;
    std::condition_variable released;
    bool held = false;
    std::string probeReply;
    // Atomic because the Trickle loop reads it without the mutex.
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

ScriptedServer::ScriptedServer(unsigned short port) : state(std::make_unique<State>(port)) {
    // The raw pointer stays valid because the destructor joins the thread before state is freed.
    state->thread = std::thread([s = state.get()] { s->Serve(); });
}

ScriptedServer::~ScriptedServer() {
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Set under the mutex so that Serve cannot miss the notification between testing its wait
        // condition and going to sleep.
        state->stopping = true;
    }
    state->released.notify_all();
    // Wake the blocking accept with a connection of our own.
    boost::system::error_code ignored;
    boost::asio::ip::tcp::socket poke(state->ioc);
    poke.connect(state->acceptor.local_endpoint(), ignored);
    // Returns only after the exchange in progress ends; under NeverAnswer that means the client
    // must have closed its connection.
    state->thread.join();
}

unsigned short ScriptedServer::Port() const { return state->acceptor.local_endpoint().port(); }

void ScriptedServer::Answer(std::string rawReply) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->behaviour = Behaviour::Reply;
    state->reply = std::move(rawReply);
    // Leftover turns would overwrite the new reply at the next connection.
    state->turns.clear();
}

void ScriptedServer::AnswerInTurn(std::vector<std::string> rawReplies) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->behaviour = Behaviour::Reply;
    state->turns = std::move(rawReplies);
    // Needs at least one reply, since back() on an empty vector is undefined.
    state->reply = state->turns.back();
}

void ScriptedServer::Script(std::vector<std::pair<Behaviour, std::string>> turnsInOrder) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->scripted = std::move(turnsInOrder);
    state->behaviour = state->scripted.back().first;
    state->reply = state->scripted.back().second;
    state->turns.clear();
}

void ScriptedServer::KeepRequests(bool keep) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->keepRequests = keep;
}

int ScriptedServer::RequestCount() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    // Counted at accept, so the number can rise before the request shows up in Requests().
    return state->served;
}

void ScriptedServer::FailEvery(int n) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->failEvery = n;
}

void ScriptedServer::DelayAnswers(int ms) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->delayMs = ms;
}

void ScriptedServer::Hold() {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->held = true;
}

void ScriptedServer::Release() {
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->held = false;
    }
    state->released.notify_all();
}

void ScriptedServer::AnswerProbes(std::string rawReply) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->probeReply = std::move(rawReply);
}

void ScriptedServer::Misbehave(Behaviour b) {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->behaviour = b;
}

std::vector<double> ScriptedServer::AnswerMs() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->answerMs;
}

std::vector<std::string> ScriptedServer::Requests() const {
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->requests;
}

std::string ScriptedServer::HttpReply(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

void ScriptedServer::State::Serve() {
    for (;;) {
        // Its destructor closes the connection at the end of each pass, which is all
        // CloseWithoutAnswer needs.
        boost::asio::ip::tcp::socket socket(ioc);
        boost::system::error_code ec;
        acceptor.accept(socket, ec);
        Behaviour b;
        std::string answer;
        int delay;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Checked before anything is counted or taken, so the destructor's own connection uses
            // up no turn.
            if (stopping) return;
            if (!turns.empty()) {
                reply = turns.front();
                // With turns A and B, the first connection removes A; B is then alone and stays
                // for all later ones.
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
            // With failEvery 3, connections 3, 6 and 9 get the 500. Only the reply changes, not
            // the behaviour.
            if (failEvery > 0 && served % failEvery == 0) answer = HttpReply(500, R"({"error":"scripted failure"})");
        }
        if (ec) continue;
        // Skips reading, recording and Hold, but not the delay.
        if (b == Behaviour::AnswerAtOnce) {
            b = Behaviour::Reply;
        } else {
            std::string request = ReadRequest(socket);
            std::unique_lock<std::mutex> lock(mutex);
            // The probe sends 10 bytes: 16 Base64 characters.
            const std::string audioKey = R"("pcmorfile":")";
            const std::size_t audio = request.find(audioKey);
            // Ten bytes encode to 4 * ceil(10 / 3) = 16 characters, so a closing quote at this
            // index means a value of exactly that length. Without the key the sum wraps, but the
            // npos test keeps it from being used as an index.
            const std::size_t probeEnd = audio + audioKey.size() + 16;
            if (!probeReply.empty() && audio != std::string::npos && probeEnd < request.size() &&
                request[probeEnd] == '"') {
                answer = probeReply;
            }
            if (keepRequests) requests.push_back(std::move(request));
            // The wait gives up the mutex, so a test can read the recorded request and call
            // Release meanwhile.
            released.wait(lock, [this] { return !held || stopping; });
        }
        // Taken after the hold, so AnswerMs includes the scripted delay but not the time held.
        const auto received = std::chrono::steady_clock::now();
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        if (b == Behaviour::Reply) {
            boost::asio::write(socket, boost::asio::buffer(answer), ec);
            {
                std::lock_guard<std::mutex> lock(mutex);
                answerMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - received).count());
            }
            // Ends the reply but keeps receiving: closing with request bytes unread, as after
            // AnswerAtOnce, could reset the connection and lose the reply.
            socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
            // Wait for the client to close, so it reads the whole reply.
            char byte;
            while (!ec) socket.read_some(boost::asio::buffer(&byte, 1), ec);
        } else if (b == Behaviour::Trickle) {
            // Stops as soon as the client has given up, so the next
            // connection is not kept waiting behind this one.
            for (std::size_t i = 0; i < answer.size() && !ec && !stopping; ++i) {
                boost::asio::write(socket, boost::asio::buffer(&answer[i], 1), ec);
                // 50 ticks of 20 ms make the second between bytes, and a client that leaves is
                // noticed within about one tick.
                for (int tick = 0; tick < 50 && !ec; ++tick) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    socket.non_blocking(true);
                    char byte;
                    socket.read_some(boost::asio::buffer(&byte, 1), ec);
                    socket.non_blocking(false);
                    // No data yet only means the client is still connected; any other error ends
                    // both loops.
                    if (ec == boost::asio::error::would_block) ec = {};
                }
            }
        } else if (b == Behaviour::NeverAnswer) {
            char byte;  // hold the connection until the client gives up
            while (!ec) socket.read_some(boost::asio::buffer(&byte, 1), ec);
        }
    }
}

}  // namespace kova::test
