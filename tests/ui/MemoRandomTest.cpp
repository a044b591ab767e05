// One text area driven by random operations (MemoOps.h) for a while, its own
// state checked after every step: the line table matches the text, the top
// place lies in its line, the caret and the anchor lie within the text, and
// every laid-out line holds its line's text. No step may crash or hang.
//
// Each run takes a fixed seed and a fresh one, each for half of the time
// budget, and prints both. QUORVANE_MEMO_SEED=<seed> replays one seed (with
// QUORVANE_MEMO_STEPS=<n>, its first n steps, however long they take);
// QUORVANE_MEMO_SECONDS sets the budget.

#include "MemoOps.h"
#include "UiTestUtil.h"
#include "ui/Application.h"
#include "ui/Unit2.h"

#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace memoops;

// Called by the sanitizers before they end the process, where there is one.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

constexpr quint32 kFixedSeed = 39'0001;
// A step that takes longer than this is taken for a hang.
constexpr int kHangSeconds = 30;

// The step under way, written before it starts so that a crash, a
// sanitizer's report or a hang can say which step of which seed it was.
char Current[512] = "";
std::atomic<long> StepsDone{0};
std::atomic<bool> Said{false};

void SayCurrent()
{
    if (Said.exchange(true))
        return;
    const ssize_t written = ::write(STDERR_FILENO, Current, std::strlen(Current));
    (void)written;
}

struct sigaction Before[32];

extern "C" void OnFatalSignal(int signal)
{
    SayCurrent();
    sigaction(signal, &Before[signal], nullptr);
    std::raise(signal);
}

// Says which step was under way when the process dies, however it dies:
// through the sanitizers' report where they run (they keep the faults to
// themselves), then through the handlers there were before.
void SayCurrentOnDeath()
{
    std::vector<int> fatal{SIGABRT};
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(SayCurrent);
    else
        fatal.insert(fatal.end(), {SIGSEGV, SIGBUS, SIGFPE, SIGILL});
    for (const int signal : fatal) {
        struct sigaction action = {};
        action.sa_handler = OnFatalSignal;
        sigemptyset(&action.sa_mask);
        sigaction(signal, &action, &Before[signal]);
    }
}

// Ends the process, saying the step, when one step takes too long.
class TWatchdog {
public:
    TWatchdog()
        : Thread_([this] {
              long last = -1;
              auto since = std::chrono::steady_clock::now();
              std::unique_lock lock(Mutex_);
              while (!Done_) {
                  Wake_.wait_for(lock, std::chrono::seconds(1));
                  const long now = StepsDone.load();
                  if (now != last) {
                      last = now;
                      since = std::chrono::steady_clock::now();
                  } else if (std::chrono::steady_clock::now() - since > std::chrono::seconds(kHangSeconds)) {
                      static const char hang[] = "a step has run for too long, taken for a hang:\n";
                      const ssize_t written = ::write(STDERR_FILENO, hang, sizeof hang - 1);
                      (void)written;
                      SayCurrent();
                      std::_Exit(3);
                  }
              }
          })
    {
    }
    ~TWatchdog()
    {
        {
            const std::lock_guard lock(Mutex_);
            Done_ = true;
        }
        Wake_.notify_one();
        Thread_.join();
    }
    TWatchdog(const TWatchdog &) = delete;
    TWatchdog &operator=(const TWatchdog &) = delete;

private:
    std::mutex Mutex_;
    std::condition_variable Wake_;
    bool Done_ = false;
    std::thread Thread_;
};

// Our area as a target of the operations.
class TMemoTarget : public TTarget {
public:
    explicit TMemoTarget(TMemo *memo) : Memo_(memo) {}
    QWidget *Widget() const override { return Memo_; }
    QWidget *MouseWidget() const override { return Memo_; }
    void SetText(const QString &text) override { Memo_->SetText(text); }
    QMenu *ContextMenu() override { return Memo_->createStandardContextMenu(); }
    void Tick(int interval) override { FireTimers(Memo_, interval); }

private:
    TMemo *Memo_;
};

// Qt's warnings that say nothing of the area (fonts without shaping for a
// script, what the offscreen platform cannot do) would bury the report.
QtMessageHandler QtHandler = nullptr;
void QuietHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg && (message.contains(QLatin1String("OpenType support missing")) ||
                                 message.contains(QLatin1String("This plugin does not support"))))
        return;
    QtHandler(type, context, message);
}

qint64 EnvNumber(const char *name, qint64 otherwise)
{
    bool ok = false;
    const qint64 value = qEnvironmentVariable(name).toLongLong(&ok);
    return ok ? value : otherwise;
}

}  // namespace

class MemoRandomTest : public QObject {
    Q_OBJECT

    TMemo *Memo() const { return Form2->Memo1; }

    // Runs one seed for the time given, or for a number of steps; returns
    // the steps run, or -1 after a failure (reported through QTest).
    long Run(quint32 seed, qint64 milliseconds, long steps)
    {
        Memo()->SetText(StartText(static_cast<int>(seed % 4)));
        Memo()->resize(569, 225);
        Memo()->setFocus();
        TMemoTarget target(Memo());
        TMaker maker(seed);
        const auto allowed = [](TKind kind) { return kBoundaryQueriesOn || kind != TKind::A11yBoundary; };
        QElapsedTimer clock;
        clock.start();
        long step = 0;
        for (; steps > 0 ? step < steps : clock.elapsed() < milliseconds; ++step) {
            const TOp op = maker.Next(Memo()->size(), Memo()->toPlainText().size(), allowed);
            const QString where = QStringLiteral("seed %1 step %2: %3").arg(seed).arg(step).arg(op.Describe());
            std::snprintf(Current, sizeof Current,
                          "memo random, under way: %s (replay: QUORVANE_MEMO_SEED=%u QUORVANE_MEMO_STEPS=%ld)\n",
                          qPrintable(where), seed, step + 1);
            Play(op, target);
            const QString wrong = Memo()->Check();
            StepsDone.fetch_add(1);
            if (!wrong.isEmpty()) {
                QTest::qFail(qPrintable(QStringLiteral("%1\n   %2\n   replay: QUORVANE_MEMO_SEED=%3 "
                                                       "QUORVANE_MEMO_STEPS=%4")
                                            .arg(where, wrong)
                                            .arg(seed)
                                            .arg(step + 1)),
                             __FILE__, __LINE__);
                return -1;
            }
        }
        return step;
    }

private slots:
    void initTestCase()
    {
        SayCurrentOnDeath();
        QtHandler = qInstallMessageHandler(QuietHandler);
    }
    void init()
    {
        QVERIFY(uitest::StartWindows());
        Form2->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form2));
        QApplication::setActiveWindow(Form2);
        // Assistive technology listens, so that the area tells it of every change.
        QAccessible::installUpdateHandler([](QAccessibleEvent *) {});
        QAccessible::setActive(true);
    }
    void cleanup()
    {
        QAccessible::setActive(false);
        QAccessible::installUpdateHandler(nullptr);
        Application::DestroyForms();
    }

    void randomOperationsKeepTheAreaWhole()
    {
        const TWatchdog watchdog;
        const qint64 budget = EnvNumber("QUORVANE_MEMO_SECONDS", 20) * 1000;
        const qint64 replay = EnvNumber("QUORVANE_MEMO_SEED", -1);
        const long steps = static_cast<long>(EnvNumber("QUORVANE_MEMO_STEPS", 0));
        std::vector<quint32> seeds;
        if (replay >= 0) {
            seeds.push_back(static_cast<quint32>(replay));
        } else {
            seeds.push_back(kFixedSeed);
            seeds.push_back(std::random_device{}());
        }
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            std::printf("memo random: seed %u (%s), replay with QUORVANE_MEMO_SEED=%u\n", seeds[i],
                        replay >= 0 ? "given"
                        : i == 0    ? "fixed"
                                    : "fresh",
                        seeds[i]);
            std::fflush(stdout);
            QElapsedTimer clock;
            clock.start();
            const qint64 share = budget / static_cast<qint64>(seeds.size());
            const long done = Run(seeds[i], share, steps);
            if (done < 0)
                return;
            const double seconds = static_cast<double>(clock.elapsed()) / 1000;
            std::printf("memo random: seed %u: %ld steps in %.1f s, %.0f steps a second\n", seeds[i], done, seconds,
                        static_cast<double>(done) / std::max(seconds, 0.001));
            std::fflush(stdout);
        }
    }
};

QTEST_MAIN(MemoRandomTest)
#include "MemoRandomTest.moc"
