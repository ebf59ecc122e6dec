#include <algorithm>
#include <string>

#include "Exception.h"
#include "TavrelLog.h"

namespace tavrel {

namespace {

// Spares kept for the log calls, and how many a calling thread takes at once.
constexpr std::size_t cMaxSpareEntries = 4096;
constexpr std::size_t cSpareBunch = 64;
// An entry whose message took more room than this is freed rather than kept.
constexpr std::size_t cMaxSpareMessage = 512;

}  // namespace

std::size_t TLogMessages::ByteSizeOf(const TLogMessage& AEntry) {
  // The object, its texts' code units and the list's slot with the allocator's overhead.
  return sizeof(TLogMessage) + 32 +
         2 * (AEntry.LogMessage().size() + AEntry.ApplicationVersion().size() + AEntry.ApplicationName().size() +
              AEntry.Location().size() + AEntry.ExClassName().size());
}

void TLogMessages::Resize(std::size_t AOld, std::size_t ANew) {
  FByteSize.store(FByteSize.load(std::memory_order_relaxed) - AOld + ANew, std::memory_order_relaxed);
}

std::int32_t TLogMessages::Add(std::unique_ptr<TLogMessage> AObject) {
  Resize(0, ByteSizeOf(*AObject));
  FItems.push_back(std::move(AObject));
  return Count() - 1;
}

void TLogMessages::Clear() {
  FItems.clear();
  FByteSize.store(0, std::memory_order_relaxed);
}

void TLogMessages::MoveTo(std::vector<std::unique_ptr<TLogMessage>>& ATarget) {
  for (auto& Entry : FItems) ATarget.push_back(std::move(Entry));
  Clear();
}

void TLogMessages::TakeOver(TLogMessages& ASource) {
  if (FItems.empty()) {
    FItems.swap(ASource.FItems);
  } else {
    for (auto& Entry : ASource.FItems) FItems.push_back(std::move(Entry));
    ASource.FItems.clear();
  }
  Resize(0, ASource.ByteSize());
  ASource.FByteSize.store(0, std::memory_order_relaxed);
}

std::int32_t TLogMessages::Remove(const TLogMessage* AObject) {
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i].get() == AObject) {
      Resize(ByteSizeOf(*FItems[i]), 0);
      FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
      return static_cast<std::int32_t>(i);
    }
  }
  return -1;
}

TLogMessage* TLogMessages::GetLogMessage(std::int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw ERangeError("List index out of bounds (" + std::to_string(AIndex) + ")");
  return FItems[static_cast<std::size_t>(AIndex)].get();
}

void TLogMessages::SetLogMessage(std::int32_t AIndex, std::unique_ptr<TLogMessage> AValue) {
  if (AIndex < 0 || AIndex >= Count())
    throw ERangeError("List index out of bounds (" + std::to_string(AIndex) + ")");
  std::unique_ptr<TLogMessage>& Slot = FItems[static_cast<std::size_t>(AIndex)];
  if (Slot.get() == AValue.get()) {
    (void)AValue.release();  // the same entry: the list owns it already
    return;
  }
  Resize(ByteSizeOf(*Slot), ByteSizeOf(*AValue));
  Slot = std::move(AValue);
}

std::unique_ptr<TLogMessage> TLogEntryPool::Take() {
  // Each calling thread takes spares a bunch at a time, so the pool's lock is
  // taken once for many calls.
  thread_local std::vector<std::unique_ptr<TLogMessage>> Bunch;
  if (Bunch.empty()) {
    std::scoped_lock Guard(FLock);
    const std::size_t Count = std::min(FSpares.size(), cSpareBunch);
    for (std::size_t i = 0; i < Count; ++i) {
      Bunch.push_back(std::move(FSpares.back()));
      FSpares.pop_back();
    }
  }
  if (Bunch.empty()) return std::make_unique<TLogMessage>();
  std::unique_ptr<TLogMessage> Entry = std::move(Bunch.back());
  Bunch.pop_back();
  return Entry;
}

void TLogEntryPool::Give(TLogMessages& ABatch) {
  std::vector<std::unique_ptr<TLogMessage>> Entries;
  ABatch.MoveTo(Entries);
  std::scoped_lock Guard(FLock);
  for (std::unique_ptr<TLogMessage>& Entry : Entries) {
    if (FSpares.size() >= cMaxSpareEntries) break;
    if (Entry->LogMessage().capacity() <= cMaxSpareMessage) FSpares.push_back(std::move(Entry));
  }
}

}  // namespace tavrel
