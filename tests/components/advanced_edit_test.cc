#include "components/advanced_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brennick {
namespace {

using Mode = TCharType;

// One key press: a plain text typed key by key, or one key with modifiers.
struct Key {
  QString text;
  Qt::Key key = Qt::Key_unknown;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};
Key Typed(const char* text) { return {QString::fromLatin1(text)}; }
Key Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  return {QString(), key, modifiers};
}

struct TypingCase {
  const char* name;
  Mode mode;
  const char* filter;
  const char* initial;
  std::vector<Key> keys;
  const char* result;
};
void PrintTo(const TypingCase& c, std::ostream* os) { *os << c.name; }

class TypingTest : public ::testing::TestWithParam<TypingCase> {};

TEST_P(TypingTest, TypedCharactersAreFiltered) {
  const TypingCase& c = GetParam();
  QApplication::clipboard()->clear();
  TAdvancedEdit edit;
  edit.EditMode = c.mode;
  edit.EditFilter = c.filter;
  edit.setText(QString::fromLatin1(c.initial));
  for (const Key& key : c.keys) {
    if (key.text.isEmpty()) {
      QTest::keyClick(&edit, key.key, key.modifiers);
    } else {
      QTest::keyClicks(&edit, key.text);
    }
  }
  EXPECT_EQ(edit.text().toStdString(), c.result);
}

const Qt::KeyboardModifiers kCtrl = Qt::ControlModifier;

INSTANTIATE_TEST_SUITE_P(
    Keys, TypingTest,
    ::testing::Values(
        TypingCase{"NumberDropsLetter", Mode::ctNumber, "", "12", {Typed("a")}, "12"},
        TypingCase{"NumberDropsPoint", Mode::ctNumber, "", "12", {Typed(".")}, "12"},
        TypingCase{"NumberTakesDigitsAndMinus", Mode::ctNumber, "", "", {Typed("-42")}, "-42"},
        TypingCase{"NumberMinusInTheMiddle",
                   Mode::ctNumber,
                   "",
                   "12",
                   {Press(Qt::Key_Home), Press(Qt::Key_Right), Typed("-")},
                   "1-2"},
        TypingCase{"NumberSpacePasses", Mode::ctNumber, "", "1", {Typed(" 2")}, "1 2"},
        TypingCase{
            "NumberBackspacePasses", Mode::ctNumber, "", "12", {Press(Qt::Key_Backspace)}, "1"},
        TypingCase{"NumberDeletePasses",
                   Mode::ctNumber,
                   "",
                   "12",
                   {Press(Qt::Key_Home), Press(Qt::Key_Delete)},
                   "2"},
        TypingCase{"NumberEnterPasses", Mode::ctNumber, "", "12", {Press(Qt::Key_Return)}, "12"},
        TypingCase{"NumberTabPasses", Mode::ctNumber, "", "12", {Press(Qt::Key_Tab)}, "12"},
        TypingCase{
            "NumberCutAndPaste",
            Mode::ctNumber,
            "",
            "12",
            {Press(Qt::Key_A, kCtrl), Press(Qt::Key_X, kCtrl), Typed("3"), Press(Qt::Key_V, kCtrl)},
            "312"},
        TypingCase{"NumberCopyAndPaste",
                   Mode::ctNumber,
                   "",
                   "12",
                   {Press(Qt::Key_A, kCtrl), Press(Qt::Key_C, kCtrl), Press(Qt::Key_End),
                    Press(Qt::Key_V, kCtrl)},
                   "1212"},
        TypingCase{"HexLowerCaseStays", Mode::ctHex, "", "1", {Typed("f")}, "1f"},
        TypingCase{"HexDropsG", Mode::ctHex, "", "1", {Typed("gG")}, "1"},
        TypingCase{"HexTakesDigitsAndLetters", Mode::ctHex, "", "", {Typed("09afAF")}, "09afAF"},
        TypingCase{"HexDropsMinus", Mode::ctHex, "", "1", {Typed("-")}, "1"},
        TypingCase{"FilterUpperCaseTakesLower", Mode::ctFilter, "ABC", "", {Typed("adA")}, "aA"},
        TypingCase{"FilterLowerCaseDropsLower", Mode::ctFilter, "abc", "", {Typed("a")}, ""},
        TypingCase{"FilterDigits", Mode::ctFilter, "123", "", {Typed("1a4")}, "1"},
        TypingCase{"NormalTakesAll", Mode::ctNormal, "", "", {Typed("a.-g")}, "a.-g"}),
    [](const ::testing::TestParamInfo<TypingCase>& info) { return std::string(info.param.name); });

TEST(AdvancedEditTest, EveryControlCharacterAndSpacePass) {
  TAdvancedEdit edit;
  for (const Mode mode : {Mode::ctNumber, Mode::ctHex, Mode::ctFilter}) {
    edit.EditMode = mode;
    for (int code = 0; code <= 32; ++code) EXPECT_TRUE(edit.Accepts(QChar(code))) << code;
    EXPECT_FALSE(edit.Accepts(QChar(u'~')));
  }
}

TEST(AdvancedEditTest, DroppedKeyIsAcceptedPassedKeyGoesOn) {
  TAdvancedEdit edit;
  edit.EditMode = Mode::ctNumber;
  QKeyEvent dropped(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
  dropped.ignore();
  QApplication::sendEvent(&edit, &dropped);
  EXPECT_TRUE(dropped.isAccepted());
  QKeyEvent mixed(QEvent::KeyPress, Qt::Key_1, Qt::NoModifier, QStringLiteral("1a"));
  QApplication::sendEvent(&edit, &mixed);
  EXPECT_EQ(edit.text(), QStringLiteral("1"));
  // Return must reach the window (its start button).
  QSignalSpy returned(&edit, &QLineEdit::returnPressed);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QApplication::sendEvent(&edit, &enter);
  EXPECT_EQ(returned.count(), 1);
  EXPECT_FALSE(enter.isAccepted());
}

TEST(AdvancedEditTest, InputMethodCommitIsFiltered) {
  TAdvancedEdit edit;
  edit.EditMode = Mode::ctNumber;
  QInputMethodEvent commit;
  commit.setCommitString(QStringLiteral("1a.2"));
  QApplication::sendEvent(&edit, &commit);
  EXPECT_EQ(edit.text(), QStringLiteral("12"));
}

struct HexCase {
  const char* text;
  std::int32_t value;
};

TEST(AdvancedEditTest, HexValue) {
  for (const HexCase& c : std::vector<HexCase>{{"", 0},
                                               {"FF", 255},
                                               {"ff", 255},
                                               {"1G", 16},
                                               {"-1", 1},
                                               {"7FFFFFFF", 0x7FFFFFFF},
                                               {"FFFFFFFF", -1},
                                               {"100000001", 1}}) {
    EXPECT_EQ(HexValue(c.text), c.value) << c.text;
  }
}

TEST(AdvancedEditTest, HexText) {
  for (const HexCase& c : std::vector<HexCase>{{"00", 0},
                                               {"0A", 10},
                                               {"FF", 255},
                                               {"0100", 256},
                                               {"012345", 0x12345},
                                               {"FFFFFFFF", -1}}) {
    EXPECT_EQ(HexText(c.value), c.text) << c.value;
  }
}

TEST(AdvancedEditTest, ChangedOnlyOnARealDifference) {
  TAdvancedEdit edit;
  edit.EditMode = Mode::ctNumber;
  QSignalSpy changed(&edit, &TAdvancedEdit::Changed);
  edit.setText(QStringLiteral("1"));
  edit.setText(QStringLiteral("1"));
  EXPECT_EQ(changed.count(), 1);
  QTest::keyClicks(&edit, QStringLiteral("x"));
  EXPECT_EQ(changed.count(), 1);
  // Pasted text is not filtered.
  QApplication::clipboard()->setText(QStringLiteral("a.b"));
  QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(edit.text(), QStringLiteral("1a.b"));
  EXPECT_EQ(changed.count(), 2);
}

// A shown window with the edit under test and a second control to move the
// focus to, so that the edit really loses and regains it.
class FocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* layout = new QVBoxLayout(&window_);
    edit_ = new TAdvancedEdit(&window_);
    other_ = new QLineEdit(&window_);
    layout->addWidget(edit_);
    layout->addWidget(other_);
    edit_->ShowRangeError = [this](const QString& text) {
      log_.push_back("box " + text.toStdString());
    };
    edit_->ReportFailure = [this](const std::exception& failure) {
      log_.push_back(std::string("failure ") + failure.what());
    };
    QObject::connect(edit_, &TAdvancedEdit::Exited, [this] { log_.emplace_back("exited"); });
    window_.show();
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
  }

  // Gives the edit the focus and moves it on to the other control.
  void Leave() {
    edit_->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), edit_);
    other_->setFocus();
  }

  std::vector<std::string> log_;
  QWidget window_;
  TAdvancedEdit* edit_ = nullptr;
  QLineEdit* other_ = nullptr;
};

struct ExitCase {
  const char* name;
  Mode mode;
  bool range;
  std::int32_t start;
  std::int32_t end;
  const char* text;
  std::vector<std::string> log;
  bool focus_back;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class ExitTest : public FocusTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitTest, RangeCheckWhenTheFocusLeaves) {
  const ExitCase& c = GetParam();
  edit_->EditMode = c.mode;
  edit_->EditRangeEnabled = c.range;
  edit_->EditRangeStart = c.start;
  edit_->EditRangeEnd = c.end;
  edit_->setText(QString::fromLatin1(c.text));
  Leave();
  EXPECT_EQ(log_, c.log);
  EXPECT_EQ(QApplication::focusWidget(), c.focus_back ? edit_ : static_cast<QWidget*>(other_));
  EXPECT_EQ(edit_->text().toStdString(), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Exits, ExitTest,
    ::testing::Values(
        ExitCase{"NumberOutOfRange",
                 Mode::ctNumber,
                 true,
                 1,
                 100,
                 "500",
                 {"box '500' is not in the valid integer range of (1..100).", "exited"},
                 true},
        ExitCase{"NumberInRange", Mode::ctNumber, true, 1, 100, "100", {"exited"}, false},
        ExitCase{"NumberNegativeBounds",
                 Mode::ctNumber,
                 true,
                 -5,
                 -1,
                 "0",
                 {"box '0' is not in the valid integer range of (-5..-1).", "exited"},
                 true},
        ExitCase{"HexOutOfRange",
                 Mode::ctHex,
                 true,
                 0,
                 255,
                 "1FF",
                 {"box '1FF' is not in the valid integer range of (00..FF).", "exited"},
                 true},
        ExitCase{"HexInRange", Mode::ctHex, true, 0, 255, "fF", {"exited"}, false},
        ExitCase{"HexNeverFails", Mode::ctHex, true, 0, 255, "", {"exited"}, false},
        ExitCase{"NumberRangeOff", Mode::ctNumber, false, 1, 100, "", {"exited"}, false},
        ExitCase{"NormalNoCheck", Mode::ctNormal, true, 1, 100, "500", {"exited"}, false},
        ExitCase{"FilterNoCheck", Mode::ctFilter, true, 1, 100, "500", {"exited"}, false},
        ExitCase{"EmptyFails",
                 Mode::ctNumber,
                 true,
                 1,
                 100,
                 "",
                 {"failure '' is not a valid integer value"},
                 false},
        ExitCase{"MinusFails",
                 Mode::ctNumber,
                 true,
                 1,
                 100,
                 "-",
                 {"failure '-' is not a valid integer value"},
                 false},
        ExitCase{"MinusInTheMiddleFails",
                 Mode::ctNumber,
                 true,
                 1,
                 100,
                 "1-2",
                 {"failure '1-2' is not a valid integer value"},
                 false}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

TEST_F(FocusTest, StartAfterEndFailsEveryExit) {
  edit_->EditMode = Mode::ctNumber;
  edit_->EditRangeEnabled = true;
  edit_->EditRangeStart = 10;
  edit_->EditRangeEnd = 5;
  edit_->setText(QStringLiteral("7"));
  Leave();
  Leave();
  const std::string box = "box '7' is not in the valid integer range of (10..5).";
  EXPECT_EQ(log_, (std::vector<std::string>{box, "exited", box, "exited"}));
}

TEST_F(FocusTest, AnotherWindowTakingTheFocusIsNoExit) {
  edit_->EditMode = Mode::ctNumber;
  edit_->EditRangeEnabled = true;
  edit_->setText(QStringLiteral("7"));
  edit_->setFocus();
  QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QApplication::sendEvent(edit_, &away);
  QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason);
  QApplication::sendEvent(edit_, &popup);
  EXPECT_TRUE(log_.empty());
}

}  // namespace
}  // namespace brennick
