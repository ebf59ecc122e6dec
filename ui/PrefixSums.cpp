/*
 * Keeps a Fenwick tree beside the plain values, where node i sums the stretch of values ending at
 * index i - 1, as long as i's lowest set bit, so Set, SumBefore and IndexAt each walk O(log n)
 * nodes.
 */
#include "PrefixSums.h"

namespace tavrel {

void TPrefixSums::Assign(std::vector<int> AValues) {
  FValues = std::move(AValues);
  const std::size_t Count = FValues.size();
  FTree.assign(Count + 1, 0);
  for (std::size_t i = 1; i <= Count; ++i) {
    FTree[i] += FValues[i - 1];
    // i & (~i + 1) is i's lowest set bit; adding each node into its parent (for example 6 into 8)
    // builds the tree in one pass.
    const std::size_t Parent = i + (i & (~i + 1));
    if (Parent <= Count) FTree[Parent] += FTree[i];
  }
}

void TPrefixSums::Set(int AIndex, int AValue) {
  const int Delta = AValue - FValues[static_cast<std::size_t>(AIndex)];
  if (Delta == 0) return;
  FValues[static_cast<std::size_t>(AIndex)] = AValue;
  for (std::size_t i = static_cast<std::size_t>(AIndex) + 1; i < FTree.size(); i += i & (~i + 1)) FTree[i] += Delta;
}

int TPrefixSums::SumBefore(int AIndex) const {
  int Sum = 0;
  for (std::size_t i = static_cast<std::size_t>(AIndex); i > 0; i -= i & (~i + 1)) Sum += FTree[i];
  return Sum;
}

int TPrefixSums::IndexAt(int AOffset) const {
  if (AOffset < 0) return 0;
  // Down the tree from the highest power of two: the longest run of leading
  // values whose sum stays at or below the offset.
  std::size_t Step = 1;
  while (Step * 2 < FTree.size()) Step *= 2;
  std::size_t Position = 0;
  int Remaining = AOffset;
  for (; Step > 0; Step /= 2) {
    const std::size_t Next = Position + Step;
    // With <=, an offset equal to a running sum goes to the next index: values {10, 20} give
    // IndexAt(10) == 1.
    if (Next < FTree.size() && FTree[Next] <= Remaining) {
      Position = Next;
      Remaining -= FTree[Next];
    }
  }
  return static_cast<int>(Position);
}

}  // namespace tavrel
