// When one more loop is tried, kept and given up on, by the run's rate.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/loop_growth.h"

namespace brennick {
namespace {

using Step = LoopGrowth::Step;

// One loop's judgement: when, the items so far, and whether it was saturated.
struct Span {
  std::int64_t ms;
  std::uint64_t progress;
  bool saturated;
};

struct GrowthCase {
  const char* name;
  std::vector<Span> spans;
  std::vector<Step> steps;  // one for each span
};

void PrintTo(const GrowthCase& c, std::ostream* os) { *os << c.name; }

class LoopGrowthTest : public ::testing::TestWithParam<GrowthCase> {};

TEST_P(LoopGrowthTest, TriesKeepsAndUndoesByTheRunsRate) {
  const GrowthCase& c = GetParam();
  LoopGrowth growth;
  const LoopGrowth::Time start{};
  std::vector<Step> steps;
  for (const Span& span : c.spans) {
    steps.push_back(
        growth.Judge(start + std::chrono::milliseconds(span.ms), span.progress, span.saturated));
  }
  EXPECT_EQ(steps, c.steps);
}

constexpr Step N = Step::kNone;
constexpr Step G = Step::kGrow;
constexpr Step K = Step::kKeep;
constexpr Step U = Step::kUndo;

// At 1,000 items a second, the rate is steady after two windows of 150 ms;
// a try settles for 50 ms, then is measured over two windows of 150.
INSTANTIATE_TEST_SUITE_P(
    Spans, LoopGrowthTest,
    ::testing::Values(
        GrowthCase{"NeverWhileNoLoopIsSaturated",
                   {{0, 0, false}, {150, 150, false}, {300, 300, false}, {450, 450, false}},
                   {N, N, N, N}},
        // Connections still opening in the first window: the next two decide.
        GrowthCase{"NotBeforeTheRateIsSteady",
                   {{0, 0, true}, {150, 50, true}, {300, 200, true}, {450, 350, true}},
                   {N, N, N, G}},
        GrowthCase{"KeepsALoopThatMadeTheRunFaster",
                   {{0, 0, true},
                    {150, 150, true},
                    {300, 300, true},
                    {330, 330, true},
                    {350, 350, true},
                    {500, 530, true},
                    {650, 710, true}},
                   {N, N, G, N, N, N, K}},
        // Slower half-way through the first window: no need to wait for its end.
        GrowthCase{
            "GivesUpOnASlowerRunHalfWay",
            {{0, 0, true}, {150, 150, true}, {300, 300, true}, {350, 350, true}, {430, 420, true}},
            {N, N, G, N, U}},
        // One window faster, the next not: luck, not the loop.
        GrowthCase{"UndoesAGainThatDidNotLast",
                   {{0, 0, true},
                    {150, 150, true},
                    {300, 300, true},
                    {350, 350, true},
                    {500, 530, true},
                    {650, 680, true}},
                   {N, N, G, N, N, U}},
        GrowthCase{
            "UndoesALoopThatGainedTooLittle",
            {{0, 0, true}, {150, 150, true}, {300, 300, true}, {350, 350, true}, {500, 510, true}},
            {N, N, G, N, U}},
        // Then five seconds pass before the next try, ten after the next.
        GrowthCase{"WaitsLongerAfterEachUndo",
                   {{0, 0, true},
                    {150, 150, true},
                    {300, 300, true},
                    {350, 350, true},
                    {500, 500, true},
                    {5000, 5000, true},
                    {5500, 5500, true},
                    {5550, 5550, true},
                    {5700, 5700, true},
                    {15000, 15000, true},
                    {15700, 15700, true}},
                   {N, N, G, N, U, N, G, N, U, N, G}},
        // Fewer items than before: a new round, whose rate is measured anew.
        GrowthCase{"ANewRoundIsMeasuredFromItsStart",
                   {{0, 5000, true}, {100, 10, true}, {250, 160, true}, {400, 310, true}},
                   {N, N, N, G}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brennick
