#pragma once

#include <chrono>
#include <optional>

#include "print_paper.h"

namespace zorvane {

// The sheet the page named for the print about to start, handed out once: a
// print asked for long after, or a second one, gets the system's own setup.
// Time comes in from the caller, so the slot keeps no clock of its own.
class PrintPaperSlot {
 public:
  using Clock = std::chrono::steady_clock;

  // The page names the sheet right before it asks for the print panel; the
  // panel may still be slow to be asked for while fonts and images settle.
  static constexpr Clock::duration kLifetime = std::chrono::seconds(60);

  // A later sheet replaces an earlier one that was never taken.
  void put(const PaperSize& paper, Clock::time_point now);

  // The sheet if it was named no longer than `kLifetime` ago; the slot is
  // empty afterwards either way.
  std::optional<PaperSize> take(Clock::time_point now);

 private:
  std::optional<PaperSize> paper_;
  Clock::time_point since_;
};

}  // namespace zorvane
