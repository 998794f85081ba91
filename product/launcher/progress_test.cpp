#include "launcher/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sm {
namespace {

uint64_t g_now_ms = 0;
uint64_t fake_clock() { return g_now_ms; }

// Records what the run asked of the window; the test plays the person.
class FakeView final : public ProgressView {
 public:
  bool open(ProgressPhase phase, uint64_t elapsed_ms) override {
    calls.push_back((phase == ProgressPhase::kVerify ? "open verify " : "open extract ") + std::to_string(elapsed_ms));
    return can_open;
  }
  void set_phase(ProgressPhase phase) override {
    calls.push_back(phase == ProgressPhase::kVerify ? "phase verify" : "phase extract");
  }
  void set_progress(uint64_t done, uint64_t total) override {
    calls.push_back("progress " + std::to_string(done) + "/" + std::to_string(total));
  }
  bool skip_pressed() override { return skip; }
  bool cancel_pressed() override { return cancel; }
  void close() override { calls.push_back("close"); }

  bool can_open = true;
  bool skip = false;
  bool cancel = false;
  std::vector<std::string> calls;
};

class RunProgressTest : public ::testing::Test {
 protected:
  void SetUp() override { g_now_ms = 5000; }
  FakeView view_;
  RunProgress progress_{&view_, fake_clock};
};

TEST_F(RunProgressTest, NoWindowForWorkThatEndsWithinTheDelay) {
  progress_.begin(ProgressPhase::kVerify);
  g_now_ms += 600;
  EXPECT_EQ(progress_.report_progress(0, 10), 0);
  progress_.begin(ProgressPhase::kExtract);
  g_now_ms += 399;
  EXPECT_EQ(progress_.report_progress(5, 10), 0);
  progress_.close();
  EXPECT_TRUE(view_.calls.empty());
}

TEST_F(RunProgressTest, OpensOnceTheWholeWorkTookTheDelayAndFollowsThePhases) {
  progress_.begin(ProgressPhase::kVerify);
  g_now_ms += 700;
  progress_.report_progress(0, 10);
  progress_.begin(ProgressPhase::kExtract);  // the delay runs on across phases
  g_now_ms += 300;
  progress_.report_progress(4, 10);
  progress_.report_progress(9, 10);
  progress_.close();
  progress_.close();
  EXPECT_EQ(view_.calls, (std::vector<std::string>{"open extract 1000", "progress 4/10", "progress 9/10", "close"}));

  RunProgress both(&view_, fake_clock);
  view_.calls.clear();
  both.begin(ProgressPhase::kVerify);
  g_now_ms += 1000;
  both.report_progress(0, 8);
  both.begin(ProgressPhase::kExtract);
  EXPECT_EQ(view_.calls, (std::vector<std::string>{"open verify 1000", "progress 0/8", "phase extract"}));
}

TEST_F(RunProgressTest, SkipStopsOnlyVerificationAndCancelStopsBoth) {
  struct Case {
    ProgressPhase phase;
    bool skip, cancel;
    uint8_t answer;
    bool cancelled;
  } const cases[] = {
      {ProgressPhase::kVerify, false, false, 0, false}, {ProgressPhase::kVerify, true, false, 1, false},
      {ProgressPhase::kVerify, false, true, 1, true},   {ProgressPhase::kExtract, true, false, 0, false},
      {ProgressPhase::kExtract, false, true, 1, true},
  };
  for (const Case& c : cases) {
    FakeView view;
    view.skip = c.skip;
    view.cancel = c.cancel;
    RunProgress progress(&view, fake_clock);
    progress.begin(c.phase);
    g_now_ms += 2000;
    EXPECT_EQ(progress.report_progress(1, 2), c.answer);
    EXPECT_EQ(progress.cancelled(), c.cancelled);
  }
}

TEST_F(RunProgressTest, AWindowThatCannotOpenIsNotAskedAgainAndNothingStops) {
  view_.can_open = false;
  view_.cancel = true;
  progress_.begin(ProgressPhase::kExtract);
  g_now_ms += 5000;
  EXPECT_EQ(progress_.report_progress(1, 3), 0);
  EXPECT_EQ(progress_.report_progress(2, 3), 0);
  progress_.close();
  EXPECT_EQ(view_.calls, (std::vector<std::string>{"open extract 5000"}));
  EXPECT_FALSE(progress_.cancelled());

  RunProgress no_view(nullptr, fake_clock);
  no_view.begin(ProgressPhase::kVerify);
  g_now_ms += 5000;
  EXPECT_EQ(no_view.report_progress(0, 1), 0);
  no_view.close();
}

}  // namespace
}  // namespace sm
