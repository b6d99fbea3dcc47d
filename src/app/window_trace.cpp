/*
 * An application-wide event filter that, when the environment asks for tracing, reports each
 * window's class name and title as the window is shown.
 */
#include "app/window_trace.h"

#include <QEvent>
#include <QWidget>

#include "wizard/trace.h"

namespace tarv {
namespace {

class CWindowTrace final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            const auto* widget = qobject_cast<QWidget*>(watched);
            if (widget != nullptr && widget->isWindow()) {
                TraceWindow(widget->metaObject()->className(), widget->windowTitle().toStdString());
            }
        }
        // Returning false lets every event, Show included, go on to its target unchanged.
        return false;
    }
};

}  // namespace

void TraceWindowsWhenAsked(QApplication& application) {
    if (TraceAskedByEnvironment()) {
        application.installEventFilter(new CWindowTrace(&application));
        StartTrace();
    }
}

}  // namespace tarv
