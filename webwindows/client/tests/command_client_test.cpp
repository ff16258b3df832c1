// The command client against a listener of the test's own, which plays the
// host: frames that arrive in pieces or several to a read, hosts that close
// or never answer, signals while waiting, large frames, refusals.
#include "windowclient/command_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace windowclient;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// Generous: sanitizers and a busy machine make everything slower.
constexpr auto kPatience = std::chrono::seconds(30);

// Builds an envelope carrying only a title, used in these tests as a payload for framing and
// ordering.
Envelope titled(const std::string& id, const std::string& title) {
  Envelope message = addressedTo(id);
  message.mutable_title()->set_title(title);
  return message;
}

// A listening socket in a folder of its own; accept() gives the host's end
// of a client's connection.
class Listener {
 public:
  // mkdtemp makes a fresh folder for each Listener, so tests do not share socket paths. Because
  // the socket listens with a backlog, a client connects before accept() is called, and the tests
  // rely on that order.
  Listener() {
    std::string pattern = fs::temp_directory_path() / "windowclient-XXXXXX";
    folder_ = ::mkdtemp(pattern.data());
    path_ = folder_ + "/commands.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        ::listen(fd_, 4)) {
      throw std::runtime_error("cannot listen at " + path_);
    }
  }
  // remove_all takes the socket file along with the folder.
  ~Listener() {
    ::close(fd_);
    fs::remove_all(folder_);
  }

  const std::string& path() const { return path_; }
  const std::string& folder() const { return folder_; }

  // The host's end of the next connection; closed when the value goes.
  class Peer {
   public:
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer() { close(); }
    // Sets fd_ to -1 after closing, so a test can end the host early and the destructor then
    // closes nothing twice.
    void close() {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
    }
    // Loops over short sends. A failed send throws, since the client must still be connected while
    // the host writes.
    void write(const std::string& bytes) {
      for (std::size_t at = 0; at < bytes.size();) {
        const ssize_t n =
            ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("the client went away");
        at += static_cast<std::size_t>(n);
      }
    }
    // Everything the client sends until it closes the connection.
    std::string readAll() {
      std::string bytes;
      char buffer[4096];
      // Reads until end of file (0) or an error, so it returns only once the client closes its
      // end.
      for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<std::size_t>(n));
      }
      return bytes;
    }

   private:
    int fd_;
  };

  // Returns the connection the client's constructor queued; a Peer given -1 from a failed accept
  // would fail on its first write.
  Peer accept() { return Peer(::accept(fd_, nullptr, nullptr)); }

 private:
  std::string folder_, path_;
  int fd_ = -1;
};

TEST(CommandClient, NoListenerIsUnreachableNotAnotherError) {
  Listener listener;
  // The first path is missing from a folder that exists, so connect() fails. The second is longer
  // than a socket address holds and is refused before any socket is made. Both must throw
  // Unreachable naming the path.
  const std::string cases[] = {
      listener.folder() + "/nobody.sock",
      listener.folder() + "/" + std::string(120, 'x') + ".sock",
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    try {
      CommandClient client(path);
      ADD_FAILURE() << "connected";
    } catch (const Unreachable& error) {
      EXPECT_THAT(error.what(), HasSubstr(path));
    }
  }
}

TEST(CommandClient, EnvelopesComeWholeHoweverTheBytesArrive) {
  Listener listener;
  CommandClient client(listener.path());
  auto peer = listener.accept();
  const std::string one = windowframing::encodeFrame(titled("w1", "one"));
  const std::string two = windowframing::encodeFrame(titled("w2", "two"));
  // A byte at a time, then two frames and the start of a third in one
  // write, then the rest of the third.
  std::thread host([&] {
    for (char byte : one) {
      peer.write(std::string(1, byte));
      std::this_thread::sleep_for(1ms);
    }
    peer.write(two + one + two.substr(0, 3));
    std::this_thread::sleep_for(20ms);
    peer.write(two.substr(3));
  });
  std::vector<std::string> titles;
  for (int i = 0; i < 4; ++i) {
    const auto message = client.next(Clock::now() + kPatience);
    ASSERT_TRUE(message);
    titles.push_back(message->windowid() + " " + message->title().title());
  }
  host.join();
  EXPECT_EQ(titles,
            (std::vector<std::string>{"w1 one", "w2 two", "w1 one", "w2 two"}));
}

TEST(CommandClient, ATimeoutReturnsNothingAndAClosedPeerThrows) {
  Listener listener;
  CommandClient client(listener.path());
  auto peer = listener.accept();
  const auto start = Clock::now();
  // A timeout gives nothing, and the elapsed-time check shows next() did not return before the
  // deadline.
  EXPECT_FALSE(client.next(start + 200ms));
  EXPECT_GE(Clock::now() - start, 200ms);
  // Still usable after a timeout; then the host ends, with half a frame
  // sent.
  peer.write(windowframing::encodeFrame(titled("w", "still here")));
  ASSERT_TRUE(client.next(Clock::now() + kPatience));
  // Four bytes of a frame followed by a close must end in ConnectionClosed rather than a timeout
  // or a partial envelope.
  peer.write(windowframing::encodeFrame(titled("w", "cut")).substr(0, 4));
  peer.close();
  EXPECT_THROW(client.next(Clock::now() + kPatience), ConnectionClosed);
  // After the close, sending fails with ConnectionClosed.
  EXPECT_THROW(client.send(titled("w", "to nobody")), ConnectionClosed);
}

TEST(CommandClient, AwaitPassesOverOthersAndGivesUpAtTheDeadline) {
  Listener listener;
  CommandClient client(listener.path());
  auto peer = listener.accept();
  peer.write(windowframing::encodeFrame(titled("a", "")) +
             windowframing::encodeFrame(titled("b", "")) +
             windowframing::encodeFrame(titled("a", "")));
  const auto isB = [](const Envelope& m) { return m.windowid() == "b"; };
  // This await reads and drops the first "a" and takes "b"; the third envelope stays in the
  // decoder.
  const auto found = client.await(isB, Clock::now() + kPatience);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->windowid(), "b");
  // The remaining "a" is read and dropped, and with nothing after it this await gives up after 100
  // ms.
  EXPECT_FALSE(client.await(isB, Clock::now() + 100ms));
}

TEST(CommandClient, AnswersErrorsAndSilenceAreToldApart) {
  struct Case {
    const char* name;
    std::vector<Envelope> sent;  // by the host, in order
    const char* outcome;         // "answer", "refused: <reason>", "timed out"
  };
  // The answer is an envelope with a position request, which the filter below takes through
  // has_getpositioninfo().
  const auto answer = positionRequestTo("w");
  // "errorless" is not an error event, so the error prefix must be followed by its separator. An
  // error about "v" is passed over even when nothing else comes.
  const Case cases[] = {
      {"the answer", {answer}, "answer"},
      {"an error about the window",
       {commandTo("w", "error no such window"), answer},
       "refused: no such window"},
      {"errors about others and other texts are passed over",
       {commandTo("v", "error not mine"), commandTo("w", "errorless"), answer},
       "answer"},
      {"nothing", {commandTo("v", "error not mine")}, "timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own listener and connection, so leftover envelopes cannot reach the next
    // case.
    Listener listener;
    CommandClient client(listener.path());
    auto peer = listener.accept();
    for (const Envelope& message : c.sent) {
      peer.write(windowframing::encodeFrame(message));
    }
    std::string outcome;
    try {
      // A patience of 1 s keeps the timed-out case short and fixes the expected text.
      client.awaitAnswer(
          "w", [](const Envelope& m) { return m.has_getpositioninfo(); }, 1s);
      outcome = "answer";
    } catch (const Refused& refused) {
      outcome = std::string("refused: ") + refused.what();
    } catch (const TimedOut& timedOut) {
      EXPECT_STREQ(timedOut.what(), "no answer within 1 s");
      outcome = "timed out";
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(CommandClient, ALargeFrameIsSentWholeThenRawBytesBehindIt) {
  Listener listener;
  // Held in an optional so the client can be destroyed partway through, which closes its socket
  // and gives the host's readAll its end of file.
  std::optional<CommandClient> client(std::in_place, listener.path());
  auto peer = listener.accept();
  // Far more than a socket's buffer: send() takes it in parts while the
  // host reads.
  const Envelope large = titled("w", std::string(8 << 20, 't'));
  std::string received;
  std::thread host([&] { received = peer.readAll(); });
  client->send(large);
  // The two raw bytes follow the frame and must stay in the decoder as pending, not as another
  // envelope.
  client->sendBytes(std::string("\x02\x0a", 2));
  client.reset();  // the host reads to the end
  host.join();
  windowframing::FrameDecoder decoder;
  decoder.feed(received.data(), received.size());
  const auto whole = decoder.nextEnvelope();
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->title().title(), large.title().title());
  EXPECT_EQ(decoder.pendingBytes(), 2u);
}

void ignoreSignal(int) {}

// Signals that interrupt the wait neither end it early nor lose bytes.
TEST(CommandClient, SignalsWhileWaitingAreNotTimeoutsOrErrors) {
  struct sigaction action {};
  // A handler that does nothing, rather than SIG_IGN, lets the signal reach this thread and
  // interrupt poll() or recv().
  action.sa_handler = ignoreSignal;  // no SA_RESTART: calls see EINTR
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
  Listener listener;
  CommandClient client(listener.path());
  auto peer = listener.accept();
  // The signals go to the test's own thread, the one blocked in next().
  const pthread_t waiter = ::pthread_self();
  std::atomic<bool> answered{false};
  std::thread host([&] {
    // Twenty signals 5 ms apart interrupt the wait before any byte is written. Signalling goes on
    // after the write until next() returns, so interruptions also fall near the read.
    for (int i = 0; i < 20; ++i) {
      ::pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(5ms);
    }
    peer.write(windowframing::encodeFrame(titled("w", "after signals")));
    while (!answered) {
      ::pthread_kill(waiter, SIGUSR1);
      std::this_thread::sleep_for(5ms);
    }
  });
  const auto message = client.next(Clock::now() + kPatience);
  // Stops the host's signal loop once next() has returned.
  answered = true;
  host.join();
  ::sigaction(SIGUSR1, &before, nullptr);
  ASSERT_TRUE(message);
  EXPECT_EQ(message->title().title(), "after signals");
}

TEST(CommandClient, TextsOfTheHostAreRecognised) {
  Envelope list = commandTo("*", "windows window-1-1 window-1-2");
  EXPECT_TRUE(isWindowList(list));
  EXPECT_EQ(listedWindows(list),
            (std::vector<std::string>{"window-1-1", "window-1-2"}));
  // The list text with no ids still counts as a list and gives no ids.
  EXPECT_TRUE(isWindowList(commandTo("*", "windows ")));
  EXPECT_TRUE(listedWindows(commandTo("*", "windows ")).empty());
  EXPECT_FALSE(isWindowList(commandTo("w", "windows a")));
  EXPECT_FALSE(isWindowList(commandTo("*", "windowsill")));

  EXPECT_EQ(errorReason(commandTo("w", "error no such window"), "w"),
            std::optional<std::string>("no such window"));
  EXPECT_FALSE(errorReason(commandTo("v", "error no such window"), "w"));
  EXPECT_FALSE(errorReason(positionRequestTo("w"), "w"));
  EXPECT_TRUE(isClosedEvent(commandTo("w", "closed"), "w"));
  EXPECT_FALSE(isClosedEvent(commandTo("w", "closed"), "v"));
  EXPECT_TRUE(isRepliedEvent(commandTo("w", "replied 7"), "w", "7"));
  // "replied 77" must not match request "7", so the whole text is compared, not a prefix.
  EXPECT_FALSE(isRepliedEvent(commandTo("w", "replied 77"), "w", "7"));
  EXPECT_EQ(commandOf(positionRequestTo("w")), "");
}

}  // namespace
