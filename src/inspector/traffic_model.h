#pragma once
// The live traffic table: the last frames that passed the protocol server, decoded, with
// a filter, pause and clear. One model for the window's table, its details pane and the
// "save what is shown" text.
//
// Built so that it never holds up socket handling: Append only stores the frame and its
// metadata; every 100 ms a batch step inserts the rows of what arrived that pass the
// filter, at once. A frame is decoded only when something needs its name: a row being
// drawn, the details, the saved text, or a filter by point or text. So under a flood
// the table is drawn ten times a second, not after every few thousand frames decoded.
// The model keeps at most `capacity` frames; older ones go.
#include <QAbstractTableModel>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <string>

#include "inspector/traffic_filter.h"
#include "inspector/traffic_frame.h"
#include "wire/decoder/frame_decoder.h"

namespace vantor::inspector {

// One stored frame with what the table and the filter need of its decoding, filled in
// the first time it is needed (`decoded`), with the decimal places in force when the
// frame was taken in. The full field list is decoded again when a frame is looked at in
// detail.
struct TrafficEntry {
  TrafficFrame frame;
  wire::DecimalPlaces decimals;
  bool decoded = false;
  std::string name;
  std::string summary;  // name and fields on one line
  int fp = -1;
};

class TrafficModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { Time, Channel, Client, Dir, Name, Summary, ColumnCount };

  static constexpr std::size_t kDefaultCapacity = 50000;
  static constexpr int kBatchIntervalMs = 100;
  // Frames one batch step takes at most; the rest follow as soon as the event loop has
  // handled what waits meanwhile (after a pause, or a burst of frames). Fewer while a
  // filter by point or text makes the step decode every frame it takes.
  static constexpr std::size_t kBatchLimit = 5000;
  static constexpr std::size_t kDecodingBatchLimit = 2000;

  explicit TrafficModel(std::size_t capacity = kDefaultCapacity, QObject* parent = nullptr);

  // Takes one frame. Cheap: the frame waits for the next batch step.
  void Append(TrafficFrame frame);
  // The batch step: takes the waiting frames (up to the batch limit), drops the oldest
  // beyond the capacity and inserts the new rows that pass the filter. Runs by itself on
  // the batch timer; nothing happens while paused.
  void Flush();

  // Decimal places for decoding (the forecourt configuration's), asked once per batch.
  void setDecimalPlaces(std::function<wire::DecimalPlaces()> source) { decimals_ = std::move(source); }

  // Paused, the table stands still; frames keep arriving (at most `capacity` of them
  // wait) and are shown on resuming.
  void setPaused(bool paused);
  bool paused() const { return paused_; }
  // Forgets every frame, shown or waiting.
  void Clear();

  void setFilter(const TrafficFilter& filter);
  const TrafficFilter& filter() const { return filter_; }

  std::size_t capacity() const { return capacity_; }
  std::size_t stored() const { return store_.size(); }
  std::size_t waiting() const { return pending_.size(); }
  std::size_t shown() const { return visible_.size(); }

  // The frame of a shown row, decoded (nullptr when out of range).
  const TrafficEntry* EntryAt(int row) const;
  // Every field and the hex of the frame of a shown row.
  std::string DetailsText(int row) const;
  // One line per shown row, in order, each ending in a newline.
  void WriteShown(std::ostream& out) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 Q_SIGNALS:
  // Shown, stored or waiting counts changed.
  void countsChanged();

 private:
  // Whether the filter looks at what only decoding tells (the point, the text).
  bool FilterNeedsDecoding() const;
  bool Passes(TrafficEntry& entry) const;
  // The entry of a sequence number, decoded first when it has not been.
  const TrafficEntry& BySeq(std::uint64_t seq) const;
  void Rebuild();

  std::size_t capacity_;
  std::function<wire::DecimalPlaces()> decimals_;
  std::deque<TrafficFrame> pending_;  // arrived, not yet taken in
  // Taken in, oldest first; decoding fills entries in from const readers (data()).
  mutable std::deque<TrafficEntry> store_;
  std::uint64_t firstSeq_ = 0;         // sequence number of store_.front()
  std::deque<std::uint64_t> visible_;  // sequence numbers of the rows that pass the filter
  TrafficFilter filter_;
  QTimer batch_;
  bool paused_ = false;
};

// Text forms shared by the table, the details and the saved file.
std::string FormatTime(std::chrono::system_clock::time_point t);  // "hh:nn:ss:zzz", local time
std::string ChannelName(int channel);                             // "APC1"
std::string HexBytes(const TData& bytes);                         // "01 30 30 ..."
// One line of the saved file: time, channel, client ("-" for a broadcast), direction and
// the decoded name and fields.
std::string FormatLine(const TrafficEntry& entry);

}  // namespace vantor::inspector
