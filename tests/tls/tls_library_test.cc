#include "tls/tls_library.h"

#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"
#include "tls/tls_session.h"

namespace brennick {
namespace {

TEST(TLSLibrary, BindsAllOrNothing) {
  struct Case {
    const char* name;
    TLSLibraryFiles files;
    bool loaded;
  };
  const Case cases[] = {
      {"the system's library", {}, true},
      {"a missing file", {"libbrennick-missing.so.9", "libcrypto.so.3"}, false},
      {"a library without the names", {"libssl.so.3", BRENNICK_EMPTY_LIBRARY}, false},
      {"neither file", {"libbrennick-missing.so.9", "libbrennick-missing.so.8"}, false},
  };
  for (const Case& c : cases) {
    const TLSLibrary library(c.files);
    EXPECT_EQ(library.TLSLoaded(), c.loaded) << c.name;
    EXPECT_EQ(TLSContext::InitTLSContext(library, 2) != nullptr, c.loaded) << c.name;
  }
}

TEST(TLSContext, SelectorsMapOntoTheLibrarysMethods) {
  const TLSLibrary library;
  ASSERT_TRUE(library.TLSLoaded());
  EXPECT_EQ(TLSContext::InitTLSContext(library, 0), nullptr);  // SSL 2.0 is gone
  EXPECT_NE(TLSContext::InitTLSContext(library, 1), nullptr);
  EXPECT_NE(TLSContext::InitTLSContext(library, 2), nullptr);
  EXPECT_NE(TLSContext::InitTLSContext(library, 3), nullptr);
  EXPECT_EQ(TLSContext::InitTLSContext(library, 4), nullptr);
}

TEST(TLSDeadline, PassesOnceItsTimeHasComeOnItsClock) {
  testing::FakeClock clock;
  EXPECT_TRUE(DeadlinePassed(clock, MakeDeadline(clock, 0)));
  const TLSDeadline minute = MakeDeadline(clock, 60000);
  clock.Advance(std::chrono::seconds(59));
  EXPECT_FALSE(DeadlinePassed(clock, minute));
  clock.Advance(std::chrono::seconds(1));
  EXPECT_TRUE(DeadlinePassed(clock, minute));
}

}  // namespace
}  // namespace brennick
