#pragma once
// Helpers of the window and dialog tests: a data folder with a chosen layout, synthetic
// mouse and drag events.
#include <QApplication>
#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>
#include <QMimeData>
#include <QMouseEvent>
#include <QWidget>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>

#include "config/config_model.h"
#include "gui/panel_grid.h"

// Readable values in failure messages.
inline void PrintTo(const QSize& s, std::ostream* os) { *os << s.width() << "x" << s.height(); }
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QColor& c, std::ostream* os) { *os << c.name().toStdString(); }
inline void PrintTo(const QRect& r, std::ostream* os) {
  *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace vantor::gui {
inline void PrintTo(const PanelGrid& g, std::ostream* os) { *os << g.columns << "x" << g.rows; }
}  // namespace vantor::gui

namespace vantor::test {

// Nozzle grade ids of one line, nozzles 1..5.
using Nozzles = std::array<std::uint8_t, 5>;

// Writes init.dat into dataDir: the default layout, changed by edit.
inline void WriteLayout(const std::string& dataDir, const std::function<void(config::ConfigModel&)>& edit = {}) {
  std::filesystem::create_directories(dataDir);
  config::ConfigModel m;
  m.DataDir = dataDir;
  m.SetDefaults();
  if (edit) edit(m);
  m.SaveConfig();
}

// Sets lines 1..20 to the given nozzle lists (missing lines inactive).
inline void SetLines(config::ConfigModel& m, std::initializer_list<std::pair<int, Nozzles>> lines) {
  for (auto& line : m.MuxLines) line.nozzle = {};
  for (const auto& [l, nozzles] : lines)
    for (int n = 1; n <= 5; ++n)
      m.MuxLines[static_cast<std::size_t>(l)].nozzle[static_cast<std::size_t>(n)] =
          nozzles[static_cast<std::size_t>(n - 1)];
}

inline void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button = Qt::LeftButton,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  const QPointF local(w->width() / 2.0, w->height() / 2.0);
  const Qt::MouseButtons buttons = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
  QMouseEvent e(type, local, w->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : button, buttons,
                modifiers);
  QApplication::sendEvent(w, &e);
}

inline void Press(QWidget* w, Qt::MouseButton button = Qt::LeftButton) {
  SendMouse(w, QEvent::MouseButtonPress, button);
}

inline void Click(QWidget* w) {
  SendMouse(w, QEvent::MouseButtonPress);
  SendMouse(w, QEvent::MouseButtonRelease);
}

}  // namespace vantor::test
