#include <gtest/gtest.h>

#include "desktop/page_recovery.hpp"

namespace desktop::page_recovery {
namespace {

using std::chrono::seconds;

TEST(ReloadBudget, ThreeLoadsAgainWithinAMinute) {
    const auto start = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    struct Step {
        seconds at;
        bool granted;
    };
    // A fourth within the minute of the first is refused; each load that
    // becomes a minute old makes room for one more.
    const Step steps[] = {{seconds(0), true},   {seconds(1), true},   {seconds(2), true}, {seconds(3), false},
                          {seconds(59), false}, {seconds(60), true},  {seconds(60), false}, {seconds(61), true}};
    ReloadBudget budget;
    for (const Step& step : steps) EXPECT_EQ(budget.take(start + step.at), step.granted) << step.at.count() << " s";

    budget.refill();
    for (int load = 0; load < 3; ++load) EXPECT_TRUE(budget.take(start + seconds(63))) << "after a refill";
    EXPECT_FALSE(budget.take(start + seconds(63)));
}

}  // namespace
}  // namespace desktop::page_recovery
