#include "net/buffer_budget.h"

#include <algorithm>

#include "common/later.h"
#include "common/memory_trim.h"
#include "net/simple_tcp.h"

namespace vantor::net {
namespace {

// Freed in large amounts, memory goes back to the system this long after the first free.
constexpr int kTrimDelayMs = 1000;
constexpr std::size_t kTrimAfterBytes = 4u << 20;

}  // namespace

BufferBudget::BufferBudget(std::size_t bound) : bound_(bound) {
  trim_.setSingleShot(true);
  trim_.setInterval(kTrimDelayMs);
  QObject::connect(&trim_, &QTimer::timeout, this, [this] {
    freedSinceTrim_ = 0;
    ReturnFreeMemory();
  });
}

BufferBudget::~BufferBudget() {
  for (TSimpleTCPServer* s : servers_) s->FBudget = nullptr;
}

void BufferBudget::Register(TSimpleTCPServer* server) {
  if (std::find(servers_.begin(), servers_.end(), server) == servers_.end()) servers_.push_back(server);
}

void BufferBudget::Unregister(TSimpleTCPServer* server) { std::erase(servers_, server); }

void BufferBudget::Change(std::ptrdiff_t delta, bool now) {
  if (delta < 0 && static_cast<std::size_t>(-delta) > held_)
    held_ = 0;
  else
    held_ = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(held_) + delta);
  if (held_ <= bound_) return;
  if (now) {
    Shed();
    return;
  }
  if (shedPending_) return;
  // Not inside the send that passed the bound: whoever is using the connection finishes
  // first.
  shedPending_ = true;
  Later(this, [this] { Shed(); });
}

void BufferBudget::Freed(std::size_t bytes) {
  freedSinceTrim_ += bytes;
  // Within a second of the first large free, even while freeing goes on.
  if (freedSinceTrim_ >= kTrimAfterBytes && !trim_.isActive()) trim_.start();
}

void BufferBudget::Shed() {
  shedPending_ = false;
  while (held_ > bound_) {
    TSimpleTCPServer* owner = nullptr;
    TSimpleTCPClient* largest = nullptr;
    for (TSimpleTCPServer* s : servers_)
      for (const auto& c : s->Connections())
        if (!largest || c->HeldBytes() > largest->HeldBytes()) {
          owner = s;
          largest = c.get();
        }
    if (!largest || largest->HeldBytes() == 0) break;
    const std::size_t bytes = largest->HeldBytes();
    if (OnShed) OnShed(owner, largest, bytes);
    owner->CloseConnection(largest);
  }
}

}  // namespace vantor::net
