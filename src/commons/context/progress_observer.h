#pragma once
// The receiver of progress events. The installer installs the no-op observer; front ends that
// show progress install their own.

#include "commons/context/progress.h"

namespace tessaly {

class ProgressObserver {
 public:
  virtual ~ProgressObserver() = default;
  virtual void on_event(ProgressEvent event) = 0;
};

class NoopProgressObserver final : public ProgressObserver {
 public:
  void on_event(ProgressEvent /*event*/) override {}
};

}  // namespace tessaly
