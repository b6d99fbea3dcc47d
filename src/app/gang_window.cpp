/*
 * Shows the station in a Qt window. The constructor builds the labels, the table of places, the
 * counters, the rewrite box and the Quit button, then makes the StationModel with this window as
 * its StationView. Start opens the model, begins it and starts the poll timer, which calls the
 * model's OnPollTimer. The model fills the table through AddRow and the Show methods. Worker
 * threads reach the window through the Post methods, which queue their calls onto the window's
 * thread. Closing asks the model, and the destructor stops the timer and ends the model while the
 * widgets still exist.
 */
#include "app/gang_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/message_box.h"
#include "station/poll_state.h"
#include "update/messages.h"
#include "wizard/station_texts.h"

namespace tarv {
namespace {

QString FromUtf8(std::string_view text) {
    // Passes the size explicitly because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CGangWindow::CGangWindow(DeviceRig& rig, const CUpdatePackage& package, CRunLog* log,
                         RunRecords* records) {
    setObjectName(QStringLiteral("gang-window"));
    setWindowTitle(FromUtf8(StationWindowTitle()));
    setWindowIcon(QIcon(QStringLiteral(":/tarv-updater.png")));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(FromUtf8(StationPackageText(package))));
    layout->addWidget(new QLabel(FromUtf8(NOTICE_NEXT_DEVICE)));

    // The table starts with no rows; AddRow adds one for each place.
    m_table = new QTableWidget(0, COLUMNS, this);
    m_table->setObjectName(QStringLiteral("places"));
    QStringList titles;
    // The titles must be in the order of the column indexes used below and in ShowCell.
    for (std::string_view title : STATION_COLUMN_TITLES) {
        titles << FromUtf8(title);
    }
    m_table->setHorizontalHeaderLabels(titles);
    m_table->verticalHeader()->hide();
    // The table only shows things: no editing, no selection and no focus.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    // The status column takes whatever width the fixed columns leave.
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
    m_rewrite = new QCheckBox(FromUtf8(STATION_REWRITE));
    // Uses m_model, which is made at the end of the constructor; the box can only be toggled once
    // the window is shown.
    connect(m_rewrite, &QCheckBox::toggled, this, [this](bool on) { m_model->SetRewrite(on); });
    bottom->addWidget(m_rewrite);
    m_btnQuit = new QPushButton(FromUtf8(STATION_QUIT), this);
    // Quit goes through closeEvent, so the model decides whether the window actually closes.
    connect(m_btnQuit, &QPushButton::clicked, this, &QWidget::close);
    bottom->addWidget(m_btnQuit);
    layout->addLayout(bottom);
    resize(900, 360);

    StationView& view = *this;  // a private base: reachable here only
    // The model keeps references to the rig and the package and the given pointers, none of which
    // it owns.
    m_model = std::make_unique<StationModel>(view, rig, package, log, records);
    // Only set up here; Start starts the timer once the model has opened.
    m_timer.setInterval(static_cast<int>(POLL_INTERVAL_MS));
    connect(&m_timer, &QTimer::timeout, this, [this] { m_model->OnPollTimer(); });
}

CGangWindow::~CGangWindow() {
    // Stopping the timer first keeps OnPollTimer from reaching a model that is being destroyed.
    m_timer.stop();
    // The runs end while the window they post to is whole.
    m_model.reset();
}

bool CGangWindow::Start(std::string& error) {
    // When Open fails, Begin is not called and the timer stays stopped.
    if (!m_model->Open(error)) {
        return false;
    }
    m_model->Begin();
    m_timer.start();
    return true;
}

void CGangWindow::closeEvent(QCloseEvent* event) {
    // Ignoring the event keeps the window open, for instance when the user answers No to the stop
    // question.
    if (m_model->OnClose() == StationClose::Close) {
        event->accept();
    } else {
        event->ignore();
    }
}

void CGangWindow::StopForSignal() {
    // The runs are stopped first so that the closeEvent that close() causes finds nothing left to
    // ask about.
    m_model->StopForSignal();
    close();
}

// The workers' requests: queued calls, dropped with the window.
void CGangWindow::PostRedraw() {
    // The lambda runs on the window's thread, so the model's redraw never runs on a worker.
    QMetaObject::invokeMethod(
        this, [this] { m_model->OnRedraw(); }, Qt::QueuedConnection);
}

void CGangWindow::PostRunEnded() {
    QMetaObject::invokeMethod(
        this, [this] { m_model->OnRunEnded(); }, Qt::QueuedConnection);
}

void CGangWindow::PostSuccessSound() {
    QMetaObject::invokeMethod(
        this, [this] { m_successSound.Play(); }, Qt::QueuedConnection);
}

// Every column except progress gets an item, which ShowCell relies on; the progress column gets a
// bar instead.
void CGangWindow::AddRow(std::size_t row, const std::string& place) {
    const auto at = static_cast<int>(row);
    m_table->insertRow(at);
    for (int column = 0; column < COLUMNS; ++column) {
        if (column != COL_PROGRESS) {
            m_table->setItem(
                at, column,
                new QTableWidgetItem(column == COL_PLACE ? FromUtf8(place) : QString()));
        }
    }
    auto* bar = new QProgressBar;
    bar->setRange(0, 100);
    bar->setValue(0);
    // The table takes ownership of the bar.
    m_table->setCellWidget(at, COL_PROGRESS, bar);
}

void CGangWindow::ShowCell(std::size_t row, StationColumn column, const std::string& text) {
    // `row` must already have been added by AddRow; otherwise item() returns null.
    m_table->item(static_cast<int>(row), column)->setText(FromUtf8(text));
}

void CGangWindow::ShowPercent(std::size_t row, std::int32_t percent) {
    // The cast relies on AddRow having put a QProgressBar in this cell.
    static_cast<QProgressBar*>(m_table->cellWidget(static_cast<int>(row), COL_PROGRESS))
        ->setValue(percent);
}

void CGangWindow::ShowCounters(const std::string& text) {
    m_counters->setText(FromUtf8(text));
}

// The hints label stays hidden until the first call; an empty list shows it empty.
void CGangWindow::ShowHints(const std::vector<std::string>& hints) {
    QStringList lines;
    for (const std::string& hint : hints) {
        lines << FromUtf8(hint);
    }
    m_hints->setText(lines.join(QLatin1Char('\n')));
    m_hints->show();
}

bool CGangWindow::AskStopQuestion() {
    // The shared question, with this window as the box's parent.
    return tarv::AskStopQuestion(this);
}

}  // namespace tarv
