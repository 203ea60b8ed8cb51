#include "net/win_socket_stream.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/scripted_server.h"

namespace brennick {
namespace {

using testing::Peer;
using testing::ScriptedServer;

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

TEST(SocketStream, AClosedPeerIsReadableAndReadsZero) {
  ScriptedServer server([](Peer& peer) { peer.Close(); });
  Connected c(server, 5000);
  EXPECT_TRUE(c.stream->WaitReadable(5000));
  char buffer[16];
  EXPECT_EQ(c.stream->ReadSome(buffer, sizeof buffer), 0);
  EXPECT_EQ(c.stream->Seek(123, 0), 0);
}

TEST(SocketStream, ASilentPeerTimesOut) {
  ScriptedServer server([](Peer& peer) { peer.ReadToClose(std::chrono::seconds(5)); });
  Connected c(server, 100);
  EXPECT_FALSE(c.stream->WaitReadable(100));
  char buffer[16] = {};
  EXPECT_EQ(c.stream->ReadSome(buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer[0], 0);
}

TEST(SocketStream, WritingToAResetPeerReturnsZeroWithoutEndingTheProcess) {
  ScriptedServer server([](Peer& peer) {
    peer.ReadUntil("go\n");
    peer.Reset();
  });
  Connected c(server, 2000);
  ASSERT_EQ(c.stream->WriteSome("go\n", 3), 3);
  ASSERT_TRUE(c.stream->WaitReadable(5000));  // the reset arrives
  const std::string block(65536, 'x');
  std::int32_t last = 1;
  for (int i = 0; i < 100 && last > 0; ++i) last = c.stream->WriteSome(block.data(), 65536);
  EXPECT_EQ(last, 0);
}

TEST(SocketStream, RaisingTheCancelSignalEndsEveryWait) {
  ScriptedServer server([](Peer& peer) { peer.ReadToClose(std::chrono::seconds(20)); });
  CancelSignal cancel;
  Connected c(server, 60000, &cancel);
  std::thread raiser([&] { cancel.Raise(); });
  EXPECT_FALSE(c.stream->WaitReadable(60000));
  char buffer[16];
  EXPECT_EQ(c.stream->ReadSome(buffer, sizeof buffer), 0);
  raiser.join();
  EXPECT_TRUE(cancel.Raised());
}

}  // namespace
}  // namespace brennick
