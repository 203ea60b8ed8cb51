#include "components/advanced_registry.h"

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::TempDir;

// A value file as the store writes it: the type, little-endian, then the bytes.
void StoreValue(const std::string& path, std::uint32_t type, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  const char type_bytes[4] = {static_cast<char>(type), 0, 0, 0};
  out.write(type_bytes, 4);
  out << bytes;
}

struct Store {
  Store() : registry(dir.Path()) {
    registry.SetRegistryRootKey(TRegistryKey::hkLOCAL_MACHINE);
    registry.RegistryArea = "\\Software\\Maker";
    registry.RegistrySection = "Product";
    registry.OnError = [this](TAdvancedRegistry& sender) {
      EXPECT_EQ(&sender, &registry);
      ++errors;  // NOLINT(clang-analyzer-core.NullDereference): the store outlives its registry
    };
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  std::string KeyFolder() const {
    return dir.Path() + "/HKEY_LOCAL_MACHINE/Software/Maker/Product";
  }
  std::string ValueFile() const { return KeyFolder() + "/V.value"; }
  void MakeKey() const { ASSERT_TRUE(std::filesystem::create_directories(KeyFolder())); }

  TempDir dir;
  TAdvancedRegistry registry;
  int errors = 0;
};

TEST(AdvancedRegistry, ReadFollowsTheFailureTable) {
  struct Case {
    const char* name;
    bool make_key;
    int type;  // -1: no value file
    std::string stored;
    int errors;
    std::string buffer_after;  // of an 8-byte buffer that held "........"
  };
  const Case cases[] = {
      {"key missing", false, -1, "", 1, "........"},
      {"value missing", true, -1, "", 0, "........"},
      {"binary, shorter", true, 3, "abc", 0, "abc....."},
      {"binary, exact", true, 3, "abcdefgh", 0, "abcdefgh"},
      {"binary, longer", true, 3, "abcdefghi", 1, "........"},
      {"string", true, 1, "abc", 1, "........"},
      {"expandable string", true, 2, "abc", 1, "........"},
      {"number", true, 4, "abcd", 1, "........"},
      {"another type", true, 7, "xy", 0, "xy......"},
  };
  for (const Case& c : cases) {
    Store store;
    if (c.make_key) store.MakeKey();
    if (c.type >= 0) StoreValue(store.ValueFile(), static_cast<std::uint32_t>(c.type), c.stored);
    std::string buffer = "........";
    store.registry.ReadRecord("V", buffer.data(), buffer.size());
    EXPECT_EQ(store.errors, c.errors) << c.name;
    EXPECT_EQ(buffer, c.buffer_after) << c.name;
  }
}

TEST(AdvancedRegistry, AValueThatCannotBeReadFiresOnError) {
  Store store;
  store.MakeKey();
  std::filesystem::create_directory(store.ValueFile());  // a folder where the file should be
  std::string buffer = "....";
  store.registry.ReadRecord("V", buffer.data(), buffer.size());
  EXPECT_EQ(store.errors, 1);
  EXPECT_EQ(buffer, "....");
}

TEST(AdvancedRegistry, WriteCreatesTheKeyAndItsParentsAndReplacesAnyValue) {
  Store store;
  store.registry.WriteRecord("V", "first", 5);
  EXPECT_EQ(testing::ReadFile(store.ValueFile()), std::string("\3\0\0\0first", 9));
  StoreValue(store.ValueFile(), 1, "a string");
  store.registry.WriteRecord("V", "second", 6);
  std::string buffer(6, '.');
  store.registry.ReadRecord("V", buffer.data(), buffer.size());
  EXPECT_EQ(buffer, "second");
  EXPECT_EQ(store.errors, 0);
}

TEST(AdvancedRegistry, KeyPathsAreJoinedByOneBackslashFromTheRoot) {
  Store store;
  store.registry.RegistryArea = "Software";  // no leading backslash: from the root as well
  store.registry.RegistrySection = "Product";
  EXPECT_EQ(store.registry.KeyFolder(), store.dir.Path() + "/HKEY_LOCAL_MACHINE/Software/Product");
  store.registry.SetRegistryRootKey(TRegistryKey::hkCURRENT_USER);
  EXPECT_EQ(store.registry.KeyFolder(), store.dir.Path() + "/HKEY_CURRENT_USER/Software/Product");
  store.registry.SetRegistryRootKey(9);  // only stored
  EXPECT_EQ(store.registry.RegistryRootKey(), 9);
  EXPECT_EQ(store.registry.KeyFolder(), store.dir.Path() + "/HKEY_CURRENT_USER/Software/Product");
}

TEST(AdvancedRegistry, PartsThatWouldLeaveTheStoreAreRefused) {
  for (const char* area : {"\\..\\..", "\\Software\\.", "\\Software\\", "\\a/b", "\\x.value"}) {
    Store store;
    store.registry.RegistryArea = area;
    EXPECT_EQ(store.registry.KeyFolder(), std::nullopt) << area;
    std::string buffer = "..";
    store.registry.ReadRecord("V", buffer.data(), buffer.size());
    EXPECT_EQ(store.errors, 1) << area;
    EXPECT_THROW(store.registry.WriteRecord("V", "x", 1), ERegistryException) << area;
  }
  Store store;
  EXPECT_THROW(store.registry.WriteRecord("../escape", "x", 1), ERegistryException);
  EXPECT_FALSE(std::filesystem::exists(store.KeyFolder() + "/../escape.value"));
}

TEST(AdvancedRegistry, AKeyThatCannotBeMadeFiresOnErrorAndASetThatFailsThrows) {
  Store store;
  std::filesystem::create_directories(store.dir.Path() + "/HKEY_LOCAL_MACHINE/Software");
  std::ofstream(store.dir.Path() + "/HKEY_LOCAL_MACHINE/Software/Maker") << "a file in the way";
  store.registry.WriteRecord("V", "x", 1);
  EXPECT_EQ(store.errors, 1);

  Store other;
  other.MakeKey();
  std::filesystem::create_directory(other.ValueFile());  // cannot be replaced by a file
  try {
    other.registry.WriteRecord("V", "x", 1);
    ADD_FAILURE() << "no exception";
  } catch (const ERegistryException& error) {
    EXPECT_STREQ(error.what(), "Failed to set data for 'V'");
  }
}

TEST(AdvancedRegistry, TheStoreLivesInTheUsersConfigurationFolder) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  const std::string restore = saved != nullptr ? saved : "";
  ::setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
  EXPECT_EQ(DefaultRegistryFolder(), "/somewhere/config/brennick/registry");
  ::unsetenv("XDG_CONFIG_HOME");
  const char* home_variable = std::getenv("HOME");
  const std::string home = home_variable != nullptr ? home_variable : "";
  if (!home.empty()) {
    EXPECT_EQ(DefaultRegistryFolder(), home + "/.config/brennick/registry");
  }
  if (saved != nullptr) ::setenv("XDG_CONFIG_HOME", restore.c_str(), 1);
}

}  // namespace
}  // namespace brennick
