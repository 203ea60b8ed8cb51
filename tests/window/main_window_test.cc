#include "window/main_window.h"

#include <net/if.h>

#include <QCloseEvent>
#include <QGuiApplication>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/gate.h"
#include "tests/support/scripted_server.h"
#include "tests/support/smtp_script.h"
#include "tests/support/smtp_sink.h"
#include "tests/support/temp_dir.h"
#include "window/window_look.h"

namespace brennick {
namespace {

using testing::Gate;
using testing::MessageBytes;
using testing::Peer;
using testing::ScriptedServer;
using testing::SmtpDialogue;
using testing::TempDir;

constexpr int kWaitMs = 20000;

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

// A window over a settings store of its own; error boxes and the keyboard
// are recorded and played instead of shown and read.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1);
    ApplyWindowLook(*qApp);
  }

  std::unique_ptr<TTestForm> Open(EngineOptions options = TestOptions()) {
    auto form = std::make_unique<TTestForm>(std::move(options));
    form->ShowErrorBox = [this](const QString& text) { errors.push_back(text.toStdString()); };
    form->ShiftCtrlAltHeld = [this] { return shift_ctrl_alt; };
    form->show();
    return form;
  }

  static bool WaitForState(TTestForm& form, const std::string& state) {
    return QTest::qWaitFor([&] { return form.Controls().StatePanel.text().toStdString() == state; },
                           kWaitMs);
  }

  // An SMTP page of `count` items of one small message against `server`.
  void FillSmtpPage(TTestForm& form, const std::string& server, int count) {
    TestFormControls& c = form.Controls();
    c.SMTPServer.setText(QString::fromStdString(server));
    c.FileEdit1.setText(QString::fromStdString(messages_.Write("a.dat", MessageBytes(300))));
    c.FileCount1.setText(QString::number(count));
    c.FileCount25.setText("0");
    c.FileCount500.setText("0");
    c.MaxEdit.setText("4");
    c.SleepInterval.setText("0");
  }

  TempDir config_;
  TempDir messages_;
  std::vector<std::string> errors;
  bool shift_ctrl_alt = false;
};

TEST_F(WindowTest, OpensWithTheDesignValuesWhenNothingIsStored) {
  auto form = Open();
  TestFormControls& c = form->Controls();
  EXPECT_EQ(form->windowTitle(), "Brennick 4.4.0");
  EXPECT_EQ(form->size(), QSize(352, 370));
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(c.PageControl.currentWidget(), &c.SMTPSheet);
  EXPECT_FALSE(c.PageControl.isTabVisible(2));
  EXPECT_EQ(c.SMTPServer.text(), "mail.example.test");
  EXPECT_EQ(c.FileEdit1.text(), "1k.dat");
  EXPECT_EQ(c.FileCount1.text(), "350");
  EXPECT_EQ(c.FolderEdit.text(), "Messages\\");
  EXPECT_EQ(c.URLEdit.text(), "/index.html");
  for (QWidget* w :
       std::initializer_list<QWidget*>{&c.FileEdit1, &c.FileCount1, &c.FileEdit25, &c.FileCount25,
                                       &c.FileEdit500, &c.FileCount500}) {
    EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
  }
  EXPECT_FALSE(c.FolderEdit.isEnabled());
  EXPECT_TRUE(c.StatePanel.text().isEmpty());
  EXPECT_TRUE(form->Status().Clock().RunDone);
  EXPECT_TRUE(form->Timer().isActive());
}

TEST_F(WindowTest, FilesBoxSwitchesBetweenFilesAndFolder) {
  auto form = Open();
  TestFormControls& c = form->Controls();
  QTest::mouseClick(&c.FilesBox, Qt::LeftButton, {}, QPoint(5, c.FilesBox.height() / 2));
  EXPECT_TRUE(c.FilesBox.isChecked());
  EXPECT_FALSE(c.FileEdit500.isEnabled());
  EXPECT_FALSE(c.FileCount1.isEnabled());
  EXPECT_TRUE(c.FolderEdit.isEnabled());
  EXPECT_TRUE(c.FileLabel.isEnabled());
  // Set from code, as loading the settings does: the same handler runs.
  c.FilesBox.setChecked(false);
  EXPECT_TRUE(c.FileEdit500.isEnabled());
  EXPECT_FALSE(c.FolderEdit.isEnabled());
}

TEST_F(WindowTest, EnterStartsTheTestOfThePageThatShows) {
  ScriptedServer web(AnswerHttp);
  ScriptedServer mail([](Peer& peer) { SmtpDialogue(peer); });
  auto form = Open();
  TestFormControls& c = form->Controls();

  c.PageControl.setCurrentIndex(1);
  c.HostEdit.setText(QString::fromStdString(web.Address()));
  c.CountEdit.setText("2");
  c.URLEdit.setFocus();
  QTest::keyClick(&c.URLEdit, Qt::Key_Return);
  ASSERT_TRUE(WaitForState(*form, "Done"));
  EXPECT_EQ(c.MsgPanel.text(), "2");
  EXPECT_EQ(form->RunEngine().Counters().Target, 2);

  c.PageControl.setCurrentIndex(0);
  FillSmtpPage(*form, mail.Address(), 3);
  QTest::keyClick(&c.MaxEdit, Qt::Key_Enter);
  ASSERT_TRUE(WaitForState(*form, "Done"));
  EXPECT_EQ(c.MsgPanel.text(), "3");
  EXPECT_EQ(form->RunEngine().Counters().Target, 3);
  EXPECT_TRUE(errors.empty());
}

TEST_F(WindowTest, TabGoesThroughEachPageInTheOrderOfItsTable) {
  auto form = Open();
  TestFormControls& c = form->Controls();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  auto walk = [&](QWidget& first, std::size_t steps) {
    std::vector<QWidget*> order{&first};
    first.setFocus();
    while (order.size() < steps) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      order.push_back(QApplication::focusWidget());
    }
    return order;
  };
  const std::vector<QWidget*> smtp{
      &c.SMTPServer,   &c.FromEdit,    &c.ToEdit,        &c.FileEdit1,    &c.FileCount1,
      &c.FileEdit25,   &c.FileCount25, &c.FileEdit500,   &c.FileCount500, &c.FilesBox,
      &c.MaxEdit,      &c.SendHELO,    &c.SleepInterval, &c.MultiCPU,     &c.SSLSMTP,
      &c.SendAllButton};  // the folder edit is disabled in file mode
  EXPECT_EQ(walk(c.SMTPServer, smtp.size()), smtp);

  c.PageControl.setCurrentIndex(1);
  const std::vector<QWidget*> http{&c.HostEdit,       &c.URLEdit,       &c.MaxConn, &c.CountEdit,
                                   &c.HSleepInterval, &c.StartHTTPTest, &c.HTTPSSL};
  EXPECT_EQ(walk(c.HostEdit, http.size()), http);

  // Alt+S is the letter of the start button that shows; the hidden page's
  // button never takes it.
  c.CountEdit.setText("0");
  c.HostEdit.setText("127.0.0.1:1");  // never reached: nothing is to be fetched
  QTest::keyClick(&c.HostEdit, Qt::Key_S, Qt::AltModifier);
  // A shortcut presses the button as a short animation, then clicks.
  EXPECT_TRUE(WaitForState(*form, "Done"));
  EXPECT_EQ(form->RunEngine().Counters().Target, 0);
}

TEST_F(WindowTest, ARunAgainstSmtpSinkShowsItsFiguresAndDone) {
  testing::SmtpSink sink;
  BRENNICK_REQUIRE_PEER(sink.Started(), "smtp-sink");
  auto form = Open();
  TestFormControls& c = form->Controls();
  FillSmtpPage(*form, sink.Address(), 20);
  c.SendHELO.setChecked(true);
  c.SendAllButton.click();
  ASSERT_TRUE(WaitForState(*form, "Done"));
  EXPECT_EQ(c.MsgPanel.text(), "20");
  EXPECT_EQ(c.ConPanel.text(), "0");
  EXPECT_EQ(c.SockPanel.text(), "0");
  EXPECT_FALSE(c.TimePanel.text().isEmpty());
  EXPECT_TRUE(c.KBPanel.text().contains('.'));
  ASSERT_TRUE(form->EndClients(std::chrono::milliseconds(kWaitMs)));
  EXPECT_EQ(sink.StopAndCountMessages(), 20);
}

TEST_F(WindowTest, InfiniteModeRestartsThroughTheQueuedMessage) {
  std::atomic<int> sessions{0};
  ScriptedServer mail([&](Peer& peer) {
    sessions += 1;
    SmtpDialogue(peer);
  });
  auto form = Open();
  TestFormControls& c = form->Controls();
  FillSmtpPage(*form, mail.Address(), 2);
  form->Timer().stop();  // ticks are driven by hand below
  shift_ctrl_alt = true;
  c.SendAllButton.click();
  EXPECT_EQ(c.StatePanel.text(), "Running... Infinite");
  shift_ctrl_alt = false;
  ASSERT_TRUE(mail.WaitForConnections(2));
  ASSERT_TRUE(form->RunEngine().WaitForClients(std::chrono::milliseconds(kWaitMs)));

  form->TimerTimer();
  // The tick only posts the restart; it runs once the window takes its events.
  EXPECT_EQ(c.StatePanel.text(), "Done");
  QCoreApplication::processEvents();
  EXPECT_EQ(c.StatePanel.text(), "Running... Infinite");
  ASSERT_TRUE(mail.WaitForConnections(4));
  EXPECT_GE(sessions.load(), 4);
}

TEST_F(WindowTest, ABadNumberShowsTheErrorBoxAtStartAndAtClosing) {
  auto form = Open();
  TestFormControls& c = form->Controls();
  c.MaxEdit.setText("");
  c.SendAllButton.click();
  ASSERT_EQ(errors, std::vector<std::string>{"'' is not a valid integer value."});
  EXPECT_EQ(c.StatePanel.text(), "Running...");

  form->RunEngine().SetInfiniteMode(true);
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->RunEngine().InfiniteMode());
  EXPECT_EQ(errors.size(), 2U);
  EXPECT_EQ(errors.back(), "'' is not a valid integer value.");

  c.MaxEdit.setText("40");
  EXPECT_TRUE(form->close());
}

// Why a run that no client could take on says it stalled: a thread limit
// that lets none start, and a handshake with a plain server in the TLS
// library's own words.
TEST_F(WindowTest, AStalledRunNamesWhatHappened) {
  const struct {
    const char* name;
    const char* max_threads;
    bool ssl;
    std::string reason;
  } rows[] = {
      {"no thread", "0", false,
       "No client could start, with 0 of 3 items done:\n"
       "Max Threads is 0: not one client may run at once"},
      {"a negative thread limit", "-5", false,
       "No client could start, with 0 of 3 items done:\n"
       "Max Threads is -5: not one client may run at once"},
      {"SSL to a plain server", "1", true,
       "No client is left, with 0 of 3 items done:\n"
       "TLS handshake failed: wrong version number \u00d7 1"},
  };
  ScriptedServer mail([](Peer& peer) { SmtpDialogue(peer); });
  EngineOptions options = TestOptions();
  options.use_tls = true;
  auto form = Open(options);
  TestFormControls& c = form->Controls();
  for (const auto& row : rows) {
    FillSmtpPage(*form, mail.Address(), 3);
    c.MaxEdit.setText(row.max_threads);
    c.SSLSMTP.setChecked(row.ssl);
    c.SendAllButton.click();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !c.StatePanel.text().startsWith("Running"); }, kWaitMs))
        << row.name;
    EXPECT_EQ(c.StatePanel.toolTip().toStdString(), row.reason) << row.name;
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(WindowTest, EntriesSurviveClosingAndOpeningAgain) {
  {
    auto form = Open();
    TestFormControls& c = form->Controls();
    c.SMTPServer.setText("127.0.0.1:2525");
    c.FileCount1.setText("7");
    c.FilesBox.setChecked(true);
    c.FolderEdit.setText("mail/");
    c.HostEdit.setText("127.0.0.1:8080");
    c.HTTPSSL.setChecked(true);
    c.FileEdit1.setText("other.dat");
    ASSERT_TRUE(form->close());
  }
  auto form = Open();
  TestFormControls& c = form->Controls();
  EXPECT_EQ(c.SMTPServer.text(), "127.0.0.1:2525");
  EXPECT_EQ(c.FileCount1.text(), "7");
  EXPECT_TRUE(c.FilesBox.isChecked());
  EXPECT_TRUE(c.FolderEdit.isEnabled());
  EXPECT_FALSE(c.FileCount1.isEnabled());
  EXPECT_EQ(c.FolderEdit.text(), "mail/");
  EXPECT_EQ(c.HostEdit.text(), "127.0.0.1:8080");
  EXPECT_TRUE(c.HTTPSSL.isChecked());
  // File names are not kept.
  EXPECT_EQ(c.FileEdit1.text(), "1k.dat");
}

TEST_F(WindowTest, AServerTextThatNamesNoServerIsRefusedWithTheErrorBox) {
  ScriptedServer mail([](Peer& peer) { SmtpDialogue(peer); });
  // The low 16 bits of this port are the server's: the parser alone would reach it.
  const std::string wrapped = "127.0.0.1:" + std::to_string(mail.Port() + 65536);
  struct Case {
    bool http;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {false, wrapped,
       "'" + wrapped +
           "' is not a valid server address: the port must be a number from 1 to 65535."},
      {false, "127.0.0.1:abc",
       "'127.0.0.1:abc' is not a valid server address: the port must be a number from 1 to "
       "65535."},
      {true, "127.0.0.1:0",
       "'127.0.0.1:0' is not a valid server address: the port must be a number from 1 to 65535."},
      {true, "", "'' is not a valid server address: the host is missing."},
      {false, std::string(256, 'h'),
       "'" + std::string(256, 'h') +
           "' is not a valid server address: the host is longer than 255 characters."},
  };
  auto form = Open();
  TestFormControls& c = form->Controls();
  FillSmtpPage(*form, mail.Address(), 1);
  // A bad number as well: the server text is refused first.
  c.MaxEdit.setText("");
  c.CountEdit.setText("1");
  for (const Case& row : cases) {
    errors.clear();
    (row.http ? c.HostEdit : c.SMTPServer).setText(QString::fromStdString(row.text));
    (row.http ? c.StartHTTPTest : c.SendAllButton).click();
    EXPECT_EQ(errors, std::vector<std::string>{row.error}) << row.text;
    // Nothing started: a start shows its state first.
    EXPECT_TRUE(c.StatePanel.text().isEmpty()) << row.text;
  }
  // The same page with a server it can reach runs, and is the first to connect.
  c.MaxEdit.setText("4");
  c.SMTPServer.setText(QString::fromStdString(mail.Address()));
  c.SendAllButton.click();
  ASSERT_TRUE(WaitForState(*form, "Done"));
  ASSERT_TRUE(mail.WaitForConnections(1));
  EXPECT_FALSE(mail.WaitForAccepted(2, std::chrono::milliseconds(0)));
}

// Whatever a window under test connects to must stay inside a network
// namespace of the test's own: one whose only interface is its loopback.
bool OnlyLoopback() {
  using Names = struct if_nameindex;
  const std::unique_ptr<Names, void (*)(Names*)> names(::if_nameindex(), ::if_freenameindex);
  if (names == nullptr) return false;
  for (const Names* name = names.get(); name->if_index != 0; ++name) {
    if (std::string(name->if_name) != "lo") return false;
  }
  return true;
}

// An HTTP server that counts the connections it takes.
class CountingWeb {
 public:
  CountingWeb()
      : server_([this](Peer& peer) {
          hits_ += 1;
          AnswerHttp(peer);
        }) {}
  int Hits() const { return hits_.load(); }
  std::string Address() const { return server_.Address(); }
  std::uint16_t Port() const { return server_.Port(); }

 private:
  std::atomic<int> hits_{0};
  ScriptedServer server_;
};

// The window on a real X server with a window manager, typed at through
// that server as a user types, in a network namespace of its own:
// tests/window/on_private_display.sh runs these.
class WindowOnPrivateDisplay : public WindowTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OnlyLoopback())
        << "these tests send load to addresses typed half-way: run them in a private network "
           "namespace (tests/window/on_private_display.sh)";
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    ASSERT_TRUE(testing::FindProgram("xdotool").has_value());
    WindowTest::SetUp();
  }

  // Shown, active, and so given the keys of the X server.
  std::unique_ptr<TTestForm> OpenActive() {
    auto form = Open();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get(), kWaitMs));
    return form;
  }

  // Keys through the X server, to the window that has its focus.
  static bool Xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    const testing::ProgramRun run = testing::RunProgram(argv, {}, std::chrono::seconds(10));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.exit_code == 0;
  }

  // True once `server` has taken `more` connections than it had.
  static bool MoreHits(const CountingWeb& server, int more) {
    const int until = server.Hits() + more;
    return QTest::qWaitFor([&] { return server.Hits() >= until; }, kWaitMs);
  }

  // An HTTP run at `committed` that goes on for longer than any test, and
  // Host's text selected for typing over; false when either did not happen.
  static bool RunAndSelectHost(TestFormControls& c, const CountingWeb& committed) {
    c.PageControl.setCurrentIndex(1);
    c.HostEdit.setText(QString::fromStdString(committed.Address()));
    c.URLEdit.setText("/");
    c.MaxConn.setText("2");
    c.CountEdit.setText("100000");
    c.HSleepInterval.setText("20");
    c.StartHTTPTest.click();
    if (!MoreHits(committed, 3)) return false;
    c.HostEdit.setFocus();
    if (!QTest::qWaitFor([&] { return c.HostEdit.hasFocus(); }, kWaitMs)) return false;
    c.HostEdit.selectAll();
    return true;
  }
};

// A text typed over Host's during a run, for the servers of the row.
struct TypedHost {
  const char* name;
  std::function<std::string(const CountingWeb& half_typed, const CountingWeb& next)> text;
  // Committed, it sends the clients to `next`; else they stay where they were.
  bool next_takes_it;
};

void PrintTo(const TypedHost& row, std::ostream* out) { *out << row.name; }

class TypingOnPrivateDisplay : public WindowOnPrivateDisplay,
                               public ::testing::WithParamInterface<TypedHost> {};

// Each keystroke leaves a text that names some other server, or none.
// Clients go on with the committed text until Tab commits the new one, and
// then only if a start would take it.
TEST_P(TypingOnPrivateDisplay, AHalfTypedHostReceivesNoLoad) {
  const TypedHost& row = GetParam();
  CountingWeb committed;
  CountingWeb half_typed;
  CountingWeb next;
  auto form = OpenActive();
  TestFormControls& c = form->Controls();
  ASSERT_TRUE(RunAndSelectHost(c, committed));
  const std::string text = row.text(half_typed, next);
  for (std::size_t typed = 1; typed <= text.size(); ++typed) {
    ASSERT_TRUE(Xdotool({"type", "--delay", "0", "--", text.substr(typed - 1, 1)}));
    const QString shown = QString::fromStdString(text.substr(0, typed));
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.HostEdit.text() == shown; }, kWaitMs))
        << c.HostEdit.text().toStdString();
    // Clients start while the box holds the half-typed text, and go on to
    // the committed server.
    ASSERT_TRUE(MoreHits(committed, 3)) << "at '" << shown.toStdString() << "'";
  }
  ASSERT_TRUE(Xdotool({"key", "Tab"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.URLEdit.hasFocus(); }, kWaitMs));
  ASSERT_TRUE(MoreHits(row.next_takes_it ? next : committed, 3));

  EXPECT_TRUE(form->EndClients(std::chrono::milliseconds(kWaitMs)));
  EXPECT_EQ(half_typed.Hits(), 0);
  EXPECT_EQ(next.Hits() > 0, row.next_takes_it);
  // No client went anywhere else: not one connection attempt failed.
  EXPECT_TRUE(form->RunEngine().FailureCodes().empty());
  EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TypingOnPrivateDisplay,
    ::testing::Values(
        // On the way it names the other server; committed, a start would
        // refuse it (the parser alone would take the low 16 bits of its port).
        TypedHost{"AnotherServersPortAndOneDigitMore",
                  [](const CountingWeb& half_typed, const CountingWeb&) {
                    return "127.0.0.1:" + std::to_string(half_typed.Port()) + "0";
                  },
                  false},
        TypedHost{"ANewServersAddress",
                  [](const CountingWeb&, const CountingWeb& next) { return next.Address(); },
                  true}),
    [](const ::testing::TestParamInfo<TypedHost>& info) { return std::string(info.param.name); });

// A box's text counts on Enter or when the focus moves to another control
// of the window; another window taking the desktop's focus commits
// nothing, and when this one has it again the box still holds the text.
TEST_F(WindowOnPrivateDisplay, AnotherWindowActivatedCommitsNothing) {
  CountingWeb committed;
  CountingWeb typed;
  auto form = OpenActive();
  TestFormControls& c = form->Controls();
  ASSERT_TRUE(RunAndSelectHost(c, committed));
  const QString text = QString::fromStdString(typed.Address());
  ASSERT_TRUE(Xdotool({"type", "--delay", "0", "--", text.toStdString()}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.HostEdit.text() == text; }, kWaitMs));

  QWidget other;
  other.setWindowTitle("Another window");
  other.resize(120, 80);
  other.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&other, kWaitMs));
  ASSERT_TRUE(Xdotool({"windowactivate", "--sync", std::to_string(other.winId())}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return other.isActiveWindow(); }, kWaitMs));
  // Ends at the first load on the typed server too, so that a fault fails fast.
  const auto committed_goes_on = [&] {
    const int until = committed.Hits() + 5;
    return QTest::qWaitFor([&] { return committed.Hits() >= until || typed.Hits() > 0; }, kWaitMs);
  };
  ASSERT_TRUE(committed_goes_on());
  ASSERT_EQ(typed.Hits(), 0);

  ASSERT_TRUE(Xdotool({"windowactivate", "--sync", std::to_string(form->winId())}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return form->isActiveWindow(); }, kWaitMs));
  EXPECT_TRUE(c.HostEdit.hasFocus());
  EXPECT_EQ(c.HostEdit.text(), text);
  ASSERT_TRUE(committed_goes_on());
  ASSERT_EQ(typed.Hits(), 0);

  ASSERT_TRUE(Xdotool({"key", "Tab"}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.URLEdit.hasFocus(); }, kWaitMs));
  ASSERT_TRUE(MoreHits(typed, 3));
  EXPECT_TRUE(form->EndClients(std::chrono::milliseconds(kWaitMs)));
  EXPECT_TRUE(form->RunEngine().FailureCodes().empty());
  EXPECT_TRUE(errors.empty());
}

// Alt with a letter presses what the letter is underlined on, or does
// nothing: the letters of the labels type nothing into the box that has
// the focus, and the start the server then receives is the page's own.
TEST_F(WindowOnPrivateDisplay, AltLettersTypeNothingIntoABox) {
  ScriptedServer mail([](Peer& peer) { SmtpDialogue(peer); });
  auto form = OpenActive();
  TestFormControls& c = form->Controls();
  FillSmtpPage(*form, mail.Address(), 2);
  // Every key before it has been taken once the whole text is selected.
  const auto alt_keys = [&](QLineEdit& edit, const std::vector<std::string>& letters) {
    edit.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit.hasFocus(); }, kWaitMs));
    edit.end(false);
    const QString before = edit.text();
    for (const std::string& letter : letters) ASSERT_TRUE(Xdotool({"key", "alt+" + letter}));
    ASSERT_TRUE(Xdotool({"key", "shift+Home"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit.selectedText() == edit.text(); }, kWaitMs));
    EXPECT_EQ(edit.text().toStdString(), before.toStdString());
  };
  alt_keys(c.SMTPServer, {"f", "t", "a", "b", "c", "h", "u", "1"});
  alt_keys(c.FileCount1, {"a", "5"});
  ASSERT_TRUE(Xdotool({"key", "alt+s"}));
  ASSERT_TRUE(WaitForState(*form, "Done"));
  ASSERT_TRUE(mail.WaitForConnections(2));

  c.PageControl.setCurrentIndex(1);
  alt_keys(c.HostEdit, {"u", "h", "f"});
  alt_keys(c.URLEdit, {"u"});
  EXPECT_TRUE(form->EndClients(std::chrono::milliseconds(kWaitMs)));
  EXPECT_FALSE(mail.WaitForAccepted(3, std::chrono::milliseconds(0)));
  EXPECT_TRUE(errors.empty());
}

// Counts no run can count are refused with the error box before anything
// connects: a negative count, or File A, B and C past 2147483647.
TEST_F(WindowOnPrivateDisplay, CountsNoRunCanCountAreRefusedBeforeAnyConnect) {
  ScriptedServer mail([](Peer& peer) { SmtpDialogue(peer); });
  CountingWeb web;
  const struct {
    bool http;
    const char* a;
    const char* b;
    const char* error;
  } rows[] = {
      {false, "-5", "10", "File A is -5: a count is a number of items, from 0 to 2147483647."},
      {false, "2147483647", "1",
       "File A, File B and File C come to 2147483648 items: a run counts at most 2147483647."},
      {true, "-5", "", "Count is -5: a count is a number of items, from 0 to 2147483647."},
  };
  auto form = OpenActive();
  TestFormControls& c = form->Controls();
  FillSmtpPage(*form, mail.Address(), 1);
  c.MaxEdit.setText("1");
  c.HostEdit.setText(QString::fromStdString(web.Address()));
  for (const auto& row : rows) {
    errors.clear();
    c.PageControl.setCurrentIndex(row.http ? 1 : 0);
    if (row.http) {
      c.CountEdit.setText(row.a);
    } else {
      c.FileCount1.setText(row.a);
      c.FileCount25.setText(row.b);
    }
    QLineEdit& box = row.http ? static_cast<QLineEdit&>(c.CountEdit) : c.FileCount25;
    box.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return box.hasFocus(); }, kWaitMs));
    ASSERT_TRUE(Xdotool({"key", "Return"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, kWaitMs)) << row.error;
    EXPECT_EQ(errors, std::vector<std::string>{row.error});
    EXPECT_TRUE(c.StatePanel.text().isEmpty()) << row.error;  // nothing started
  }
  EXPECT_EQ(form->RunEngine().AliveClients(), 0);
  EXPECT_FALSE(mail.WaitForAccepted(1, std::chrono::milliseconds(0)));
  EXPECT_EQ(web.Hits(), 0);
}

// In infinite mode the last round's figures stay on screen until the new
// round's first item finishes: however short the rounds, they never blank.
TEST_F(WindowOnPrivateDisplay, InfiniteRoundsKeepTheirFiguresOnScreen) {
  std::atomic<int> sessions{0};
  ScriptedServer mail([&](Peer& peer) {
    sessions += 1;
    SmtpDialogue(peer);
  });
  auto form = OpenActive();
  TestFormControls& c = form->Controls();
  FillSmtpPage(*form, mail.Address(), 2);
  shift_ctrl_alt = true;
  c.SendAllButton.click();
  shift_ctrl_alt = false;
  ASSERT_TRUE(QTest::qWaitFor([&] { return sessions.load() >= 6; }, kWaitMs));

  int looks = 0;
  std::vector<std::string> blank;
  const auto look = [&] {
    looks += 1;
    if (c.MsgPanel.text().isEmpty() || c.TimePanel.text().isEmpty()) {
      blank.push_back(c.StatePanel.text().toStdString());
    }
  };
  // After every tick, and between the window's events.
  const QMetaObject::Connection after_tick =
      QObject::connect(&form->Timer(), &QTimer::timeout, look);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        look();
        return sessions.load() >= 40;
      },
      kWaitMs));
  QObject::disconnect(after_tick);
  form->RunEngine().SetInfiniteMode(false);
  EXPECT_TRUE(form->EndClients(std::chrono::milliseconds(kWaitMs)));
  EXPECT_GT(looks, 20);
  EXPECT_TRUE(blank.empty()) << blank.size() << " of " << looks << " looks blank, at '"
                             << blank.front() << "'";
  EXPECT_TRUE(errors.empty());
}

// An HTTP run whose clients wait at a silent server, then an SMTP start:
// the earlier clients that end count nowhere, and the new run is done when
// its own items are.
TEST_F(WindowOnPrivateDisplay, ANewStartShowsTheNewRunAlone) {
  Gate web_gate;
  Gate mail_gate;
  ScriptedServer web([&](Peer& peer) {
    peer.ReadUntil("\r\n\r\n");
    web_gate.Wait();
    peer.Close();  // no response: each item ends cut short
  });
  ScriptedServer mail([&](Peer& peer) {
    mail_gate.Wait();
    SmtpDialogue(peer);
  });
  auto form = OpenActive();
  TestFormControls& c = form->Controls();
  c.PageControl.setCurrentIndex(1);
  c.HostEdit.setText(QString::fromStdString(web.Address()));
  c.MaxConn.setText("5");
  c.CountEdit.setText("5");
  c.HSleepInterval.setText("0");
  c.StartHTTPTest.click();
  ASSERT_TRUE(web.WaitForAccepted(5));

  c.PageControl.setCurrentIndex(0);
  FillSmtpPage(*form, mail.Address(), 3);
  c.SendAllButton.click();
  ASSERT_TRUE(mail.WaitForAccepted(3));
  web_gate.Open();
  ASSERT_TRUE(web.WaitForConnections(5));
  Engine& engine = form->RunEngine();
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine.AliveClients() == 3; }, kWaitMs));
  form->TimerTimer();
  EXPECT_EQ(c.StatePanel.text(), "Running...");
  EXPECT_EQ(engine.Counters().Finished, 0);
  EXPECT_EQ(engine.Counters().Active, 3);

  mail_gate.Open();
  ASSERT_TRUE(WaitForState(*form, "Done"));
  EXPECT_EQ(c.MsgPanel.text(), "3");
  EXPECT_EQ(c.ConPanel.text(), "0");
  EXPECT_TRUE(form->EndClients(std::chrono::milliseconds(kWaitMs)));
  EXPECT_FALSE(web.WaitForAccepted(6, std::chrono::milliseconds(0)));
  EXPECT_FALSE(mail.WaitForAccepted(4, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace brennick
