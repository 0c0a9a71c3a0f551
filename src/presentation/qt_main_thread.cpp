/*
 * Runs tasks on a QObject's thread through queued Qt calls, either as soon as possible or after a
 * delay. The context is held by a QPointer, so once it is destroyed both post and postAfter drop
 * their tasks.
 */
#include "presentation/qt_main_thread.h"

#include <QMetaObject>
#include <QTimer>
#include <chrono>

namespace halvane {

QtMainThread::QtMainThread(QObject* context) : context_(context) {}

void QtMainThread::post(Task task) {
  if (context_.isNull()) return;
  QMetaObject::invokeMethod(context_.data(), std::move(task), Qt::QueuedConnection);
}

void QtMainThread::postAfter(Duration delay, Task task) {
  if (context_.isNull()) return;
  // Rounded up so a task never fires early: 1.2 ms becomes 2 ms.
  auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(delay);
  QObject* context = context_.data();
  // The timer must be started on the context's thread.
  QMetaObject::invokeMethod(
      context,
      [context, milliseconds, task = std::move(task)]() mutable {
        // Tying the single shot to the context cancels the task if the context is destroyed before
        // it fires.
        QTimer::singleShot(milliseconds, Qt::PreciseTimer, context, std::move(task));
      },
      Qt::QueuedConnection);
}

}  // namespace halvane
