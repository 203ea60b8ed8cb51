#include "window/settings_record.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "components/integer_text.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

using testing::TempDir;

class FakeControls : public SettingsControls {
 public:
  FakeControls() {
    // Design values of the window.
    texts = {{SettingsText::SMTPServer, "mail.example.test"},
             {SettingsText::ToEdit, "loadtest@example.test"},
             {SettingsText::FromEdit, "loadtest@example.test"},
             {SettingsText::FileCount500, "50"},
             {SettingsText::FileCount25, "100"},
             {SettingsText::FileCount1, "350"},
             {SettingsText::SleepInterval, "50"},
             {SettingsText::MaxEdit, "40"},
             {SettingsText::MaxConn, "10"},
             {SettingsText::CountEdit, "300"},
             {SettingsText::HSleepInterval, "50"},
             {SettingsText::HostEdit, "www.example.test"},
             {SettingsText::URLEdit, "/index.html"},
             {SettingsText::FolderEdit, "Messages\\"}};
    checks = {{SettingsCheck::SendHELO, false},
              {SettingsCheck::SSLSMTP, false},
              {SettingsCheck::HTTPSSL, false},
              {SettingsCheck::FilesBox, false},
              {SettingsCheck::MultiCPU, false}};
  }
  std::string Text(SettingsText c) const override { return texts.at(c); }
  void SetText(SettingsText c, const std::string& text) override { texts[c] = text; }
  bool Checked(SettingsCheck c) const override { return checks.at(c); }
  void SetChecked(SettingsCheck c, bool checked) override {
    checks[c] = checked;
    if (c == SettingsCheck::FilesBox) ++files_box_clicks;
  }

  std::map<SettingsText, std::string> texts;
  std::map<SettingsCheck, bool> checks;
  int files_box_clicks = 0;
};

struct Settings {
  Settings() : registry(dir.Path()) { registry.SetRegistryRootKey(kSettingsRootKey); }
  std::string ValueFile() const {
    return dir.Path() + "/HKEY_LOCAL_MACHINE/Software/Quenlow/Tovan Mail Server/Korble.value";
  }
  std::string Stored() const {
    const std::string file = testing::ReadFile(ValueFile());
    return file.size() >= 4 ? file.substr(4) : "";
  }
  TempDir dir;
  TAdvancedRegistry registry;
  SettingsRecord record;
};

void PutText(std::string& golden, std::size_t offset, const std::string& text) {
  golden[offset] = static_cast<char>(text.size());
  golden.replace(offset + 1, text.size(), text);
}

void PutInteger(std::string& golden, std::size_t offset, std::int32_t value) {
  for (int i = 0; i < 4; ++i)
    golden[offset + i] = static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
}

TEST(SettingsRecord, SavesTheGoldenLayoutAndLoadsEveryControl) {
  FakeControls saved;
  saved.texts[SettingsText::SMTPServer] = "smtp.test:2525";
  saved.texts[SettingsText::ToEdit] = "to@test";
  saved.texts[SettingsText::FromEdit] = "from@test";
  saved.texts[SettingsText::FileCount500] = "5";
  saved.texts[SettingsText::FileCount25] = "25";
  saved.texts[SettingsText::FileCount1] = "-5";
  saved.texts[SettingsText::SleepInterval] = "7";
  saved.texts[SettingsText::MaxEdit] = "2147483647";
  saved.texts[SettingsText::MaxConn] = "11";
  saved.texts[SettingsText::CountEdit] = "301";
  saved.texts[SettingsText::HSleepInterval] = "0";
  saved.texts[SettingsText::HostEdit] = "web.test";
  saved.texts[SettingsText::URLEdit] = "/a";
  saved.texts[SettingsText::FolderEdit] = "msgs/";
  saved.checks = {{SettingsCheck::SendHELO, true},
                  {SettingsCheck::SSLSMTP, false},
                  {SettingsCheck::HTTPSSL, true},
                  {SettingsCheck::FilesBox, true},
                  {SettingsCheck::MultiCPU, true}};

  std::string golden(620, '\0');
  PutText(golden, 0, "smtp.test:2525");
  PutText(golden, 64, "to@test");
  PutText(golden, 128, "from@test");
  PutInteger(golden, 192, 5);
  PutInteger(golden, 196, 25);
  PutInteger(golden, 200, -5);
  golden[204] = 1;
  golden[205] = 0;
  PutInteger(golden, 208, 7);
  PutInteger(golden, 212, 2147483647);
  PutInteger(golden, 216, 11);
  PutInteger(golden, 220, 301);
  PutText(golden, 224, "web.test");
  PutText(golden, 288, "/a");
  golden[352] = 1;
  PutInteger(golden, 356, 0);
  golden[360] = 1;
  PutText(golden, 361, "msgs/");
  golden[617] = 1;

  Settings settings;
  SaveSettings(settings.record, settings.registry, saved);
  EXPECT_EQ(settings.Stored(), golden);

  Settings reopened;
  std::filesystem::create_directories(std::filesystem::path(reopened.ValueFile()).parent_path());
  std::filesystem::copy_file(settings.ValueFile(), reopened.ValueFile());
  FakeControls loaded;
  LoadSettings(reopened.record, reopened.registry, loaded);
  EXPECT_EQ(loaded.texts, saved.texts);
  EXPECT_EQ(loaded.checks, saved.checks);
  EXPECT_EQ(loaded.files_box_clicks, 1);

  SaveSettings(reopened.record, reopened.registry, loaded);  // round trip, byte for byte
  EXPECT_EQ(reopened.Stored(), golden);
}

TEST(SettingsRecord, AnEmptyServerTextIgnoresTheWholeRecord) {
  Settings settings;
  FakeControls saved;
  saved.texts[SettingsText::SMTPServer] = "";
  saved.texts[SettingsText::HostEdit] = "web.test";
  SaveSettings(settings.record, settings.registry, saved);
  FakeControls loaded;
  LoadSettings(settings.record, settings.registry, loaded);
  EXPECT_EQ(loaded.texts, FakeControls().texts);
  EXPECT_EQ(loaded.files_box_clicks, 0);
}

TEST(SettingsRecord, TextsAreCutAndKeptInLatin1) {
  Settings settings;
  FakeControls saved;
  saved.texts[SettingsText::SMTPServer] = std::string(70, 's');
  saved.texts[SettingsText::ToEdit] = "Grüße à ÿ";
  saved.texts[SettingsText::FolderEdit] = std::string(300, 'f');
  // Past the 63 characters the record keeps: cut, as any character there is.
  saved.texts[SettingsText::HostEdit] = std::string(63, 'h') + "€";
  SaveSettings(settings.record, settings.registry, saved);
  const std::string stored = settings.Stored();
  EXPECT_EQ(stored.substr(64, 10),
            "\x09Gr\xfc\xdf"
            "e \xe0 \xff");
  FakeControls loaded;
  LoadSettings(settings.record, settings.registry, loaded);
  EXPECT_EQ(loaded.texts[SettingsText::SMTPServer], std::string(63, 's'));
  EXPECT_EQ(loaded.texts[SettingsText::ToEdit], "Grüße à ÿ");
  EXPECT_EQ(loaded.texts[SettingsText::FolderEdit], std::string(255, 'f'));
  EXPECT_EQ(loaded.texts[SettingsText::HostEdit], std::string(63, 'h'));
}

// A character the record cannot hold is refused at the save, as a bad
// number is, instead of coming back as another one: nothing is written.
TEST(SettingsRecord, ATextOutsideLatin1FailsTheSaveAndWritesNothing) {
  const struct {
    SettingsText control;
    std::string text;
  } rows[] = {
      {SettingsText::ToEdit, "müller€"},
      {SettingsText::SMTPServer, "例え.test"},
      {SettingsText::URLEdit, "/œuvre"},
      {SettingsText::FolderEdit, std::string(254, 'f') + "📧"},
  };
  for (const auto& row : rows) {
    Settings settings;
    FakeControls saved;
    saved.texts[row.control] = row.text;
    try {
      SaveSettings(settings.record, settings.registry, saved);
      ADD_FAILURE() << row.text << ": no failure";
    } catch (const ESettingsText& error) {
      EXPECT_EQ(error.what(),
                "'" + row.text + "' cannot be kept: the settings hold Latin-1 characters only");
    }
    EXPECT_FALSE(std::filesystem::exists(settings.ValueFile())) << row.text;
  }
}

// A stored length larger than the characters written before it reads the
// zeros behind them as no characters: the texts load, and save back, as
// they were written.
TEST(SettingsRecord, ALengthPastItsCharactersReadsTheCharactersOnly) {
  const struct {
    const char* name;
    std::size_t offset;
    std::size_t length;
    std::string characters;
    SettingsText control;
    std::string loaded;  // empty: the record is ignored
  } rows[] = {
      {"server past its field", SettingsRecord::kSmtpServer, 200, "smtp.test",
       SettingsText::SMTPServer, "smtp.test"},
      {"host within its field", SettingsRecord::kHttpHost, 40, "web.test", SettingsText::HostEdit,
       "web.test"},
      {"folder of the largest length", SettingsRecord::kFolder, 255, "msgs/",
       SettingsText::FolderEdit, "msgs/"},
      {"server of zeros only", SettingsRecord::kSmtpServer, 200, "", SettingsText::SMTPServer, ""},
  };
  for (const auto& row : rows) {
    Settings settings;
    FakeControls first;
    SaveSettings(settings.record, settings.registry, first);
    std::array<std::uint8_t, SettingsRecord::kSize> bytes = settings.record.bytes;
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(row.offset), 64, 0);
    bytes[row.offset] = static_cast<std::uint8_t>(row.length);
    std::copy(row.characters.begin(), row.characters.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(row.offset) + 1);
    settings.registry.WriteRecord(kSettingsValueName, bytes.data(), bytes.size());

    FakeControls loaded;
    LoadSettings(settings.record, settings.registry, loaded);
    if (row.loaded.empty()) {
      EXPECT_EQ(loaded.texts, FakeControls().texts) << row.name;
      continue;
    }
    EXPECT_EQ(loaded.texts[row.control], row.loaded) << row.name;
    SaveSettings(settings.record, settings.registry, loaded);
    const std::string stored = settings.Stored();
    EXPECT_EQ(static_cast<std::uint8_t>(stored[row.offset]), row.characters.size()) << row.name;
    EXPECT_EQ(stored.substr(row.offset + 1, row.characters.size()), row.characters) << row.name;
  }
}

TEST(SettingsRecord, ABadNumberFailsTheSaveAndWritesNothing) {
  Settings settings;
  FakeControls saved;
  saved.texts[SettingsText::HSleepInterval] = "";
  try {
    SaveSettings(settings.record, settings.registry, saved);
    ADD_FAILURE() << "no failure";
  } catch (const EConvertError& error) {
    EXPECT_STREQ(error.what(), "'' is not a valid integer value");
  }
  EXPECT_FALSE(std::filesystem::exists(settings.ValueFile()));
}

// A settings value that is a FIFO, or a link to one, is no record: the
// window starts with its design values at once instead of waiting for a
// writer, which kept it from ever appearing.
TEST(SettingsRecord, AValueThatIsNoFileLeavesTheDesignValuesAtOnce) {
  const struct {
    const char* name;
    bool link;
  } cases[] = {{"a FIFO", false}, {"a link to a FIFO", true}};
  for (const auto& c : cases) {
    Settings settings;
    std::filesystem::create_directories(std::filesystem::path(settings.ValueFile()).parent_path());
    const std::string fifo = settings.dir.File("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(c.link ? ::symlink(fifo.c_str(), settings.ValueFile().c_str())
                     : ::mkfifo(settings.ValueFile().c_str(), 0600),
              0);
    FakeControls loaded;
    auto load = std::async(std::launch::async,
                           [&] { LoadSettings(settings.record, settings.registry, loaded); });
    if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // A writer lets the waiting read end, so that the test fails instead of hanging.
      ::close(::open(c.link ? fifo.c_str() : settings.ValueFile().c_str(),
                     O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      load.wait();
      ADD_FAILURE() << c.name << ": the load waited on the FIFO";
    }
    EXPECT_EQ(loaded.texts, FakeControls().texts) << c.name;
    EXPECT_EQ(loaded.checks, FakeControls().checks) << c.name;
  }
}

// The old record stays whole when a write cannot finish.
TEST(SettingsRecord, AFailedWriteIsSilentAndKeepsTheOldRecord) {
  Settings settings;
  FakeControls first;
  SaveSettings(settings.record, settings.registry, first);
  const std::string old_record = settings.Stored();
  ASSERT_EQ(old_record.size(), 620u);
  FakeControls second;
  second.texts[SettingsText::SMTPServer] = "changed.test";

  // Half-way: the file system takes only the first 100 bytes of a file.
  const auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved_limit{};
  ::getrlimit(RLIMIT_FSIZE, &saved_limit);
  rlimit small = saved_limit;
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_NO_THROW(SaveSettings(settings.record, settings.registry, second));
  ::setrlimit(RLIMIT_FSIZE, &saved_limit);
  ::signal(SIGXFSZ, previous_handler);
  EXPECT_EQ(settings.Stored(), old_record);

  // A folder the user may not write to. Root may write anywhere: run as nobody.
  const std::string key = std::filesystem::path(settings.ValueFile()).parent_path();
  std::vector<std::string> parts;
  for (std::string part = key; part != settings.dir.Path();
       part = std::filesystem::path(part).parent_path()) {
    parts.push_back(part);
  }
  ASSERT_EQ(::chmod(settings.dir.Path().c_str(), 0755), 0);
  for (const std::string& part : parts) ::chmod(part.c_str(), 0555);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
    try {
      SaveSettings(settings.record, settings.registry, second);
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save was not silent";
  EXPECT_EQ(settings.Stored(), old_record);
  for (const std::string& part : parts) ::chmod(part.c_str(), 0755);
}

}  // namespace
}  // namespace brennick
