#include "app/window_trace.h"

#include <QEvent>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
                std::printf("window: %s %s\n", widget->metaObject()->className(),
                            qPrintable(widget->windowTitle()));
                std::fflush(stdout);
            }
        }
        return false;
    }
};

}  // namespace

void TraceWindowsWhenAsked(QApplication& application) {
    const char* asked = std::getenv("TARV_TRACE_WINDOWS");
    if (asked != nullptr && std::strcmp(asked, "1") == 0) {
        application.installEventFilter(new CWindowTrace(&application));
    }
}

}  // namespace tarv
