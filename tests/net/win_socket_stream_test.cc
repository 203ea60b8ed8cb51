#include "net/win_socket_stream.h"

#include <chrono>
#include <string>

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

}  // namespace
}  // namespace brennick
