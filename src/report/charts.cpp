/*
 * Builds two standalone SVG strings by appending elements from top to bottom, so whatever is added
 * later paints over what came before. Both charts begin with Open, which leaves the svg element
 * unclosed, and add the closing tag themselves on return. The histogram counts times into the
 * latency buckets and scales its bars to the fullest one. The waiting chart reads its samples
 * twice, first for the time span and the peak that fix the scales, then to fill a grid of points
 * by time bins. Nothing is kept between calls.
 */
#include "report/charts.h"

#include <algorithm>
#include <cmath>

#include "latency/stats.h"
#include "report/html_text.h"

namespace vantor::report {
namespace {

constexpr const char* kFont = "DejaVu Sans, Verdana, sans-serif";

// A bucket's bound as its column says it (milliseconds, seconds from 1000 on), and in full.
std::string BucketLabel(std::size_t i) {
  // An index one past the last bound is the open-ended bucket, for times above every bound.
  const auto& b = latency::kBucketsMs;
  const auto name = [](double ms) { return ms >= 1000 ? Number(ms / 1000) + "s" : Number(ms); };
  return i < b.size() ? "≤" + name(b[i]) : ">" + name(b.back());
}

// The longer wording goes into the tooltip, where width does not matter, while the column itself
// has room only for BucketLabel's short form.
std::string BucketName(std::size_t i) {
  const auto& b = latency::kBucketsMs;
  const auto name = [](double ms) { return ms >= 1000 ? Number(ms / 1000) + " s" : Number(ms) + " ms"; };
  return i < b.size() ? "up to " + name(b[i]) : "over " + name(b.back());
}

// The viewBox equals the width and height, so one unit is one pixel at natural size. The label is
// escaped for use inside an attribute, and the white rectangle comes first so that it lies behind
// everything.
std::string Open(int width, int height, const std::string& label) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart-svg\" width=\"" + std::to_string(width) +
         "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
         std::to_string(height) + "\" role=\"img\" aria-label=\"" + Escaped(label) + "\" font-family=\"" + kFont +
         "\" font-size=\"11\"><rect width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) +
         "\" fill=\"#ffffff\"/>";
}

// The text is escaped but attrs goes in as it stands, so callers must pass finished attribute
// markup.
std::string TextAt(double x, double y, const std::string& text, const std::string& attrs = {}) {
  return "<text x=\"" + Number(x, 1) + "\" y=\"" + Number(y, 1) + "\" " + attrs + ">" + Escaped(text) + "</text>";
}

// A colour from white (0) to deep orange (1).
std::string Shade(double share) {
  // Clamping keeps each channel within two hex digits, which the seven-character colour relies on.
  share = std::clamp(share, 0.0, 1.0);
  // Each channel moves linearly between its two ends. At share 0.5 red is 223, green 154.5 rounded
  // to 155 and blue 133.5 rounded to 134, giving #df9b86.
  const auto mix = [share](int from, int to) { return static_cast<int>(std::lround(from + (to - from) * share)); };
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", mix(0xff, 0xbf), mix(0xff, 0x36), mix(0xff, 0x0c));
  return buf;
}

}  // namespace

std::string HistogramSvg(const std::vector<double>& ms, const std::string& title) {
  const auto buckets = latency::Buckets(ms);
  const latency::Figures fig = latency::Summarise(ms);
  // The top margin holds the title at y 14 and the figures at y 28. The bars stand on a baseline
  // at 34 + 130 = 164, with 40 units below it for the labels.
  constexpr int kBar = 36, kLeft = 40, kTop = 34, kPlot = 130;
  const int width = kLeft + static_cast<int>(buckets.size()) * kBar + 10;
  const int height = kTop + kPlot + 40;
  // Starting at 1 avoids a division by zero when there are no times.
  std::uint64_t most = 1;
  for (const auto n : buckets) most = std::max(most, n);
  std::string out = Open(width, height, title);
  out += TextAt(kLeft, 14, title, "font-weight=\"bold\"");
  out += TextAt(kLeft, 28,
                fig.count ? std::to_string(fig.count) + " times, median " + Duration(fig.medianMs) +
                                ", 95th percentile " + Duration(fig.p95Ms) + ", longest " + Duration(fig.maxMs)
                          : std::string("no times"),
                "fill=\"#555\"");
  out += "<line x1=\"" + std::to_string(kLeft) + "\" y1=\"" + std::to_string(kTop + kPlot) + "\" x2=\"" +
         std::to_string(width - 10) + "\" y2=\"" + std::to_string(kTop + kPlot) + "\" stroke=\"#999\"/>";
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    // The 14 units held back leave room for the count above the tallest bar: that bar is 116 high,
    // its top is at y 48 and its count at y 45, clear of the figures line.
    const double h = static_cast<double>(buckets[i]) / static_cast<double>(most) * (kPlot - 14);
    // A column is 36 wide and its bar 28, so 4 units stay free on either side.
    const double x = kLeft + static_cast<double>(i) * kBar + 4;
    out += "<g><title>" + Escaped(BucketName(i) + ": " + std::to_string(buckets[i])) + "</title>";
    out += "<rect x=\"" + Number(x, 1) + "\" y=\"" + Number(kTop + kPlot - h, 1) + "\" width=\"" +
           std::to_string(kBar - 8) + "\" height=\"" + Number(h, 1) + "\" fill=\"#1f5fbf\"/>";
    // An empty bucket gets no number, but keeps its tooltip and label so that the scale stays
    // complete.
    if (buckets[i])
      out += TextAt(x + (kBar - 8) / 2.0, kTop + kPlot - h - 3, std::to_string(buckets[i]),
                    "text-anchor=\"middle\" font-size=\"10\"");
    out += TextAt(x + (kBar - 8) / 2.0, kTop + kPlot + 14, BucketLabel(i), "text-anchor=\"middle\" font-size=\"9\"");
    out += "</g>";
  }
  out += TextAt(kLeft, height - 6, "time in ms (s: seconds)", "fill=\"#555\" font-size=\"10\"");
  return out + "</svg>";
}

std::string WaitingSvg(const GeneratorRun& run) {
  constexpr int kLeft = 56, kTop = 34, kRow = 16, kPlotW = 640, kBins = 160;
  const int rows = static_cast<int>(run.points.size());
  const int width = kLeft + kPlotW + 90;
  // A run without points still gets the height of one row, so the axis and its captions have a
  // place.
  const int height = kTop + std::max(1, rows) * kRow + 34;
  std::string out = Open(width, height, "Customers waiting per point over time");
  out += TextAt(kLeft, 14, "Customers waiting per point over time", "font-weight=\"bold\"");
  // The span and the peak must be known before the bins are filled and shaded, hence this separate
  // pass.
  double end = 0;
  int most = 0;
  for (const GeneratorRun::Sample& s : run.waiting) {
    end = std::max(end, s.s);
    for (const int n : s.waiting) most = std::max(most, n);
  }
  out += TextAt(kLeft, 28,
                run.waiting.empty() ? std::string("no samples")
                                    : "at most " + std::to_string(most) + " waiting at one point, over " +
                                          Duration(end * 1000) + " of simulated time",
                "fill=\"#555\"");
  // Each bin shows the most customers seen waiting in it.
  const int bins = kBins;
  // -1 marks a bin without a sample, which must stay distinct from a sample that saw nobody
  // waiting.
  std::vector<std::vector<int>> cells(static_cast<std::size_t>(rows), std::vector<int>(bins, -1));
  for (const GeneratorRun::Sample& s : run.waiting) {
    // With an end of 320 s, a sample at 3 s falls in bin 1 (1.5 cut down), and the one at 320 s
    // would give 160, so it is held to bin 159. When the end is 0 everything goes to bin 0.
    const int bin = end > 0 ? std::min(bins - 1, static_cast<int>(s.s / end * bins)) : 0;
    // A sample may list fewer points than the run has; the missing ones keep what their bins had.
    for (int r = 0; r < rows && r < static_cast<int>(s.waiting.size()); ++r) {
      int& c = cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(bin)];
      c = std::max(c, s.waiting[static_cast<std::size_t>(r)]);
    }
  }
  const double binW = static_cast<double>(kPlotW) / bins;
  for (int r = 0; r < rows; ++r) {
    const int y = kTop + r * kRow;
    out += TextAt(kLeft - 6, y + 12, "FP " + std::to_string(run.points[static_cast<std::size_t>(r)]),
                  "text-anchor=\"end\"");
    out += "<rect x=\"" + std::to_string(kLeft) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
           std::to_string(kPlotW) + "\" height=\"" + std::to_string(kRow - 2) + "\" fill=\"#f4f4f4\"/>";
    int last = -1;
    for (int b = 0; b < bins; ++b) {
      int n = cells[static_cast<std::size_t>(r)][static_cast<std::size_t>(b)];
      // Bins holding 2, -1, -1, 0 are drawn as 2, 2, 2 and nothing; bins before the first sample
      // count as 0.
      if (n < 0) n = last < 0 ? 0 : last;  // no sample in the bin: as before
      last = n;
      if (n == 0) continue;
      // Each bin is 4 units wide and drawn 4.3 wide, so neighbours overlap slightly and no seam
      // shows between them.
      out += "<rect x=\"" + Number(kLeft + b * binW, 2) + "\" y=\"" + std::to_string(y) + "\" width=\"" +
             Number(binW + 0.3, 2) + "\" height=\"" + std::to_string(kRow - 2) + "\" fill=\"" +
             Shade(most ? static_cast<double>(n) / most : 0) + "\"><title>" +
             Escaped("FP " + std::to_string(run.points[static_cast<std::size_t>(r)]) + ": " + std::to_string(n) +
                     " waiting at " + Duration(b * end / bins * 1000)) +
             "</title></rect>";
    }
  }
  const int axis = kTop + std::max(1, rows) * kRow + 12;
  out += TextAt(kLeft, axis, "0 s", "font-size=\"10\"");
  // The end is in seconds and Duration takes milliseconds, so end * 500 is the middle of the axis.
  out += TextAt(kLeft + kPlotW / 2.0, axis, Duration(end * 500), "text-anchor=\"middle\" font-size=\"10\"");
  out += TextAt(kLeft + kPlotW, axis, Duration(end * 1000), "text-anchor=\"end\" font-size=\"10\"");
  out += TextAt(kLeft, axis + 14, "simulated time", "fill=\"#555\" font-size=\"10\"");
  // The legend: the shades from one waiting to the most.
  for (int i = 0; i <= 4; ++i)
    out += "<rect x=\"" + std::to_string(kLeft + kPlotW + 14) + "\" y=\"" + std::to_string(kTop + i * 14) +
           "\" width=\"14\" height=\"12\" fill=\"" + Shade(i / 4.0) + "\" stroke=\"#ccc\"/>" +
           TextAt(kLeft + kPlotW + 32, kTop + i * 14 + 10,
                  std::to_string(i == 0 ? 0 : std::max(1, static_cast<int>(std::lround(most * i / 4.0)))),
                  "font-size=\"10\"");
  return out + "</svg>";
}

}  // namespace vantor::report
