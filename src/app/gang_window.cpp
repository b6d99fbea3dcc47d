#include "app/gang_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QProgressBar>
#include <QVBoxLayout>
#include <iostream>

#include "app/message_box.h"
#include "package/package.h"
#include "station/gang_row_page.h"
#include "update/messages.h"
#include "station/poll_state.h"

namespace tarv {
namespace {

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

class CGangWindow::RowPage final : public CGangRowPage {
  public:
    explicit RowPage(CGangWindow& window) : CGangRowPage(window.m_bRewrite), m_window(window) {}

    void ArmRunEndTimer() override {
        QMetaObject::invokeMethod(
            &m_window, [w = &m_window] { w->OnTimer(); }, Qt::QueuedConnection);
    }
    void PlaySuccessSound() override {
        QMetaObject::invokeMethod(
            &m_window, [w = &m_window] { w->m_successSound.Play(); }, Qt::QueuedConnection);
    }

  private:
    void RequestRedraw() override {
        // Many posts before the window gets to them make one redraw.
        if (!m_bRedrawPosted.exchange(true)) {
            QMetaObject::invokeMethod(
                &m_window,
                [this] {
                    m_bRedrawPosted.store(false);
                    m_window.Refresh();
                },
                Qt::QueuedConnection);
        }
    }

    CGangWindow& m_window;
    std::atomic<bool> m_bRedrawPosted{false};
};

CGangWindow::CGangWindow(DeviceRig& rig, const CUpdatePackage& package, CRunLog* log)
    : m_rig(rig), m_package(package) {
    setObjectName(QStringLiteral("gang-window"));
    setWindowTitle(FromUtf8(GetModuleDisplayName()) + QStringLiteral(": every device at once"));
    setWindowIcon(QIcon(QStringLiteral(":/tarv-updater.png")));

    auto* layout = new QVBoxLayout(this);
    auto* package_ = new QLabel(QStringLiteral("Package versions (program / sound / map): ") +
                                FromUtf8(VersionsText(PackageVersions(package))));
    layout->addWidget(package_);
    auto* notice = new QLabel(FromUtf8(NOTICE_NEXT_DEVICE));
    layout->addWidget(notice);

    m_table = new QTableWidget(0, COLUMNS, this);
    m_table->setObjectName(QStringLiteral("places"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Place"), QStringLiteral("Device versions"),
                                        QStringLiteral("Progress"), QStringLiteral("Status"),
                                        QStringLiteral("Last result")});
    m_table->verticalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->horizontalHeader()->setSectionResizeMode(COL_STATUS, QHeaderView::Stretch);
    m_table->setColumnWidth(COL_PLACE, 150);
    m_table->setColumnWidth(COL_VERSIONS, 140);
    m_table->setColumnWidth(COL_PROGRESS, 140);
    m_table->setColumnWidth(COL_RESULT, 220);
    layout->addWidget(m_table, 1);

    m_hints = new QLabel(this);
    m_hints->setWordWrap(true);
    m_hints->hide();
    layout->addWidget(m_hints);

    auto* bottom = new QHBoxLayout;
    m_counters = new QLabel(this);
    m_counters->setObjectName(QStringLiteral("counters"));
    bottom->addWidget(m_counters, 1);
    m_rewrite = new QCheckBox(QStringLiteral("Rewrite devices that already have these versions"));
    connect(m_rewrite, &QCheckBox::toggled, this, [this](bool on) { m_bRewrite.store(on); });
    bottom->addWidget(m_rewrite);
    m_btnQuit = new QPushButton(QStringLiteral("Quit"), this);
    connect(m_btnQuit, &QPushButton::clicked, this, &QWidget::close);
    bottom->addWidget(m_btnQuit);
    layout->addLayout(bottom);
    resize(900, 360);

    m_gang = std::make_unique<CGangStation>(
        rig, package, log, /*continuous=*/true,
        [this](std::size_t index, const std::string& place) -> ProgressPage& {
            return PageFor(index, place);
        });
    m_timer.setInterval(static_cast<int>(POLL_INTERVAL_MS));
    connect(&m_timer, &QTimer::timeout, this, &CGangWindow::OnTimer);
    Refresh();
}

CGangWindow::~CGangWindow() {
    m_timer.stop();
    // The runs end before their pages go.
    m_gang->StopAll();
    m_gang->Close();
    m_gang.reset();
}

bool CGangWindow::Start(std::string& error) {
    if (!m_gang->Open(error)) {
        return false;
    }
    Draw(m_gang->Start());
    Refresh();
    m_timer.start();
    return true;
}

ProgressPage& CGangWindow::PageFor(std::size_t index, const std::string& place) {
    m_table->insertRow(static_cast<int>(index));
    const auto row = static_cast<int>(index);
    m_table->setItem(row, COL_PLACE, new QTableWidgetItem(FromUtf8(place)));
    m_table->setItem(row, COL_VERSIONS, new QTableWidgetItem(QStringLiteral("-")));
    auto* bar = new QProgressBar;
    bar->setRange(0, 100);
    bar->setValue(0);
    m_table->setCellWidget(row, COL_PROGRESS, bar);
    m_table->setItem(row, COL_STATUS, new QTableWidgetItem(QStringLiteral("waiting")));
    m_table->setItem(row, COL_RESULT, new QTableWidgetItem(QString()));
    return m_pages.emplace_back(*this);
}

void CGangWindow::OnTimer() {
    if (m_bStopping) {
        return;
    }
    Draw(m_gang->Collect());
    Clock& clock = m_gang->PollClock();
    if (&clock != &SystemClock::Instance()) {
        // A virtual clock moves on only when someone sleeps: this timer's interval is the poll's.
        clock.SleepFor(POLL_INTERVAL_MS);
    }
    Draw(m_gang->Poll());
    Refresh();
}

void CGangWindow::Draw(const std::vector<GangEvent>& events) {
    QStringList hints;
    for (const GangEvent& event : events) {
        const auto row = static_cast<int>(event.place);
        switch (event.kind) {
            case GangEvent::Kind::RunEnded: {
                m_table->item(row, COL_RESULT)
                    ->setText(FromUtf8(ResultText(event.record.outcome, event.message)));
                if (!event.logError.empty()) {
                    m_bLogLost = true;
                    const std::string text = "This run is not in the log: " + event.logError;
                    std::cerr << GetModuleDisplayName() << ": " << text << '\n';
                    hints << FromUtf8(text);
                }
                break;
            }
            case GangEvent::Kind::Hints:
            case GangEvent::Kind::Refused:
                for (const std::string& hint : event.hints) {
                    hints << FromUtf8(hint);
                }
                break;
            case GangEvent::Kind::PlaceFound:
            case GangEvent::Kind::RunStarted:
                break;
        }
    }
    if (!hints.isEmpty()) {
        m_hints->setText(hints.join(QLatin1Char('\n')));
        m_hints->show();
    }
}

void CGangWindow::Refresh() {
    const std::vector<GangPlace>& places = m_gang->Places();
    for (std::size_t index = 0; index < places.size() && index < m_pages.size(); ++index) {
        const auto row = static_cast<int>(index);
        const GangPlace& place = places[index];
        std::optional<std::array<std::string, 3>> versions = place.deviceVersions;
        std::int32_t percent = place.percent;
        QString status = FromUtf8(m_pages[index].Status());
        if (const CUpdateRun* run = m_gang->RunAt(index); run != nullptr) {
            percent = run->m_nPercent.load(std::memory_order_acquire);
            versions = ReplyVersions(run->DeviceInfo());
        } else if (place.state == GangPlace::State::Waiting && place.lastOutcome) {
            status = QStringLiteral("waiting for the next device");
        }
        if (versions) {
            m_table->item(row, COL_VERSIONS)->setText(FromUtf8(VersionsText(*versions)));
        }
        static_cast<QProgressBar*>(m_table->cellWidget(row, COL_PROGRESS))->setValue(percent);
        if (!status.isEmpty()) {
            m_table->item(row, COL_STATUS)->setText(status);
        }
    }
    m_counters->setText(
        FromUtf8(CountersText(m_gang->Updated(), m_gang->Failed(), m_gang->Stopped())));
}

void CGangWindow::closeEvent(QCloseEvent* event) {
    // A signal that came while the operator was asked has stopped the runs: the window goes.
    if (!m_bStopping && m_gang->Busy() && !AskStopQuestion(this) && !m_bStopping) {
        event->ignore();
        return;
    }
    StopRuns();
    event->accept();
}

void CGangWindow::StopForSignal() {
    StopRuns();
    close();
}

void CGangWindow::StopRuns() {
    if (m_bStopping) {
        return;
    }
    m_bStopping = true;
    m_timer.stop();
    Draw(m_gang->StopAll());
    Refresh();
}

int CGangWindow::ExitStatus() const {
    // A stopped run is not a failure, but the device it left is not updated either.
    return m_gang->Failed() == 0 && m_gang->Stopped() == 0 && !m_gang->LogFailed() && !m_bLogLost
               ? 0
               : 1;
}

}  // namespace tarv
