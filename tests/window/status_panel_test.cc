// The window's status panel on a real X server, inside a network namespace
// of each test's (tests/window/on_private_display.sh): every figure shown
// whole, a run that can make no progress ends Stalled and says why, and a
// new start shows nothing of the run before it. With BRENNICK_PICTURES set,
// the runs also leave the README's pictures there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPixmap>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolTip>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "front/live_statistics.h"
#include "net/unique_fd.h"
#include "tests/support/child_process.h"
#include "tests/support/local_servers.h"
#include "tests/support/scripted_server.h"
#include "tests/support/smtp_script.h"
#include "tests/support/temp_dir.h"
#include "window/main_window.h"
#include "window/window_look.h"

namespace brennick {
namespace {

using testing::Peer;
using testing::ScriptedServer;
using testing::SmtpDialogue;
using testing::TempDir;

constexpr int kWaitMs = 20000;
// 100,000 items on loopback take seconds; the bound is generous.
constexpr int kLongRunMs = 300000;

EngineOptions TestOptions() {
  EngineOptions options;
  options.client_timeout_ms = 5000;
  options.use_tls = false;
  return options;
}

void AnswerHttp(Peer& peer) {
  if (!peer.ReadUntil("\r\n\r\n")) return;
  peer.Send("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
  peer.ReadToClose();
}

// The value panels by name, in the order of the status panel.
std::vector<std::pair<const char*, ValuePanel*>> ValuePanels(TestFormControls& c) {
  return {{"TimePanel", &c.TimePanel},     {"ConPanel", &c.ConPanel},
          {"MsgSecPanel", &c.MsgSecPanel}, {"KBPanel", &c.KBPanel},
          {"MsgPanel", &c.MsgPanel},       {"SpeedPanel", &c.SpeedPanel},
          {"StatePanel", &c.StatePanel},   {"SockPanel", &c.SockPanel}};
}

// Whether the panel's text takes no more than its contents, in its font.
::testing::AssertionResult ShownWhole(const QLabel& panel) {
  const int need = QFontMetrics(panel.font()).horizontalAdvance(panel.text());
  const int room = panel.contentsRect().width() - 2 * panel.margin();
  if (need <= room) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "'" << panel.text().toStdString() << "' takes " << need << " px at "
         << panel.font().pixelSize() << " px, in " << room;
}

// A picture of what the X server shows of `area`, when pictures are asked for.
void SavePicture(const QWidget& form, const QRect& area, const char* name) {
  const char* folder = std::getenv("BRENNICK_PICTURES");
  if (folder == nullptr || *folder == '\0') return;
  const QPixmap picture =
      form.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
  ASSERT_TRUE(picture.save(QString::fromUtf8(folder) + "/" + name)) << name;
}

class StatusPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1);
    ApplyWindowLook(*qApp);
  }

  std::unique_ptr<TTestForm> Open() {
    auto form = std::make_unique<TTestForm>(TestOptions());
    form->ShowErrorBox = [this](const QString& text) { errors.push_back(text.toStdString()); };
    form->ShiftCtrlAltHeld = [] { return false; };
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    return form;
  }

  static bool WaitForState(TTestForm& form, const std::string& state, int ms = kWaitMs) {
    return QTest::qWaitFor([&] { return form.Controls().StatePanel.text().toStdString() == state; },
                           ms);
  }

  static void FillHttpPage(TTestForm& form, const std::string& host, int threads, int count) {
    TestFormControls& c = form.Controls();
    c.PageControl.setCurrentIndex(1);
    c.HostEdit.setText(QString::fromStdString(host));
    c.URLEdit.setText("/index.html");
    c.MaxConn.setText(QString::number(threads));
    c.CountEdit.setText(QString::number(count));
    c.HSleepInterval.setText("0");
  }

  TempDir config_;
  TempDir messages_;
  std::vector<std::string> errors;
};

// The longest texts of every panel: those a run shows after 100,000 items,
// and the largest its counters can hold (32-bit counts, 64-bit bytes, all
// in the first millisecond, and a run of a year).
TEST_F(StatusPanelTest, EveryFigureIsShownWholeInItsPanel) {
  auto form = Open();
  TestFormControls& c = form->Controls();
  CounterSample largest;
  largest.Finished = std::numeric_limits<std::int32_t>::max();
  largest.Active = std::numeric_limits<std::int32_t>::max();
  largest.SocketFailures = std::numeric_limits<std::int32_t>::max();
  largest.Bytes = std::numeric_limits<std::int64_t>::max();
  StatusPanels most;
  PaintFigures(largest, std::chrono::milliseconds(1), most);
  most.TimePanel = FormatElapsed(std::chrono::hours(24 * 365));
  const struct {
    const char* name;
    ValuePanel* panel;
    std::string text;
  } rows[] = {
      {"100000 items", &c.MsgPanel, "100000"},
      {"their items a second", &c.MsgSecPanel, "34614.05"},
      {"their KB a second", &c.SpeedPanel, "42557.70"},
      {"their connections", &c.ConPanel, "100000"},
      {"their socket errors", &c.SockPanel, "100000"},
      {"largest time", &c.TimePanel, most.TimePanel},
      {"largest connections", &c.ConPanel, most.ConPanel},
      {"largest items a second", &c.MsgSecPanel, most.MsgSecPanel},
      {"largest KB", &c.KBPanel, most.KBPanel},
      {"largest items", &c.MsgPanel, most.MsgPanel},
      {"largest KB a second", &c.SpeedPanel, most.SpeedPanel},
      {"largest socket errors", &c.SockPanel, most.SockPanel},
      {"infinite state", &c.StatePanel, "Running... Infinite"},
      {"stalled state", &c.StatePanel, "Stalled"},
  };
  const int own_size = c.Panel.font().pixelSize();
  for (const auto& row : rows) {
    row.panel->ShowValue(QString::fromStdString(row.text));
    EXPECT_TRUE(ShownWhole(*row.panel)) << row.name;
    // No smaller than it must be: one pixel more would not fit.
    QFont larger = row.panel->font();
    larger.setPixelSize(larger.pixelSize() + 1);
    if (row.panel->font().pixelSize() < own_size) {
      EXPECT_GT(QFontMetricsF(larger).horizontalAdvance(row.panel->text()),
                row.panel->contentsRect().width())
          << row.name;
    }
    // A short value afterwards is in the window's own size again.
    row.panel->ShowValue("0");
    EXPECT_EQ(row.panel->font().pixelSize(), own_size) << row.name;
  }
  // The figures a run of 100,000 items shows stay readable.
  for (const auto& [panel, text] : {std::pair{&c.MsgPanel, "100000"},
                                    {&c.MsgSecPanel, "34614.05"},
                                    {&c.SpeedPanel, "42557.70"}}) {
    panel->ShowValue(text);
    EXPECT_GE(panel->font().pixelSize(), 9) << text;
  }
}

// The smallest font a figure is shown in: its digits read apart.
constexpr int kSmallestReadable = 8;
constexpr int kNarrowestReadable = 70;

::testing::AssertionResult Readable(const QFont& font) {
  const int stretch = font.stretch() == QFont::AnyStretch ? QFont::Unstretched : font.stretch();
  if (font.pixelSize() >= kSmallestReadable && stretch >= kNarrowestReadable) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << font.pixelSize() << " px at stretch " << stretch;
}

// A count field shows every digit of the numbers a run takes: the text
// area holds it, and the edit has not scrolled its first digit away. A
// number too long for that in a font that reads, ten digits, keeps that
// font and scrolls, its last digit by the cursor in sight.
TEST_F(StatusPanelTest, EveryCountIsShownWholeInItsField) {
  auto form = Open();
  TestFormControls& c = form->Controls();
  const struct {
    TAdvancedEdit* edit;
    int page;
    const char* text;
    bool whole;
  } rows[] = {
      {&c.FileCount1, 0, "100000", true},         {&c.FileCount25, 0, "2147483647", false},
      {&c.FileCount500, 0, "-2147483648", false}, {&c.MaxEdit, 0, "100000", true},
      {&c.SleepInterval, 0, "60000", true},       {&c.MaxConn, 1, "100000", true},
      {&c.CountEdit, 1, "2147483647", false},     {&c.HSleepInterval, 1, "-2147483648", false},
      {&c.CountEdit, 1, "10000000", true},
  };
  const int own_size = c.Panel.font().pixelSize();
  for (const auto& row : rows) {
    c.PageControl.setCurrentIndex(row.page);
    TAdvancedEdit& edit = *row.edit;
    edit.setText(row.text);  // the cursor ends behind the last digit
    edit.repaint();
    EXPECT_TRUE(Readable(edit.font())) << row.text;
    if (row.whole) {
      EXPECT_LE(LineEditTextNeed(edit.font(), edit.text()), LineEditTextWidth(edit)) << row.text;
      EXPECT_EQ(edit.cursorPositionAt(QPoint(0, edit.height() / 2)), 0)
          << row.text << ": the first digit scrolled out";
    } else {
      EXPECT_EQ(edit.cursorPositionAt(QPoint(edit.width() - 1, edit.height() / 2)),
                edit.text().size())
          << row.text << ": the last digit is out of sight";
    }
    edit.setText("50");
    EXPECT_EQ(edit.font().pixelSize(), own_size) << row.text;
  }
}

// Ten-digit figures in every count field and value panel stay readable:
// never below 8 pixels and three quarters of the font's width, the
// smallest whose digits the screenshot shows apart; the panels whole. The
// Multi CPU caption shows whole where the box has always been.
TEST_F(StatusPanelTest, TenDigitFiguresStayReadable) {
  auto form = Open();
  TestFormControls& c = form->Controls();
  const QString ten = QStringLiteral("2147483647");
  for (TAdvancedEdit* edit :
       {&c.FileCount1, &c.FileCount25, &c.FileCount500, &c.MaxEdit, &c.SleepInterval}) {
    edit->setText(edit == &c.FileCount500 ? QStringLiteral("-2147483648") : ten);
    EXPECT_TRUE(Readable(edit->font())) << edit->text().toStdString();
  }
  for (const auto& [name, panel] : ValuePanels(c)) {
    if (panel == &c.StatePanel) continue;
    panel->ShowValue(panel == &c.TimePanel ? QStringLiteral("35791:23:647") : ten);
    EXPECT_TRUE(Readable(panel->font())) << name;
    EXPECT_TRUE(ShownWhole(*panel)) << name;
  }
  c.StatePanel.ShowValue("Running... Infinite");

  EXPECT_EQ(c.MultiCPU.pos(), QPoint(41, 211));
  EXPECT_EQ(c.MultiCPU.height(), 17);
  QStyleOptionButton box;
  box.initFrom(&c.MultiCPU);
  box.text = c.MultiCPU.text();
  const QRect caption =
      c.MultiCPU.style()->subElementRect(QStyle::SE_CheckBoxContents, &box, &c.MultiCPU);
  EXPECT_LE(QFontMetrics(c.MultiCPU.font()).horizontalAdvance(box.text), caption.width())
      << "its caption is cut";
  EXPECT_LE(c.MultiCPU.geometry().right(), c.SSLSMTP.geometry().left());

  QCoreApplication::processEvents();
  SavePicture(*form, form->frameGeometry(), "window-ten-digits.png");
}

// The figures of a whole run of 100,000 items against nginx, as the
// window paints them.
TEST_F(StatusPanelTest, ARunOf100000ItemsShowsItsFiguresWhole) {
  TempDir root;
  root.Write("index.html", "ok");
  testing::Nginx nginx(root.Path());
  BRENNICK_REQUIRE_PEER(nginx.Started(), "nginx");
  auto form = Open();
  TestFormControls& c = form->Controls();
  FillHttpPage(*form, "127.0.0.1:" + std::to_string(nginx.PlainPort()), 40, 100000);
  c.StartHTTPTest.click();
  ASSERT_TRUE(WaitForState(*form, "Done", kLongRunMs));
  EXPECT_EQ(c.MsgPanel.text(), "100000");
  for (const auto& [name, panel] : ValuePanels(c)) EXPECT_TRUE(ShownWhole(*panel)) << name;
  QCoreApplication::processEvents();
  SavePicture(*form, form->frameGeometry(), "window-100000.png");
}

// A port with nothing listening refuses every connect: no item can
// finish, and after the command line's limit of failed connects in a row
// the run starts nothing more, and the state says so, and why.
TEST_F(StatusPanelTest, ARefusedPortEndsStalledWithItsReason) {
  const UniqueFd closed_port(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Bound, so no other test takes the port, but never listening.
  ASSERT_EQ(::bind(closed_port.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(closed_port.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  auto form = Open();
  TestFormControls& c = form->Controls();
  FillHttpPage(*form, "127.0.0.1:" + std::to_string(ntohs(address.sin_port)), 10, 1000);
  c.StartHTTPTest.click();
  ASSERT_TRUE(WaitForState(*form, "Stalled"));
  const std::string reason = c.StatePanel.toolTip().toStdString();
  EXPECT_EQ(reason.rfind("1000 connects in a row failed, with 0 of 1000 items done:\n"
                         "connect 10061 (connection refused) \u00d7 ",
                         0),
            0U)
      << reason;
  EXPECT_EQ(c.MsgPanel.text(), "0");
  EXPECT_EQ(c.ConPanel.text(), "0");
  EXPECT_EQ(c.SockPanel.text(), "0");  // refusals are no socket errors
  EXPECT_FALSE(c.TimePanel.text().isEmpty());
  EXPECT_TRUE(errors.empty());

  // The picture shows the reason as the tooltip shows it, which takes the
  // room on the right of the panel.
  const QPoint corner = form->screen()->availableGeometry().topLeft();
  form->move(corner);
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->frameGeometry().topLeft() == corner; }));
  const QPoint at = c.StatePanel.mapToGlobal(c.StatePanel.rect().center());
  QToolTip::showText(at, c.StatePanel.toolTip(), &c.StatePanel);
  QWidget* tip = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
    }
    return tip != nullptr;
  }));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(tip));
  QCoreApplication::processEvents();
  SavePicture(*form, form->frameGeometry().united(tip->frameGeometry()).adjusted(-4, -4, 4, 4),
              "window-stalled.png");
  QToolTip::hideText();
}

// A start whose message file is missing finishes nothing: the earlier
// run's figures go at the start, and the run ends Stalled, naming the file.
TEST_F(StatusPanelTest, AMissingMessageFileShowsNoFiguresOfTheRunBefore) {
  ScriptedServer mail([](Peer& peer) { SmtpDialogue(peer); });
  auto form = Open();
  TestFormControls& c = form->Controls();
  c.SMTPServer.setText(QString::fromStdString(mail.Address()));
  c.FileEdit1.setText(QString::fromStdString(messages_.Write("a.dat", "Subject: a\r\n\r\nb\r\n")));
  c.FileCount1.setText("3");
  c.FileCount25.setText("0");
  c.FileCount500.setText("0");
  c.MaxEdit.setText("2");
  c.SleepInterval.setText("0");
  c.SendAllButton.click();
  ASSERT_TRUE(WaitForState(*form, "Done"));
  ASSERT_EQ(c.MsgPanel.text(), "3");

  const std::string missing = messages_.File("missing.dat");
  c.FileEdit1.setText(QString::fromStdString(missing));
  c.SendAllButton.click();
  for (const auto& [name, panel] : ValuePanels(c)) {
    if (panel != &c.StatePanel) {
      EXPECT_TRUE(panel->text().isEmpty()) << name;
    }
  }
  EXPECT_EQ(c.StatePanel.text(), "Running...");
  EXPECT_TRUE(c.StatePanel.toolTip().isEmpty());
  ASSERT_TRUE(WaitForState(*form, "Stalled"));
  EXPECT_EQ(c.MsgPanel.text(), "0");
  const std::string reason = c.StatePanel.toolTip().toStdString();
  EXPECT_NE(reason.find("with 0 of 3 items done:\ncannot open message file '" + missing +
                        "': No such file or directory"),
            std::string::npos)
      << reason;
}

// The window raises its limit of open files to the hard one before a run,
// and refuses a start its clients would run out of descriptors in. Each
// row runs this test again in a process of its own under `ulimit -n`, as
// no process may raise its hard limit again.
TEST_F(StatusPanelTest, AStartThatNeedsMoreDescriptorsThanTheLimitIsRefused) {
  const struct {
    const char* name;
    int soft;
    int hard;
    std::string error;  // empty: the run goes to its end
  } rows[] = {
      {"HardLimitTooLow", 256, 256,
       "400 clients at once need 464 file descriptors (1 each and 64), but only 256 are "
       "available (ulimit -n): lower Max Threads or raise the limit."},
      {"SoftLimitRaised", 256, 4096, ""},
  };
  const char* const chosen = std::getenv("BRENNICK_DESCRIPTOR_ROW");
  if (chosen == nullptr) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    for (const auto& row : rows) {
      const testing::ProgramRun run = testing::RunProgram(
          {"sh", "-c",
           "ulimit -S -n " + std::to_string(row.soft) + " && ulimit -H -n " +
               std::to_string(row.hard) + " && exec \"$0\" \"$@\"",
           self,
           "--gtest_filter=StatusPanelTest.AStartThatNeedsMoreDescriptorsThanTheLimitIsRefused"},
          {std::string("BRENNICK_DESCRIPTOR_ROW=") + row.name},
          std::chrono::milliseconds(kLongRunMs));
      EXPECT_EQ(run.exit_code, 0) << row.name << "\n" << run.output;
    }
    return;
  }
  for (const auto& row : rows) {
    if (std::string(chosen) != row.name) continue;
    ScriptedServer web(AnswerHttp);
    auto form = Open();
    TestFormControls& c = form->Controls();
    FillHttpPage(*form, web.Address(), 400, 400);
    c.StartHTTPTest.click();
    if (!row.error.empty()) {
      EXPECT_EQ(errors, std::vector<std::string>{row.error});
      EXPECT_TRUE(c.StatePanel.text().isEmpty());  // nothing started
      return;
    }
    EXPECT_TRUE(errors.empty());
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, static_cast<rlim_t>(row.hard));
    ASSERT_TRUE(WaitForState(*form, "Done"));
    EXPECT_EQ(c.MsgPanel.text(), "400");
    ASSERT_TRUE(form->EndClients(std::chrono::milliseconds(kWaitMs)));
    return;
  }
  FAIL() << "no row " << chosen;
}

// What the settings record cannot hold, and a record of another writer.
TEST_F(StatusPanelTest, TheSettingsKeepOnlyWhatTheirRecordHolds) {
  {
    auto form = Open();
    TestFormControls& c = form->Controls();
    c.ToEdit.setText(QString::fromUtf8("m\u00fcller\u20ac@example.test"));
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(errors, std::vector<std::string>{"'m\u00fcller\u20ac@example.test' cannot be kept: "
                                               "the settings hold Latin-1 characters only."});
    c.ToEdit.setText(QString::fromUtf8("m\u00fcller@example.test"));
    ASSERT_TRUE(form->close());
  }
  // A length byte past the characters behind it: the zeros are not text.
  TAdvancedRegistry registry;
  registry.SetRegistryRootKey(kSettingsRootKey);
  registry.RegistryArea = kSettingsArea;
  registry.RegistrySection = kSettingsSection;
  SettingsRecord record;
  registry.ReadRecord(kSettingsValueName, record.bytes.data(), record.bytes.size());
  ASSERT_EQ(record.Text(SettingsRecord::kMailTo, SettingsRecord::kShortText),
            "m\u00fcller@example.test");
  record.bytes[SettingsRecord::kSmtpServer] = 200;
  registry.WriteRecord(kSettingsValueName, record.bytes.data(), record.bytes.size());
  auto form = Open();
  EXPECT_EQ(form->Controls().SMTPServer.text(), "mail.example.test");
  EXPECT_FALSE(form->Controls().SMTPServer.text().contains(QChar(0)));
}

}  // namespace
}  // namespace brennick
