#include "net/win_socket_stream.h"

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"
#include "tests/support/scripted_server.h"

namespace brennick {
namespace {

using testing::FakeClock;
using testing::Peer;
using testing::ScriptedServer;
using testing::SteppingWaiter;

struct Connected {
  explicit Connected(ScriptedServer& server, std::int32_t timeout_ms = 300,
                     const CancelSignal* cancel = nullptr) {
    socket.SetEventMask(0);
    stream.emplace(socket, timeout_ms, cancel);
    EXPECT_EQ(socket.OpenConnection("", "127.0.0.1", "", server.Port()), 0);
  }
  TCustomWinSocket socket;
  std::optional<TWinSocketStream> stream;
};

TEST(SocketStream, RefusesASocketNotInBlockingMode) {
  TCustomWinSocket socket;
  try {
    TWinSocketStream stream(socket, 1000);
    FAIL() << "no exception";
  } catch (const ESocketError& error) {
    EXPECT_STREQ(error.what(), "Socket must be in blocking mode");
  }
}

// Whatever ended the stream, a read gives no byte and says why.
TEST(SocketStream, AReadThatGetsNothingSaysWhy) {
  struct Case {
    const char* name;
    ScriptedServer::Script script;
    bool stop;
    std::int32_t timeout_ms;  // of the stream and of the wait
    IoStatus wait;
    IoResult read;
  };
  const auto silent = [](Peer& peer) { peer.ReadToClose(std::chrono::seconds(5)); };
  const Case cases[] = {
      {"closed",
       [](Peer& peer) { peer.Close(); },
       false,
       5000,
       IoStatus::kOk,
       {0, IoStatus::kClosed}},
      {"reset",
       [](Peer& peer) { peer.Reset(); },
       false,
       5000,
       IoStatus::kOk,
       {0, IoStatus::kReset, 10054}},
      {"silent", silent, false, 100, IoStatus::kTimedOut, {0, IoStatus::kTimedOut}},
      {"stopped", silent, true, 60000, IoStatus::kStopped, {0, IoStatus::kStopped}},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.script);
    CancelSignal cancel;
    Connected connected(server, c.timeout_ms, &cancel);
    if (c.stop) cancel.Raise();
    EXPECT_EQ(connected.stream->WaitReadable(c.timeout_ms), c.wait) << c.name;
    char buffer[16] = {};
    const IoResult read = connected.stream->ReadSome(buffer, sizeof buffer);
    EXPECT_EQ(read.bytes, 0) << c.name;
    EXPECT_EQ(read.status, c.read.status) << c.name;
    EXPECT_EQ(read.code, c.read.code) << c.name;
    EXPECT_EQ(buffer[0], 0) << c.name;
  }
}

TEST(SocketStream, WritingToAResetPeerFailsWithoutEndingTheProcess) {
  ScriptedServer server([](Peer& peer) {
    peer.ReadUntil("go\n");
    peer.Reset();
  });
  Connected c(server, 2000);
  ASSERT_EQ(c.stream->WriteSome("go\n", 3).bytes, 3);
  ASSERT_EQ(c.stream->WaitReadable(5000), IoStatus::kOk);  // the reset arrives
  const std::string block(65536, 'x');
  IoResult last{1};
  for (int i = 0; i < 100 && last.bytes > 0; ++i) last = c.stream->WriteSome(block.data(), 65536);
  EXPECT_EQ(last.bytes, 0);
  EXPECT_EQ(last.status, IoStatus::kReset);
  EXPECT_EQ(last.code, 10054);
}

// A read or write that has to wait keeps its time-out on the clock of its
// waits: each is given what is left, and it ends with that clock.
TEST(SocketStream, ATransfersTimeOutRunsOnTheClockOfItsWaits) {
  struct Case {
    const char* name;
    // The call that ends up waiting for the peer: the last of those made.
    std::function<IoResult(TWinSocketStream&)> transfer;
  };
  const std::string block(65536, 'x');
  const Case cases[] = {
      {"read",
       [](TWinSocketStream& stream) {
         char buffer[16];
         return stream.ReadSome(buffer, sizeof buffer);
       }},
      {"write",
       [&](TWinSocketStream& stream) {
         // Until the peer's buffers are full; bounded, should they never be.
         IoResult last{1};
         for (int i = 0; i < 10000 && last.bytes > 0; ++i) {
           last = stream.WriteSome(block.data(), static_cast<std::int32_t>(block.size()));
         }
         return last;
       }},
  };
  for (const Case& c : cases) {
    // A peer that neither writes nor reads, until the test is over.
    std::promise<void> over;
    const std::shared_future<void> ended = over.get_future().share();
    ScriptedServer server([ended](Peer&) { ended.wait_for(std::chrono::seconds(10)); });
    // The waiter outlives the socket, which tells it of its close.
    FakeClock clock;
    SteppingWaiter waiter(clock, std::chrono::milliseconds(400));
    Connected connected(server, 1000);
    connected.socket.Waiter = &waiter;
    const Clock::TimePoint start = clock.Now();
    const IoResult result = c.transfer(*connected.stream);
    EXPECT_EQ(result.status, IoStatus::kTimedOut) << c.name;
    EXPECT_EQ(waiter.timeouts, (std::vector<std::int32_t>{1000, 600, 200})) << c.name;
    EXPECT_EQ(clock.Now() - start, std::chrono::milliseconds(1200)) << c.name;
    over.set_value();
  }
}

}  // namespace
}  // namespace brennick
