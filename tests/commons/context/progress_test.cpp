/*
 * Checks that emit_progress copies its step id, name, kind, message and details into a single
 * ProgressEvent and leaves the event's first field unset. RecordingObserver keeps the events in
 * order for comparison.
 */
#include "commons/context/progress.h"

#include <gtest/gtest.h>

#include <vector>

#include "commons/context/progress_observer.h"

namespace tessaly {
namespace {

// Appends each event it receives, so the test can compare the events and their order.
class RecordingObserver : public ProgressObserver {
 public:
  void on_event(ProgressEvent event) override { events.push_back(std::move(event)); }
  std::vector<ProgressEvent> events;
};

TEST(ProgressTest, EmitCopiesTheFieldsAndLeavesTheSequenceAbsent) {
  RecordingObserver observer;
  emit_progress(observer, "vm", "Provision Virtual Machines", ProgressKind::Started, std::nullopt,
                std::nullopt);
  emit_progress(observer, "k8s", "Kubernetes", ProgressKind::Failed, "outer", "outer: inner");
  ASSERT_EQ(observer.events.size(), 2u);
  EXPECT_EQ(observer.events[0], (ProgressEvent{std::nullopt, "vm", "Provision Virtual Machines",
                                               std::nullopt, std::nullopt, ProgressKind::Started}));
  EXPECT_EQ(observer.events[1].message, "outer");
  EXPECT_EQ(observer.events[1].details, "outer: inner");
  // The test fixes the underlying value of Failed at 3.
  EXPECT_EQ(static_cast<int>(observer.events[1].kind), 3);
  // Emitting to the no-op observer only needs to return.
  NoopProgressObserver noop;
  emit_progress(noop, "x", "y", ProgressKind::Completed, std::nullopt, std::nullopt);
}

}  // namespace
}  // namespace tessaly
