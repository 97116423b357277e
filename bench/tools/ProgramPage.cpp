// The program's windows, as the program makes them, against the simulated
// meter beside it, once the meter runs and its settings are read:
//   program_page idle [CAPTION]  the page CAPTION shown (default "Data
//                                Logging"), nobody touching anything
//   program_page log FILE        the Data Logging page shown, logging every
//                                sample of Flow, Total and Date/Time to FILE
//   program_page flood FILE SECONDS [RATE]  as log, with the simulated meter
//                                sending flow frames back to back (or RATE a
//                                second) for SECONDS; then
//                                the log stops and one line says the frames
//                                sent, the rows written, the frames not
//                                logged (all three of the flood alone), the
//                                longest the window did not answer (its
//                                event loop's longest gap) and the peak
//                                resident memory over the flood (VmHWM), and
//                                the program ends (flood-memory.sh)
//   program_page bare            no program at all: a bare Qt main window of
//                                the main window's size whose status bar
//                                turns two texts ten times a second, as the
//                                program's spinners must: the floor of the
//                                program's idle cost
// It runs until it is killed; logging-cpu.sh and idle-cpu.sh run several
// side by side. With PAINTS=1 it prints, every 5 s, which widgets were
// painted how often and how often handed-over work woke the main thread;
// WINDOW_AT=X,Y places the window on the screen.
#include "core/MeterLink.h"
#include "core/StartupCheck.h"
#include "firmware/ProgramFPGA.h"
#include "ui/DataLogPage.h"
#include "ui/DialogService.h"
#include "ui/ProgramApplication.h"
#include "ui/PlatformQt.h"
#include "ui/ProgramForms.h"
#include "ui/UserMain.h"
#include "ui/controls/DqLists.h"
#include "ui/logic/PinAccess.h"
#include "platform/Platform.h"
#include "sim/metersim/MeterSimControl.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

class PaintCounter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A widget's own paint, and a window's repaint pass (its backing
        // store painting what was asked and flushing it to the screen).
        if (event->type() == QEvent::Paint)
            ++counts[std::string(watched->metaObject()->className()) + " " + watched->objectName().toStdString()];
        else if (event->type() == QEvent::UpdateRequest && watched->isWidgetType())
            ++counts["(window painted) " + std::string(watched->metaObject()->className())];
        return false;
    }
    void print()
    {
        std::fprintf(stderr, "--- paints in 5 s\n");
        for (const auto& [name, count] : counts)
            std::fprintf(stderr, "%6d %s\n", count, name.c_str());
        counts.clear();
    }
    std::map<std::string, int> counts;
};

// The process's peak resident memory since the last reset (VmHWM): the
// kernel keeps it at every page, where sampling the resident size misses a
// peak between two samples. Writing 5 to clear_refs starts it again from
// the resident size of now.
long peakMemoryKB()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            break;
    std::fclose(status);
    return kb;
}

void resetPeakMemory()
{
    if (std::FILE* refs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", refs);
        std::fclose(refs);
    }
}

void placeWindow(QWidget& window)
{
    const QStringList at = qEnvironmentVariable("WINDOW_AT").split(QLatin1Char(','));
    if (at.size() == 2)
        window.move(at[0].toInt(), at[1].toInt());
}

}  // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", "1");
    TProgramApplication app(argc, argv);
    const bool flood = argc >= 4 && std::strcmp(argv[1], "flood") == 0;
    const int floodSeconds = flood ? std::atoi(argv[3]) : 0;
    const int floodRate = flood && argc >= 5 ? std::atoi(argv[4]) : 0;
    const bool logging = argc >= 3 && (std::strcmp(argv[1], "log") == 0 || flood);
    const std::string file = logging ? argv[2] : "";
    const QString caption = !logging && argc >= 3 ? QString::fromLocal8Bit(argv[2])
                                                  : QString::fromLatin1(TDataLogForm::Caption);

    PaintCounter paints;
    QTimer paintReport;
    if (qEnvironmentVariableIntValue("PAINTS") == 1) {
        app.installEventFilter(&paints);
        QObject::connect(&paintReport, &QTimer::timeout, [&paints] {
            paints.print();
            // How often work handed to the main thread woke it meanwhile.
            static std::uint64_t wakeUpsBefore = 0;
            const std::uint64_t wakeUps = QtMainThread::wakeUps();
            std::fprintf(stderr, "%6llu main-thread wake-ups\n",
                         static_cast<unsigned long long>(wakeUps - wakeUpsBefore));
            wakeUpsBefore = wakeUps;
        });
        paintReport.start(5000);
    }

    if (argc >= 2 && std::strcmp(argv[1], "bare") == 0) {
        QMainWindow bare;
        bare.resize(690, 540);
        // The main window's status bar as the program builds it: no size
        // grip, its panels opaque and fixed in both directions, so that a
        // new text repaints that panel alone (a panel of fixed width only
        // lays the bar out again, which then repaints every panel, itself
        // and its grip).
        bare.statusBar()->setSizeGripEnabled(false);
        std::vector<QLabel*> panels;
        for (int width : TInterfaceMainForm::StatusPanelWidths) {
            auto* panel = new QLabel(bare.statusBar());
            panel->setObjectName(QStringLiteral("StatusPanel%1").arg(panels.size()));
            panel->setFrameShape(QFrame::Panel);
            panel->setFrameShadow(QFrame::Sunken);
            panel->setFixedSize(width, panel->sizeHint().height());
            panel->setAutoFillBackground(true);
            bare.statusBar()->addWidget(panel);
            panels.push_back(panel);
        }
        // What the program must do while idle, and no more: its two
        // spinners turn ten times a second.
        static const char* const turns[] = {"|", "/", "-", "\\"};
        int turn = 0;
        QTimer spinners;
        QObject::connect(&spinners, &QTimer::timeout, [&] {
            turn = (turn + 1) % 4;
            panels[0]->setText(QString::fromLatin1(turns[turn]));
            panels[1]->setText(QString::fromLatin1(turns[(turn + 2) % 4]));
        });
        spinners.start(100);
        placeWindow(bare);
        bare.show();
        return app.exec();
    }

    installQtPlatform();
    installQtFileDialogs();
    CheckRequiredFilesOrExit();
    TMeterLink::initialise();
    TProgramFPGA programFPGA;
    TProgramForms forms;
    MakeProgramForms(forms);
    placeWindow(*forms.mainForm);
    forms.mainForm->show();

    // The flood: the world's control API (the library the stand-ins use),
    // a 10 ms timer whose longest gap is the longest the window did not
    // answer, and the end after floodSeconds.
    std::string simError;
    platform::Library* world = flood ? platform::loadLibrary("metersim", {}, &simError) : nullptr;
    auto floodOn = world ? reinterpret_cast<decltype(&metersim_flood)>(platform::librarySymbol(world, "metersim_flood"))
                         : nullptr;
    auto sentOf = world ? reinterpret_cast<decltype(&metersim_sent)>(platform::librarySymbol(world, "metersim_sent"))
                        : nullptr;
    auto rateOf = world ? reinterpret_cast<decltype(&metersim_flow_rate)>(
                              platform::librarySymbol(world, "metersim_flow_rate"))
                        : nullptr;
    if (flood && (!floodOn || !sentOf || !rateOf)) {
        std::fprintf(stderr, "no simulated world: %s\n", simError.c_str());
        return 2;
    }
    QTimer beat;
    QElapsedTimer sinceBeat;
    qint64 longestGap = 0;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceBeat.restart());
    });
    std::uint64_t sentAtStart = 0;
    std::uint64_t lostAtStart = 0;
    int rowsAtStart = 0;
    auto startFlood = [&](TDataLogForm& page) {
        // The rows, losses and memory of the flood alone: what the log wrote
        // before it (the frames of the usual rate since its start) is not
        // counted, and the peak of memory is taken again from here.
        rowsAtStart = page.logic().iLogCount;
        lostAtStart = page.logic().lostFrames();
        resetPeakMemory();
        sentAtStart = sentOf(0, msFlow);
        if (floodRate > 0)
            rateOf(0, floodRate);
        else
            floodOn(0, 1);
        sinceBeat.start();
        beat.start(10);
        QTimer::singleShot(floodSeconds * 1000, [&, p = &page] {
            floodOn(0, 0);
            rateOf(0, 0);
            const std::uint64_t sent = sentOf(0, msFlow) - sentAtStart;
            const std::uint64_t lost = p->logic().lostFrames() - lostAtStart;
            // The frames still waiting are written before the count is taken.
            QElapsedTimer drain;
            drain.start();
            while (p->logic().waitingFrames() > 0 && drain.elapsed() < 60000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            const int rows = p->logic().iLogCount - rowsAtStart;
            std::printf("flood %d s: %llu frames sent (%.0f a second), %d rows written, %llu not logged, "
                        "longest unanswered %lld ms, peak memory %ld kB\n",
                        floodSeconds, static_cast<unsigned long long>(sent), static_cast<double>(sent) / floodSeconds,
                        rows, static_cast<unsigned long long>(lost), static_cast<long long>(longestGap),
                        peakMemoryKB());
            std::fflush(stdout);
            // Ends without the stop's message box (nobody would answer it);
            // the page's file is closed as the page goes.
            QCoreApplication::quit();
        });
    };

    // Once the meter runs and its rows are built: the page, and the log.
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, [&] {
        TDataLogForm* page = forms.mainForm->dataLogForm();
        if (!TMeterLink::valid() || TMeterLink::userSettingsState < ssMatchesRAM ||
            page->ColumnsGrid->rowCount() < 3)
            return;
        ready.stop();
        forms.mainForm->SelectPageByCaption(logging ? QString::fromLatin1(TDataLogForm::Caption) : caption);
        if (!logging)
            return;
        for (const char* name : {"Flow", "Total (litre)", "Date/Time :"}) {
            const auto found = page->ColumnsGrid->findItems(QString::fromLatin1(name), Qt::MatchExactly);
            if (!found.isEmpty())
                page->ColumnsGrid->item(found.front()->row(), 2)->setCheckState(Qt::Checked);
        }
        page->FilenameEdit->SetsFileName(file);
        page->LoggingBtn->click();
        std::fprintf(stderr, "logging: %s\n", page->logic().bLogFileOpen() ? "yes" : "no");
        if (flood)
            startFlood(*page);
    });
    ready.start(200);

    const int result = app.exec();
    FreeProgramForms(forms);
    return result;
}
