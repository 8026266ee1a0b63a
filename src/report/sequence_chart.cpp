/*
 * Draws the frames of a scenario as a message sequence chart in SVG. Rows first flattens the
 * frames, the marks of the steps and a possible gap into a list of rows of equal height, with
 * folding and the row limit already applied; Lanes then finds the lanes for the channels, and
 * DrawPart draws a range of that list. SequenceChartSvg draws everything as one image, while
 * SequenceChartHtml cuts the list into parts and puts the later ones into foldable sections. The
 * rows point into the frames and steps of the input, which must stay in place until the text is
 * built.
 */
#include "report/sequence_chart.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "report/html_text.h"

namespace vantor::report {
namespace {

// The chart's geometry, in pixels.
constexpr int kRowH = 22;
constexpr int kHead = 44;
constexpr int kFoot = 8;
constexpr int kGutter = 150;
constexpr int kLaneW = 330;
constexpr int kLineInset = 34;  // the lifelines stand this far inside their lane
constexpr int kRight = 12;
// Lanes decide the width from three on: 150 + 3 * 330 + 12 = 1152, while two need only 822.
constexpr int kMinWidth = 900;  // room for the steps' text beside a single lane
constexpr std::size_t kLabelChars = 40;
constexpr std::size_t kNoteChars = 60;
constexpr std::size_t kStepChars = 110;

constexpr const char* kFont = "DejaVu Sans, Verdana, sans-serif";
constexpr const char* kMono = "DejaVu Sans Mono, monospace";
// Colours: a request, a reply, a broadcast, a fault, a finding, the failing step.
constexpr const char* kRx = "#1f5fbf";
constexpr const char* kTx = "#2e7d32";
constexpr const char* kBroadcast = "#7b3fa0";
constexpr const char* kFault = "#c62828";
constexpr const char* kCheck = "#b26a00";
constexpr const char* kFailBand = "#fde2e2";
constexpr const char* kConcernBand = "#fff1d6";

// Fields an arrow shows after the name, by what the summary holds.
constexpr std::string_view kShownFields[] = {"state", "trans", "rejected"};

// The kind tells which members hold: frame and count for Frame, step for Step, gap for Gap. The
// pointers lead into the caller's lists and own nothing.
struct Row {
  enum class Kind { Frame, Step, Gap };
  Kind kind = Kind::Frame;
  const Frame* frame = nullptr;
  std::size_t count = 1;
  const Step* step = nullptr;
  bool failingStep = false;  // the failing step's own mark
  bool failing = false;      // a frame of the failing step
  bool concerned = false;    // a frame a finding names
  std::uint64_t gap = 0;
};

// Takes the text from "field=" to the next space and cuts it before a bracket: in "x state=Busy(3)
// n=1" the field state gives "Busy". The leading space in the key keeps "state" from matching
// inside a longer name such as "laststate=".
std::string FieldOf(const std::string& summary, std::string_view field) {
  const std::string key = " " + std::string(field) + "=";
  const auto at = summary.find(key);
  if (at == std::string::npos) return {};
  const auto from = at + key.size();
  const auto end = summary.find(' ', from);
  std::string v = summary.substr(from, end == std::string::npos ? std::string::npos : end - from);
  if (const auto paren = v.find('('); paren != std::string::npos && paren > 0) v.resize(paren);
  return v;
}

// Faults and checks are never equal, so each keeps its row. The summary is not compared: a folded
// row shows the fields of its first frame.
bool SameArrow(const Frame& a, const Frame& b) {
  return (a.dir == "rx" || a.dir == "tx") && a.dir == b.dir && a.channel == b.channel && a.client == b.client &&
         a.name == b.name && a.fp == b.fp && a.broadcast == b.broadcast;
}

// Merges the frames with the step marks by sequence number. The frames must not be null, which the
// callers see to; steps and findings may be. Marks of steps that began after the last frame follow
// at the end.
std::vector<Row> Rows(const ChartInput& in, const ChartOptions& o) {
  std::vector<Row> rows;
  const std::vector<Frame>& frames = *in.frames;
  std::set<std::uint64_t> concerned;
  if (in.findings)
    for (const Finding& f : *in.findings) concerned.insert(f.entries.begin(), f.entries.end());
  // Step marks, in the order they began.
  std::vector<const Step*> marks;
  if (in.steps)
    for (const Step& s : *in.steps)
      if (s.startMs >= 0) marks.push_back(&s);
  std::stable_sort(marks.begin(), marks.end(), [](const Step* a, const Step* b) { return a->startSeq < b->startSeq; });
  const Step* failing = in.steps && in.failedStep >= 0 && in.failedStep < static_cast<int>(in.steps->size())
                            ? &(*in.steps)[static_cast<std::size_t>(in.failedStep)]
                            : nullptr;
  // A chart that starts at a later frame drops the steps begun before it: with first frame 20, a
  // step from 15 gets no mark and one from 20 does.
  const std::uint64_t firstSeq = o.fromFrame < frames.size() ? frames[o.fromFrame].seq : 0;
  std::size_t mark = 0;
  while (mark < marks.size() && o.fromFrame > 0 && marks[mark]->startSeq < firstSeq) ++mark;
  // A maxRows of 0 means no limit.
  const auto full = [&] { return o.maxRows && rows.size() >= o.maxRows; };
  const auto markStep = [&](const Step* s) {
    Row r;
    r.kind = Row::Kind::Step;
    r.step = s;
    r.failingStep = s == failing;
    rows.push_back(r);
  };
  for (std::size_t i = o.fromFrame; i < frames.size() && !full(); ++i) {
    // startSeq is the number the next journal entry was to get when the step began, so its mark
    // goes before the first frame with that number or a higher one.
    const Frame& f = frames[i];
    while (mark < marks.size() && marks[mark]->startSeq <= f.seq && !full()) markStep(marks[mark++]);
    // headFrames is the index of the first frame after the hole, so the gap row falls between
    // frames[headFrames - 1] and that frame. A chart that starts right there shows no gap.
    if (in.leftOut && i == in.headFrames && i > o.fromFrame) {
      Row gap;
      gap.kind = Row::Kind::Gap;
      gap.gap = in.leftOut;
      rows.push_back(gap);
    }
    // Half open: with startSeq 40 and endSeq 45, frames 40 to 44 belong to the failing step. An
    // endSeq of 0 means no end was recorded, and the band then runs on to the last frame.
    const bool inFailing = failing && failing->startMs >= 0 && f.seq >= failing->startSeq &&
                           (failing->endSeq == 0 || f.seq < failing->endSeq);
    const bool isConcerned = concerned.count(f.seq) > 0;
    // A frame that a finding names is not folded, so its flag and anchor stay its own, and a run
    // of equal arrows is split where the failing step begins or ends to keep the band exact.
    if (o.foldRepeats && !rows.empty() && rows.back().kind == Row::Kind::Frame && !isConcerned &&
        !rows.back().concerned && rows.back().failing == inFailing && SameArrow(*rows.back().frame, f)) {
      ++rows.back().count;
      continue;
    }
    // The marks added in this pass may have taken the last row.
    if (full()) break;
    Row r;
    r.frame = &f;
    r.failing = inFailing;
    r.concerned = isConcerned;
    rows.push_back(r);
  }
  while (mark < marks.size() && !full()) markStep(marks[mark++]);
  return rows;
}

// Sorted and without duplicates: channels 3, 1, 3 give lanes 1 and 3. Channel 0 gets a lane only
// when no other channel occurs; otherwise its frames are drawn in the first lane.
std::vector<int> Lanes(const std::vector<Row>& rows) {
  std::set<int> channels;
  for (const Row& r : rows)
    if (r.kind == Row::Kind::Frame && r.frame->channel > 0) channels.insert(r.frame->channel);
  if (channels.empty()) channels.insert(0);
  return {channels.begin(), channels.end()};
}

// Appends to a string it does not own, which must outlive it. Text escapes its text, but attrs go
// in as they are, so a value from the data has to be escaped before it is put there.
class Svg {
 public:
  explicit Svg(std::string& out) : out_(out) {}
  void Text(int x, int y, std::string_view text, std::string_view attrs) {
    out_ += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" " + std::string(attrs) + ">" +
            Escaped(text) + "</text>";
  }
  void Line(int x1, int y1, int x2, int y2, std::string_view attrs) {
    out_ += "<line x1=\"" + std::to_string(x1) + "\" y1=\"" + std::to_string(y1) + "\" x2=\"" + std::to_string(x2) +
            "\" y2=\"" + std::to_string(y2) + "\" " + std::string(attrs) + "/>";
  }
  void Rect(int x, int y, int w, int h, std::string_view attrs) {
    out_ += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" width=\"" + std::to_string(w) +
            "\" height=\"" + std::to_string(h) + "\" " + std::string(attrs) + "/>";
  }
  // An arrowhead pointing along x, its tip at (x, y).
  void Head(int x, int y, bool right, const char* colour) {
    const int back = right ? x - 8 : x + 8;
    out_ += "<polygon points=\"" + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(back) + "," +
            std::to_string(y - 4) + " " + std::to_string(back) + "," + std::to_string(y + 4) + "\" fill=\"" + colour +
            "\"/>";
  }
  void Raw(std::string_view s) { out_ += s; }

 private:
  std::string& out_;
};

std::string Attr(std::string_view name, std::string_view value) {
  return std::string(name) + "=\"" + Escaped(value) + "\"";
}

std::string TimeText(std::int64_t ms, std::int64_t origin) {
  const double s = static_cast<double>(ms - origin) / 1000.0;
  return (s >= 0 ? "+" : "") + Number(s, 3);
}

// "host:5000" gives ":5000"; the last colon is the one that counts, and a text without one is
// shown whole.
std::string ClientPort(const Frame& f) {
  if (f.broadcast) return "all";
  const auto colon = f.client.rfind(':');
  return colon == std::string::npos ? f.client : f.client.substr(colon);
}

std::string TitleOf(const Frame& f, std::size_t count, std::int64_t origin) {
  std::string t = "#" + std::to_string(f.seq) + " " + IsoTime(f.timeMs) + " (" + TimeText(f.timeMs, origin) + " s) " +
                  (f.broadcast ? "broadcast" : f.dir) + (f.channel ? " APC" + std::to_string(f.channel) : "") +
                  (f.client.empty() ? "" : " " + f.client) + "\n" + f.summary;
  if (count > 1) t += "\n(" + std::to_string(count) + " frames like it in a row)";
  return t;
}

// Draws the rows from up to but not including to, with y counted from the first of them. In SVG
// what comes later covers what came before, so the order is background, bands, lifelines, rows.
// The lanes come from the whole chart, so that each part has the same columns.
void DrawPart(std::string& out, const ChartInput& in, const std::vector<Row>& rows, std::size_t from, std::size_t to,
              const std::vector<int>& lanes) {
  const int width = std::max(kMinWidth, kGutter + static_cast<int>(lanes.size()) * kLaneW + kRight);
  const int height = kHead + static_cast<int>(to - from) * kRowH + kFoot;
  Svg svg(out);
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"msc\" width=\"" + std::to_string(width) + "\" height=\"" +
         std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " + std::to_string(height) +
         "\" role=\"img\" aria-label=\"Message sequence chart\" font-family=\"" + kFont + "\" font-size=\"11\">";
  svg.Rect(0, 0, width, height, "fill=\"#ffffff\"");
  const auto laneX = [&](int channel) {
    const auto it = std::find(lanes.begin(), lanes.end(), channel);
    return kGutter + static_cast<int>(it == lanes.end() ? 0 : it - lanes.begin()) * kLaneW;
  };
  // Bands first, under everything.
  for (std::size_t i = from; i < to; ++i) {
    const Row& r = rows[i];
    const int y = kHead + static_cast<int>(i - from) * kRowH;
    // The failing band wins over the finding's; the flag drawn later still marks a frame that a
    // finding names.
    if (r.failing || r.failingStep)
      svg.Rect(0, y, width, kRowH, std::string("fill=\"") + kFailBand + "\"");
    else if (r.concerned)
      svg.Rect(0, y, width, kRowH, std::string("fill=\"") + kConcernBand + "\"");
  }
  // Heads and lifelines.
  svg.Text(4, 16, "time (s)", "fill=\"#555\"");
  svg.Text(84, 16, "client", "fill=\"#555\"");
  for (const int channel : lanes) {
    const int x = laneX(channel);
    const int pos = x + kLineInset, emu = x + kLaneW - kLineInset;
    svg.Text(x + kLaneW / 2, 13, channel ? "APC" + std::to_string(channel) : "APC",
             "text-anchor=\"middle\" fill=\"#555\"");
    svg.Rect(pos - 26, 20, 52, 18, "rx=\"3\" fill=\"#e8eefc\" stroke=\"#1f5fbf\"");
    svg.Text(pos, 33, "POS", "text-anchor=\"middle\" font-weight=\"bold\"");
    svg.Rect(emu - 30, 20, 60, 18, "rx=\"3\" fill=\"#e9f5ea\" stroke=\"#2e7d32\"");
    svg.Text(emu, 33, "vantor", "text-anchor=\"middle\" font-weight=\"bold\"");
    svg.Line(pos, kHead - 6, pos, height - 4, "stroke=\"#9aa3b3\"");
    svg.Line(emu, kHead - 6, emu, height - 4, "stroke=\"#9aa3b3\"");
  }
  for (std::size_t i = from; i < to; ++i) {
    const Row& r = rows[i];
    const int y = kHead + static_cast<int>(i - from) * kRowH;
    if (r.kind == Row::Kind::Gap) {
      svg.Text(kGutter + 8, y + 15, "… " + std::to_string(r.gap) + " frames left out of the result …",
               "fill=\"#555\" font-style=\"italic\"");
      continue;
    }
    if (r.kind == Row::Kind::Step) {
      const Step& s = *r.step;
      const char* colour = r.failingStep ? kFault : "#6b7280";
      svg.Line(kGutter - 4, y + 4, width - kRight, y + 4,
               std::string("stroke=\"") + colour + "\" stroke-dasharray=\"2 3\"");
      std::string text = "line " + std::to_string(s.line) + " · " + s.text;
      if (r.failingStep) text += " — FAILED" + (s.reason.empty() ? "" : ": " + s.reason);
      out += "<g>";
      out += "<title>" +
             Escaped("line " + std::to_string(s.line) + ": " + s.text + (s.reason.empty() ? "" : "\n" + s.reason)) +
             "</title>";
      svg.Text(4, y + 16, s.startMs >= 0 ? TimeText(s.startMs, in.originMs) : "",
               std::string("font-family=\"") + kMono + "\" font-size=\"10\" fill=\"" + colour + "\"");
      svg.Text(kGutter + 4, y + 16, Cut(std::string(s.depth * 2, ' ') + text, kStepChars),
               std::string("fill=\"") + colour + "\"" +
                   (r.failingStep ? " font-weight=\"bold\"" : " font-style=\"italic\""));
      out += "</g>";
      continue;
    }
    const Frame& f = *r.frame;
    // With anchor "s2", frame 57 gets the id "s2e57". A folded row carries only the id of its
    // first frame, and charts on one page need different anchors to keep the ids unique.
    out += "<g" + (in.anchor.empty() ? std::string() : " " + Attr("id", in.anchor + "e" + std::to_string(f.seq))) +
           " class=\"row\">";
    out += "<title>" + Escaped(TitleOf(f, r.count, in.originMs)) + "</title>";
    svg.Text(4, y + 15, TimeText(f.timeMs, in.originMs), std::string("font-family=\"") + kMono + "\" font-size=\"10\"");
    svg.Text(84, y + 15, Cut(ClientPort(f), 12),
             std::string("font-family=\"") + kMono + "\" font-size=\"10\" fill=\"#555\"");
    if (r.concerned) svg.Text(kGutter - 14, y + 15, "⚑", std::string("fill=\"") + kCheck + "\"");
    const int x = laneX(f.channel);
    const int pos = x + kLineInset, emu = x + kLaneW - kLineInset;
    if (f.dir == "fault") {
      // A square turned by 45 degrees about its centre, (emu, y + 11), makes a diamond on the
      // right-hand lifeline.
      svg.Rect(emu - 5, y + 6, 10, 10,
               std::string("fill=\"") + kFault + "\" transform=\"rotate(45 " + std::to_string(emu) + " " +
                   std::to_string(y + 11) + ")\"");
      svg.Text(emu - 10, y + 15, Cut("fault " + f.summary, kNoteChars),
               std::string("text-anchor=\"end\" fill=\"") + kFault + "\" font-weight=\"bold\"");
    } else if (f.dir == "check") {
      out += "<circle cx=\"" + std::to_string(pos) + "\" cy=\"" + std::to_string(y + 11) + "\" r=\"5\" fill=\"" +
             kCheck + "\"/>";
      svg.Text(pos + 9, y + 15, Cut("finding " + std::to_string(f.finding) + " " + f.summary, kNoteChars),
               std::string("fill=\"") + kCheck + "\" font-weight=\"bold\"");
    } else {
      const bool received = f.dir == "rx";
      const char* colour = f.broadcast ? kBroadcast : received ? kRx : kTx;
      // Whatever is not received runs from right to left. The line ends one pixel short of the
      // lifeline: in the first lane a request goes from 184 to 445, a reply from 446 to 185.
      const int x1 = received ? pos : emu, x2 = received ? emu - 1 : pos + 1;
      svg.Line(x1, y + 16, x2, y + 16,
               std::string("stroke=\"") + colour + "\" stroke-width=\"1.4\"" +
                   (f.broadcast ? " stroke-dasharray=\"6 3\"" : ""));
      svg.Head(x2, y + 16, received, colour);
      std::string label = ArrowLabel(f);
      if (r.count > 1) label += " ×" + std::to_string(r.count);
      if (f.broadcast) label += " → all";
      svg.Text((pos + emu) / 2, y + 11, Cut(label, kLabelChars),
               std::string("text-anchor=\"middle\" fill=\"") + colour + "\"");
    }
    out += "</g>";
  }
  out += "</svg>";
}

}  // namespace

// For name N, fp 2 and a summary holding " state=Busy trans=12" the label is "N fp 2 Busy sale
// 12". The order is that of kShownFields, not of the summary, and a negative fp adds nothing.
std::string ArrowLabel(const Frame& f) {
  std::string label = f.name;
  if (f.fp == 0) label += " all points";
  if (f.fp > 0) label += " fp " + std::to_string(f.fp);
  for (const std::string_view field : kShownFields) {
    const std::string v = FieldOf(f.summary, field);
    if (v.empty()) continue;
    label += field == "trans" ? " sale " + v : field == "rejected" ? " of " + v : " " + v;
  }
  return label;
}

std::size_t ChartRowCount(const ChartInput& in, const ChartOptions& options) {
  return in.frames ? Rows(in, options).size() : 0;
}

// Works on a copy of the input so that null frames can be replaced by an empty list without
// touching the caller's. Without any rows the image still has its heads and lifelines.
std::string SequenceChartSvg(const ChartInput& in, const ChartOptions& options) {
  static const std::vector<Frame> kNone;
  ChartInput input = in;
  if (!input.frames) input.frames = &kNone;
  const std::vector<Row> rows = Rows(input, options);
  std::string out;
  DrawPart(out, input, rows, 0, rows.size(), Lanes(rows));
  return out;
}

std::string SequenceChartHtml(const ChartInput& in, const ChartOptions& options) {
  static const std::vector<Frame> kNone;
  ChartInput input = in;
  if (!input.frames) input.frames = &kNone;
  const std::vector<Row> rows = Rows(input, options);
  const std::vector<int> lanes = Lanes(rows);
  std::string out = "<div class=\"chart\">";
  if (rows.empty()) return out + "<p class=\"none\">No frames.</p></div>";
  // With a part size of 0 the loop below would never advance.
  const std::size_t part = std::max<std::size_t>(1, options.partRows);
  for (std::size_t from = 0; from < rows.size(); from += part) {
    const std::size_t to = std::min(rows.size(), from + part);
    bool open = from == 0;
    // A later part starts open when it holds a failing or concerned row; the first stands without
    // a fold. With 250 rows in parts of 100 the second is headed "rows 101–200 of 250".
    for (std::size_t i = from; i < to; ++i) open |= rows[i].failing || rows[i].failingStep || rows[i].concerned;
    const bool folded = from > 0;
    if (folded) {
      out += std::string("<details class=\"part\"") + (open ? " open" : "") + "><summary>rows " +
             std::to_string(from + 1) + "–" + std::to_string(to) + " of " + std::to_string(rows.size()) + "</summary>";
    }
    out += "<div class=\"scroll\">";
    DrawPart(out, input, rows, from, to, lanes);
    out += "</div>";
    if (folded) out += "</details>";
  }
  return out + "</div>";
}

// The input holds pointers into s, so s must outlive it and keep its lists unchanged. Times in the
// chart count from the scenario's start.
ChartInput ChartOf(const ScenarioResult& s, std::string anchor) {
  ChartInput in;
  in.frames = &s.frames;
  in.steps = &s.steps;
  in.findings = &s.findings;
  in.failedStep = s.failedStep;
  in.originMs = s.startMs;
  in.anchor = std::move(anchor);
  return in;
}

}  // namespace vantor::report
