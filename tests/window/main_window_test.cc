#include "window/main_window.h"

#include <QCloseEvent>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "window/window_look.h"
#include "tests/support/child_process.h"
#include "tests/support/scripted_server.h"
#include "tests/support/smtp_script.h"
#include "tests/support/smtp_sink.h"
#include "tests/support/temp_dir.h"

namespace brennick {
namespace {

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

  std::unique_ptr<TTestForm> Open() {
    auto form = std::make_unique<TTestForm>(TestOptions());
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

}  // namespace
}  // namespace brennick
