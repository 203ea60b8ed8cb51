#include "plan/item_plan.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "net/unique_fd.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

RunParameters DesignPlan() {
  RunParameters p;
  p.FileNameA = "1k.dat";
  p.FileNameB = "25k.dat";
  p.FileNameC = "500k.dat";
  p.CountA = 350;
  p.CountB = 100;
  p.CountC = 50;
  return p;
}

TEST(ItemPlan, DesignValuesRunCThenBThenA) {
  const RunParameters p = DesignPlan();
  EXPECT_EQ(PlanItem(p, false, 0), "500k.dat");
  EXPECT_EQ(PlanItem(p, false, 49), "500k.dat");
  EXPECT_EQ(PlanItem(p, false, 50), "25k.dat");
  EXPECT_EQ(PlanItem(p, false, 149), "25k.dat");
  EXPECT_EQ(PlanItem(p, false, 150), "1k.dat");
  EXPECT_EQ(PlanItem(p, false, 499), "1k.dat");
  EXPECT_EQ(PlanItem(p, false, 500), std::nullopt);
}

TEST(ItemPlan, EmptyRowsAreSkipped) {
  RunParameters p = DesignPlan();
  p.CountC = 0;
  EXPECT_EQ(PlanItem(p, false, 0), "25k.dat");
  p.CountA = p.CountB = 0;
  EXPECT_EQ(PlanItem(p, false, 0), std::nullopt);
}

TEST(ItemPlan, FolderModeListsFilesOnlyAndCutsLongPaths) {
  testing::TempDir dir;
  dir.Write("b.eml", "x");
  dir.Write("a.eml", "x");
  dir.Write(".hidden", "x");
  ::mkdir(dir.File("sub").c_str(), 0755);
  dir.Write("unreadable.eml", "x");
  ::chmod(dir.File("unreadable.eml").c_str(), 0);

  RunParameters p;
  p.FolderItems = ListFolder(FolderPathForListing(dir.Path()));
  ASSERT_EQ(p.FolderItems.size(), 3u);
  EXPECT_EQ(p.FolderItems[0], dir.File("a.eml"));
  EXPECT_EQ(p.FolderItems[1], dir.File("b.eml"));
  EXPECT_EQ(p.FolderItems[2], dir.File("unreadable.eml"));
  EXPECT_EQ(PlanItem(p, true, 1), dir.File("b.eml"));
  EXPECT_EQ(PlanItem(p, true, 3), std::nullopt);

  p.FolderItems = {std::string(300, 'p')};
  EXPECT_EQ(PlanItem(p, true, 0), std::string(255, 'p'));
  EXPECT_TRUE(ListFolder(dir.File("missing/")).empty());
}

TEST(ItemPlan, FolderModeListsRegularFilesAndLinksToThem) {
  testing::TempDir dir;
  dir.Write("file.eml", "x");
  ASSERT_EQ(::mkfifo(dir.File("fifo").c_str(), 0600), 0);
  const UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir.File("socket");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::mkdir(dir.File("sub").c_str(), 0755);
  for (const auto& [link, target] : {std::pair{"link-file", "file.eml"},
                                     {"link-fifo", "fifo"},
                                     {"link-dir", "sub"},
                                     {"link-none", "missing"}}) {
    ASSERT_EQ(::symlink(target, dir.File(link).c_str()), 0) << link;
  }
  EXPECT_EQ(ListFolder(FolderPathForListing(dir.Path())),
            (std::vector<std::string>{dir.File("file.eml"), dir.File("link-file")}));
}

TEST(ItemPlan, FolderTextsGainOneSeparator) {
  EXPECT_EQ(FolderPathForListing("Messages"), "Messages/");
  EXPECT_EQ(FolderPathForListing("Messages/"), "Messages/");
  EXPECT_EQ(FolderPathForListing("Messages\\"), "Messages/");
  EXPECT_EQ(FolderPathForListing(""), "");
}

}  // namespace
}  // namespace brennick
