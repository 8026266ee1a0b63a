/*
 * Frames move through three containers here: Append queues them in pending_, Flush takes them into
 * store_ and numbers them by position, and visible_ lists the numbers of the stored frames that
 * pass the filter. A table row is an index into visible_, whose number minus firstSeq_ is the
 * index into store_, so dropping old frames renumbers nothing. Decoding is put off until a reader
 * or a filter needs it and is then kept in the entry. Flush and Rebuild share the filter test in
 * Passes, the first for new frames, the second for the whole store after a filter change.
 */
#include "inspector/traffic_model.h"

#include <ctime>
#include <ostream>
#include <vector>

namespace vantor::inspector {
namespace {

constexpr int kHexBytesPerLine = 16;

// Fills in the name, summary and point of an entry not yet decoded.
void EnsureDecoded(TrafficEntry& e) {
  if (e.decoded) return;
  // Moving the pointer out makes the entry give up its share once this block ends; the name is
  // copied because the other holders still read the same object.
  if (const std::shared_ptr<const wire::DecodedFrame> shared = std::move(e.frame.decoded)) {
    // Decoded once already, for every watcher of the traffic.
    e.name = shared->name;
    e.summary = wire::SummaryOf(*shared);
    e.fp = shared->fp;
  } else {
    wire::DecodedFrame d = wire::DecodeFrame(e.frame.bytes, e.decimals);
    e.name = std::move(d.name);
    e.summary = std::move(d.summary);
    e.fp = d.fp;
  }
  e.decoded = true;
}

// The fields part of a summary: what follows the name.
std::string_view FieldsOf(const TrafficEntry& e) {
  // With name "Status" and summary "Status fp=1" this gives "fp=1". The space is checked so that a
  // name which is only the start of a longer word is not cut off; a summary equal to the name
  // gives an empty text.
  std::string_view s = e.summary;
  if (s.size() > e.name.size() && s.substr(0, e.name.size()) == e.name && s[e.name.size()] == ' ')
    return s.substr(e.name.size() + 1);
  return s == e.name ? std::string_view{} : s;
}

// Pads but never cuts: a longer text keeps its full length and pushes what follows to the right.
std::string Padded(std::string_view s, std::size_t width) {
  std::string out(s);
  if (out.size() < width) out.resize(width, ' ');
  return out;
}

QString Q(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The table's columns, in the order of TrafficModel::Column.
struct ColumnDef {
  const char* header;
  // The entry must be decoded already, since the Name and Summary texts read the decoded parts;
  // data() gets it from EntryAt, which sees to that.
  QString (*text)(const TrafficEntry&);
};
const ColumnDef kColumns[TrafficModel::ColumnCount] = {
    {"Time", [](const TrafficEntry& e) { return Q(FormatTime(e.frame.time)); }},
    {"Channel", [](const TrafficEntry& e) { return Q(ChannelName(e.frame.channel)); }},
    {"Client", [](const TrafficEntry& e) { return Q(e.frame.client); }},
    {"Direction", [](const TrafficEntry& e) { return Q(DirectionName(e.frame.direction)); }},
    {"Name", [](const TrafficEntry& e) { return Q(e.name); }},
    {"Summary", [](const TrafficEntry& e) { return Q(FieldsOf(e)); }},
};

}  // namespace

std::string FormatTime(std::chrono::system_clock::time_point t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  // 1500 ms splits into second 1, which localtime_r turns into the clock time, and the remainder
  // 500 printed as "500".
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&seconds, &tm);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d:%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

std::string ChannelName(int channel) { return "APC" + std::to_string(channel); }

std::string HexBytes(const TData& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Two digits and a separator for each byte, one character more than needed because the first
  // byte has no space before it.
  out.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string FormatLine(const TrafficEntry& e) {
  return FormatTime(e.frame.time) + " " + ChannelName(e.frame.channel) + " " +
         Padded(e.frame.client.empty() ? "-" : e.frame.client, 21) + " " + Padded(DirectionName(e.frame.direction), 5) +
         " " + e.summary;
}

TrafficModel::TrafficModel(std::size_t capacity, QObject* parent) : QAbstractTableModel(parent), capacity_(capacity) {
  // Single shot, so an idle model has no ticking timer; Append, or a Flush that leaves frames
  // behind, starts it again.
  batch_.setSingleShot(true);
  connect(&batch_, &QTimer::timeout, this, [this] { Flush(); });
}

void TrafficModel::Append(TrafficFrame frame) {
  pending_.push_back(std::move(frame));
  // Bounds the queue while the view is paused: the oldest waiting frame goes first.
  if (pending_.size() > capacity_) pending_.pop_front();
  // A running timer is left alone. Restarting it for each frame would put the timeout off again
  // and again, and a steady stream would never be shown.
  if (!batch_.isActive()) batch_.start(kBatchIntervalMs);
}

const TrafficEntry& TrafficModel::BySeq(std::uint64_t seq) const {
  // With firstSeq_ at 100, number 103 is store_[3]. The number must belong to a frame still
  // stored, which holds for those in visible_.
  TrafficEntry& e = store_[static_cast<std::size_t>(seq - firstSeq_)];
  EnsureDecoded(e);
  return e;
}

bool TrafficModel::FilterNeedsDecoding() const { return filter_.fp != TrafficFilter::kAnyFp || !filter_.text.empty(); }

bool TrafficModel::Passes(TrafficEntry& e) const {
  // Without a filter by point or text the decoded part is not looked at, and an entry
  // not yet decoded stays so.
  if (!FilterNeedsDecoding()) return Matches(filter_, FilterSubject{e.frame.channel, -1, e.frame.client, {}});
  EnsureDecoded(e);
  return Matches(filter_, FilterSubject{e.frame.channel, e.fp, e.frame.client, e.summary});
}

void TrafficModel::Flush() {
  if (paused_ || pending_.empty()) {
    Q_EMIT countsChanged();
    return;
  }
  const wire::DecimalPlaces dp = decimals_ ? decimals_() : wire::DecimalPlaces{};
  // Taken before the new entries go in: the number the first of them will have.
  const std::uint64_t firstNew = firstSeq_ + store_.size();
  const std::size_t take = std::min(pending_.size(), FilterNeedsDecoding() ? kDecodingBatchLimit : kBatchLimit);
  for (std::size_t i = 0; i < take; ++i) {
    TrafficEntry& e = store_.emplace_back();
    e.frame = std::move(pending_[i]);
    e.decimals = dp;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(take));

  // The oldest frames beyond the capacity go, with their rows.
  if (store_.size() > capacity_) {
    // With capacity 50000, firstSeq_ 0 and 50300 stored, newFirst is 300, and the rows numbered 0
    // to 299 go.
    const std::uint64_t newFirst = firstSeq_ + (store_.size() - capacity_);
    std::size_t gone = 0;
    while (gone < visible_.size() && visible_[gone] < newFirst) ++gone;
    // The rows go before the stored frames do, so a view that reads a row during the removal
    // signals still finds its entry. Without the check, a removal of no rows would announce the
    // invalid range 0 to -1.
    if (gone > 0) {
      beginRemoveRows({}, 0, static_cast<int>(gone) - 1);
      visible_.erase(visible_.begin(), visible_.begin() + static_cast<std::ptrdiff_t>(gone));
      endRemoveRows();
    }
    store_.erase(store_.begin(), store_.begin() + static_cast<std::ptrdiff_t>(newFirst - firstSeq_));
    firstSeq_ = newFirst;
  }

  // Gathered first because beginInsertRows needs the exact row range before visible_ changes.
  // Appending at the end keeps visible_ ascending, which the removal loop above relies on.
  std::vector<std::uint64_t> rows;
  for (std::uint64_t seq = std::max(firstNew, firstSeq_); seq < firstSeq_ + store_.size(); ++seq)
    if (Passes(store_[static_cast<std::size_t>(seq - firstSeq_)])) rows.push_back(seq);
  if (!rows.empty()) {
    const int first = static_cast<int>(visible_.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    visible_.insert(visible_.end(), rows.begin(), rows.end());
    endInsertRows();
  }
  // A zero interval runs the next step once the event loop has had its turn, instead of looping
  // here.
  if (!pending_.empty()) batch_.start(0);
  Q_EMIT countsChanged();
}

void TrafficModel::setPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  // Takes in the first batch at once rather than at the next timeout.
  if (!paused_) Flush();
  Q_EMIT countsChanged();
}

void TrafficModel::Clear() {
  beginResetModel();
  pending_.clear();
  // Moves past the forgotten numbers so that none is used twice; waiting frames have no number yet
  // and do not count.
  firstSeq_ += store_.size();
  store_.clear();
  visible_.clear();
  endResetModel();
  Q_EMIT countsChanged();
}

void TrafficModel::setFilter(const TrafficFilter& filter) {
  // An unchanged filter must not reset the model, as a reset makes views drop their selection.
  if (filter == filter_) return;
  filter_ = filter;
  Rebuild();
}

// Tests the whole store in one go; a filter by point or text also decodes each entry not decoded
// before.
void TrafficModel::Rebuild() {
  beginResetModel();
  visible_.clear();
  for (std::size_t i = 0; i < store_.size(); ++i)
    if (Passes(store_[i])) visible_.push_back(firstSeq_ + i);
  endResetModel();
  Q_EMIT countsChanged();
}

// The pointer stays good while frames are added, since a deque does not move its elements when it
// grows at the end, but not once its frame is dropped or cleared.
const TrafficEntry* TrafficModel::EntryAt(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= visible_.size()) return nullptr;
  return &BySeq(visible_[static_cast<std::size_t>(row)]);
}

std::string TrafficModel::DetailsText(int row) const {
  const TrafficEntry* e = EntryAt(row);
  if (!e) return {};
  const wire::DecodedFrame d = wire::DecodeFrame(e->frame.bytes, e->decimals);
  std::string out = FormatTime(e->frame.time) + "  " + ChannelName(e->frame.channel) + "  " +
                    (e->frame.client.empty() ? "broadcast" : e->frame.client) + "  " +
                    std::string(DirectionName(e->frame.direction)) + "\n" + d.name + "\n";
  if (d.verdict != wire::FrameVerdict::Ok) out += "  verdict: " + std::string(wire::VerdictName(d.verdict)) + "\n";
  std::size_t width = 0;
  // A first pass finds the longest field name, so that the values line up in the second.
  for (const wire::FrameField& f : d.fields) width = std::max(width, f.name.size());
  for (const wire::FrameField& f : d.fields) out += "  " + Padded(f.name, width) + "  " + f.value + "\n";
  out += "\n" + std::to_string(e->frame.bytes.size()) + " bytes\n";
  const TData& bytes = e->frame.bytes;
  // A frame of 40 bytes gives lines at offsets 0000, 0010 and 0020, the last with 8 bytes.
  for (std::size_t at = 0; at < bytes.size(); at += kHexBytesPerLine) {
    char offset[24];
    std::snprintf(offset, sizeof offset, "%04zx  ", at);
    const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + kHexBytesPerLine));
    out += offset + HexBytes(TData(bytes.begin() + static_cast<std::ptrdiff_t>(at), end)) + "\n";
  }
  return out;
}

void TrafficModel::WriteShown(std::ostream& out) const {
  // BySeq decodes rows that were never drawn, so each line has its name and fields.
  for (std::uint64_t seq : visible_) out << FormatLine(BySeq(seq)) << '\n';
}

int TrafficModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and cells of a flat table have no children.
  return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

int TrafficModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant TrafficModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole) return {};
  const TrafficEntry* e = EntryAt(index.row());
  if (!e || index.column() < 0 || index.column() >= ColumnCount) return {};
  return kColumns[index.column()].text(*e);
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
  return QString::fromLatin1(kColumns[section].header);
}

}  // namespace vantor::inspector
