#pragma once

#include <QObject>
#include <QPointer>

#include "support/main_thread.h"

namespace halvane {

// MainThread over the Qt event loop: tasks run on the thread of `context` (the GUI thread), in the
// order they were posted from any one thread.
class QtMainThread final : public MainThread {
 public:
  explicit QtMainThread(QObject* context);

  void post(Task task) override;
  void postAfter(Duration delay, Task task) override;

 private:
  QPointer<QObject> context_;
};

}  // namespace halvane
