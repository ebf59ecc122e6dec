#pragma once

#include <vector>

namespace tavrel {

// A sequence of non-negative values whose running sums stay at hand while
// single values change: setting a value, the sum of those before an index
// and the index that holds a given offset each cost O(log n).
class TPrefixSums {
public:
  // Replaces the whole sequence, in O(n).
  void Assign(std::vector<int> AValues);
  int Count() const { return static_cast<int>(FValues.size()); }
  int Value(int AIndex) const { return FValues[static_cast<std::size_t>(AIndex)]; }
  void Set(int AIndex, int AValue);
  // The sum of the values before AIndex (0 <= AIndex <= Count()).
  int SumBefore(int AIndex) const;
  int Total() const { return SumBefore(Count()); }
  // The index whose stretch holds the offset AOffset: the first one whose
  // running sum, itself included, exceeds it; Count() when none does, 0 for
  // a negative offset.
  int IndexAt(int AOffset) const;

private:
  std::vector<int> FValues;
  std::vector<int> FTree;  // Fenwick tree over FValues, 1-based
};

}  // namespace tavrel
