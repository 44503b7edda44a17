/*
 * Exercises a slot that holds one paper size between the moment it is named and the print that
 * takes it. put stores a sheet with a time, and take returns it at most once and only within
 * kLifetime. The tests pass every instant in themselves, so nothing waits on a real clock.
 */
#include "print_paper_slot.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zorvane {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = PrintPaperSlot::Clock;

constexpr PaperSize kA4{210, 297};
constexpr PaperSize kLetter{215.9, 279.4};

// Any fixed instant will do: the slot only measures from the time it is given.
const Clock::time_point kNamed = Clock::time_point{} + std::chrono::hours(5);

// The ASSERT leaves this helper before an empty optional is dereferenced; the calling test carries
// on.
void expectSheet(const std::optional<PaperSize>& taken, const PaperSize& sheet) {
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->widthMm, sheet.widthMm);
  EXPECT_EQ(taken->heightMm, sheet.heightMm);
}

TEST(PrintPaperSlot, AFreshSheetIsHandedOutOnceAndAStaleOneNotAtAll) {
  // The limit is inclusive: a sheet exactly kLifetime old is still handed out, one a millisecond
  // older is not.
  const struct {
    Clock::duration waited;
    bool handedOut;
  } cases[] = {
      {seconds(0), true},
      {seconds(59), true},
      {PrintPaperSlot::kLifetime, true},
      {PrintPaperSlot::kLifetime + milliseconds(1), false},
      {std::chrono::hours(3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<milliseconds>(c.waited).count());
    PrintPaperSlot slot;
    slot.put(kA4, kNamed);
    const std::optional<PaperSize> first = slot.take(kNamed + c.waited);
    if (c.handedOut) {
      expectSheet(first, kA4);
    } else {
      EXPECT_FALSE(first.has_value());
    }
    // Taken or stale, it is gone: the next print gets the system's setup.
    EXPECT_FALSE(slot.take(kNamed + c.waited).has_value());
  }
}

TEST(PrintPaperSlot, NothingNamedGivesNothing) {
  PrintPaperSlot slot;
  EXPECT_FALSE(slot.take(kNamed).has_value());
}

TEST(PrintPaperSlot, ALaterSheetReplacesTheEarlierAndStartsItsOwnLifetime) {
  PrintPaperSlot slot;
  slot.put(kA4, kNamed);
  // The later take comes 80 seconds after the first sheet was named but only 30 after the second.
  const auto renamed = kNamed + seconds(50);
  slot.put(kLetter, renamed);
  // Past the first sheet's lifetime, within the second's.
  expectSheet(slot.take(renamed + seconds(30)), kLetter);
  // The replaced sheet must not reappear once the later one is gone.
  EXPECT_FALSE(slot.take(renamed + seconds(30)).has_value());
}

TEST(PrintPaperSlot, ASheetNamedAgainAfterBeingTakenIsHandedOutAgain) {
  PrintPaperSlot slot;
  slot.put(kA4, kNamed);
  expectSheet(slot.take(kNamed + seconds(1)), kA4);
  // Taking a sheet empties the slot without closing it to the next put.
  slot.put(kLetter, kNamed + seconds(2));
  expectSheet(slot.take(kNamed + seconds(3)), kLetter);
}

}  // namespace
}  // namespace zorvane
