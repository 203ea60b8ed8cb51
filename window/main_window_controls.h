#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QWidget>

#include "components/advanced_edit.h"
#include "components/advanced_label.h"

namespace brennick {

// A sunken value panel of the status panel, empty at start.
class ValuePanel : public QLabel {
 public:
  ValuePanel(QWidget* parent, int left, int top, int width, int height);

  // Shows `text` whole: in a smaller size of the window's font when it is
  // wider than the panel at its own.
  void ShowValue(const QString& text);
};

// The window's control tree with its design values. Members are declared
// parents first, so each child is gone before its parent is destroyed.
struct TestFormControls {
  explicit TestFormControls(QWidget& form);

  QTabWidget PageControl;

  QWidget SMTPSheet;
  QLabel SMTPLabel;
  QLabel FromLabel;
  QLabel ToLabel;
  QLabel FileLabel;
  QLabel NumberLabel;
  QLabel FileCLabel;
  QLabel FileBLabel;
  QLabel FileALabel;
  QLabel FolderL;
  QLabel MaxLabel;
  QLabel PauseLabel;
  QLineEdit SMTPServer;
  QLineEdit FromEdit;
  QLineEdit ToEdit;
  QLineEdit FileEdit1;
  TAdvancedEdit FileCount1;
  QLineEdit FileEdit25;
  TAdvancedEdit FileCount25;
  QLineEdit FileEdit500;
  QLineEdit FolderEdit;
  TAdvancedEdit FileCount500;
  QCheckBox FilesBox;
  TAdvancedEdit MaxEdit;
  QCheckBox SendHELO;
  TAdvancedEdit SleepInterval;
  QCheckBox MultiCPU;
  QCheckBox SSLSMTP;
  QPushButton SendAllButton;

  QWidget HTTPSheet;
  QLabel HostLabel;
  QLabel URLLabel;
  QLabel MaxConL;
  QLabel countL;
  QLabel FPPL;
  QLineEdit HostEdit;
  QLineEdit URLEdit;
  TAdvancedEdit MaxConn;
  TAdvancedEdit CountEdit;
  TAdvancedEdit HSleepInterval;
  QPushButton StartHTTPTest;
  QCheckBox HTTPSSL;

  QWidget Test;
  QPushButton TestButton;

  QFrame Panel;
  QLabel TimeLabel;
  ValuePanel TimePanel;
  QLabel ConnLab;
  ValuePanel ConPanel;
  QLabel MsgSecLabe;
  ValuePanel MsgSecPanel;
  QLabel KBLabel;
  ValuePanel KBPanel;
  QLabel MsgLab;
  ValuePanel MsgPanel;
  QLabel AvSpeedLab;
  ValuePanel SpeedPanel;
  QLabel StatLab;
  ValuePanel StatePanel;
  QLabel WSockLabel;
  ValuePanel SockPanel;

  QLabel EmailLabel;
  TAdvancedLabel AboutNotice;
};

inline constexpr char kMailHostPlaceholder[] = "mail.example.test";
inline constexpr char kWebHostPlaceholder[] = "www.example.test";
inline constexpr char kMailboxPlaceholder[] = "loadtest@example.test";
inline constexpr char kContactAddress[] = "brennick@example.test";
inline constexpr char kMakersNotice[] = "Brennick, a load generator for mail and web servers";

}  // namespace brennick
