// What a panel says of its point in words, and the displays' faint unlit segments, as pure
// functions and a display painted off screen.
#include <gtest/gtest.h>

#include <QImage>
#include <cmath>

#include "gui/led_display.h"
#include "gui/panel_info.h"
#include "gui/style.h"
#include "simulator/simulator_model.h"

namespace vantor::gui {
namespace {

struct LinesCase {
  PanelFacts facts;
  const char* first;
  const char* second;
};

TEST(PanelInfo, TheLinesSayThePresetThePosTheSaleAndTheFindings) {
  const LinesCase cases[] = {
      {{}, "No preset · 0 POS", "No sale waiting"},
      {{"10.00", "", 0, 0, 0, 1, 0}, "Preset vol 10.00 · 1 POS", "No sale waiting"},
      {{"", "20.00", 2, 7, 0, 2, 1}, "Preset amt 20.00 grade 2 · 2 POS", "Sale 7 buffered · 1 finding"},
      {{"", "", 0, 7, 3, 1, 4}, "No preset · 1 POS", "Sale 7 locked by POS 3 · 4 findings"},
  };
  for (const LinesCase& c : cases) {
    const PanelLines l = PanelInfoLines(c.facts);
    EXPECT_EQ(l.first, c.first);
    EXPECT_EQ(l.second, c.second);
  }
}

// WCAG's contrast ratio of two colours.
double Contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& c) {
    const auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  };
  const double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// On every state's background the unlit segments are faint beside the lit ones, and a
// display with nothing lit paints nothing that stands out of its background.
TEST(LedDisplay, TheUnlitSegmentsNeverStandOutLikeADigit) {
  for (int state = 0; state <= 13; ++state) {
    const QColor background = Rgb(simulator::StateColour(static_cast<std::uint8_t>(state)));
    const double unlit = Contrast(UnlitSegmentColour(background), background);
    const double lit = Contrast(LitSegmentColour(), background);
    EXPECT_LT(unlit, 1.3) << "state " << state;
    EXPECT_GT(lit, 3.0) << "state " << state;
    EXPECT_GT(lit, unlit * 3) << "state " << state;
  }
  TLedDisplay d;
  d.resize(284, 48);
  d.setBackground(Rgb(simulator::StateColour(9)));
  d.setText(QString());
  QImage image(d.size(), QImage::Format_ARGB32);
  d.render(&image);
  double worst = 1;
  // The digits' cells, away from the border and the caption.
  for (int y = 8; y < image.height() - 8; ++y)
    for (int x = image.width() / 2; x < image.width() - 8; ++x)
      worst = std::max(worst, Contrast(QColor(image.pixel(x, y)), d.background()));
  EXPECT_LT(worst, 1.3);
}

}  // namespace
}  // namespace vantor::gui
