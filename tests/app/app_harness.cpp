/*
 * Helpers that let the wizard's tests act as the user. BoxAnswerer polls every 5 ms for visible
 * message boxes, records each one and presses the chosen button. LoadedPackage writes the package
 * and any notes into a temporary folder and points the load options there. RunWizard starts a 10
 * ms driver before the blocking Run, so the driver fires inside the pages' own event loops.
 */
#include "app_harness.h"

#include <QCheckBox>
#include <QElapsedTimer>

namespace tarv::testing {

BoxAnswerer::BoxAnswerer(QMessageBox::StandardButton answer) : m_answer(answer) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Poll(); });
    m_timer.start(5);
}

BoxAnswerer::~BoxAnswerer() {
    m_timer.stop();
}

void BoxAnswerer::Poll() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        // The "answered" mark keeps a closing box from being recorded twice. A box that onBox
        // leaves open stays unmarked, so it is offered again on the next poll.
        if (box == nullptr || !box->isVisible() || box->property("answered").toBool()) {
            continue;
        }
        if (onBox && !onBox(*box)) {
            continue;
        }
        box->setProperty("answered", true);
        boxes.push_back({box->windowTitle().toStdString(),
                         WithoutLineBreakChances(box->text()).toStdString(),
                         box->icon() != QMessageBox::NoIcon});
        // A box without the chosen button falls back to Ok, and a box with neither is rejected.
        QAbstractButton* button = box->button(m_answer);
        if (button == nullptr) {
            button = box->button(QMessageBox::Ok);
        }
        if (button != nullptr) {
            button->click();
        } else {
            box->reject();
        }
    }
}

LoadedPackage::LoadedPackage(const PackageWriter& writer, std::string notes) {
    writer.WriteTo(m_dir / "TarvUpdate.Bin");
    if (!notes.empty()) {
        WriteFile(m_dir / "readme.txt", notes);
    }
}

LoadOptions LoadedPackage::Options(Clock& clock) const {
    LoadOptions options;
    options.packagePath = m_dir / "TarvUpdate.Bin";
    // The notes path is set even when no readme was written.
    options.releaseNotesPath = m_dir / "readme.txt";
    options.clock = &clock;
    return options;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms) {
            return false;
        }
        QTest::qWait(5);
    }
    return true;
}

void Click(QWidget& page, int id) {
    QPushButton* button = FindControl<QPushButton>(page, id);
    if (button != nullptr) {
        button->click();
    }
}

int RunWizard(CUpdateApp& app, const std::function<void(CProgressDlg& page)>& onProgress,
              bool continuous) {
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        if (CWelcomeDlg* welcome = ShownPage<CWelcomeDlg>()) {
            Click(*welcome, IDOK);
        } else if (CStartDlg* start = ShownPage<CStartDlg>()) {
            // The box is clicked only when its tick differs, so it ends as `continuous` asks.
            if (start->m_btnContinuous->isChecked() != continuous) {
                start->m_btnContinuous->click();
            }
            Click(*start, IDOK);
        } else if (CProgressDlg* page = ShownPage<CProgressDlg>()) {
            onProgress(*page);
        }
    });
    driver.start(10);
    return app.Run();
}

}  // namespace tarv::testing
