/*
 * Holds one pending sheet and the time it was put; taking empties the slot first, even when the
 * sheet has expired.
 */
#include "print_paper_slot.h"

#include <utility>

namespace zorvane {

void PrintPaperSlot::put(const PaperSize& paper, Clock::time_point now) {
  paper_ = paper;
  since_ = now;
}

std::optional<PaperSize> PrintPaperSlot::take(Clock::time_point now) {
  std::optional<PaperSize> paper = std::exchange(paper_, std::nullopt);
  if (paper && now - since_ > kLifetime) return std::nullopt;
  return paper;
}

}  // namespace zorvane
