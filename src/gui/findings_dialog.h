#pragma once
// Emulator -> Findings: what the POS did wrong, as the checks found it, newest first; the
// selected finding's journal entries below it, and "Show in Traffic", which opens the
// Traffic window filtered to the finding's connection and point. It follows the checks as
// they find more (whichever front forgets them).
#include <QDialog>
#include <functional>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace vantor::emulator {
class Emulator;
}
namespace vantor::checks {
struct Finding;
}

namespace vantor::gui {

class TdlgFindings : public QDialog {
  Q_OBJECT

 public:
  // `showInTraffic` opens the Traffic window filtered to a client ("" for any) and a
  // point (-1 for any).
  TdlgFindings(emulator::Emulator& emulator, std::function<void(const QString& client, int fp)> showInTraffic,
               QWidget* parent = nullptr);

  QListWidget* list() const { return list_; }
  QPlainTextEdit* entries() const { return entries_; }
  QPushButton* trafficButton() const { return traffic_; }
  void Refresh();

 private:
  void ShowSelected();
  const checks::Finding* Selected() const;

  emulator::Emulator& emulator_;
  std::function<void(const QString&, int)> showInTraffic_;
  QListWidget* list_ = nullptr;
  QPlainTextEdit* entries_ = nullptr;
  QPushButton* traffic_ = nullptr;
  QLabel* summary_ = nullptr;
};

// The line of a finding in the list: "#3 no-logon 127.0.0.1:4000 fp 1: detail".
QString FindingLine(const checks::Finding& f);

}  // namespace vantor::gui
