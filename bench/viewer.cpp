// The viewer's timer tick on the live machine: one whole tick (nine gets, the bar and eight
// captions) beside its nine gets alone, and the viewer's own processor time over 20 seconds of
// ticks offscreen, as a share of one core (target: under 1%).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <memory>

#include "machine/live/live_machine.h"
#include "objidl.h"
#include "probix/seam/stream.h"
#include "probix_window.h"
#include "qxprobix_ctrl.h"

using namespace probix::viewer;

namespace {

QApplication& application() {
  static int argc = 1;
  static char name[] = "bench_viewer";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

// Probix1 as the window holds it: created in-process and given the window's stored settings.
IDispatch* new_probix1() {
  auto* ctrl = new CQXProbixCtrl;
  IPersistStreamInit* persist = nullptr;
  if (SUCCEEDED(ctrl->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist)))) {
    IStream* stream = probix::create_memory_stream(kProbix1Settings, sizeof kProbix1Settings);
    persist->Load(stream);
    stream->Release();
    persist->Release();
  }
  return ctrl;
}

struct LoadedWindow {
  std::unique_ptr<DriveServices> drives = platform_drive_services();
  std::unique_ptr<ProbixWindow> window;
  LoadedWindow() {
    application();
    IDispatch* probix1 = new_probix1();
    window = std::make_unique<ProbixWindow>(probix1, *drives);
    probix1->Release();
    window->form_load();
  }
};

// Each tick of the running window comes 45 ms after the last, past the life of the meminfo
// reading the last one made; a tight loop expires it to match.
probix::MemInfoSnapshot& meminfo_snapshot() {
  return dynamic_cast<probix::LiveMachine&>(probix::current_machine()).meminfo_snapshot();
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void Tick_NineGetsAlone(benchmark::State& state) {
  LoadedWindow loaded;
  ControlCaller caller(loaded.window->probix1());
  const Member tick[] = {
      members::ProcessorUsage,    members::ProcessorUsage, members::FreePhysicalMemory,
      members::FreeVirtualMemory, members::PageSize,       members::PhysicalMemory,
      members::SwapMemory,        members::SwapSize,       members::SwapUsed};
  probix::MemInfoSnapshot& snapshot = meminfo_snapshot();
  for (auto _ : state) {
    snapshot.expire();
    for (const Member& member : tick) {
      LONG value = 0;
      benchmark::DoNotOptimize(caller.get_long(member, value));
      benchmark::DoNotOptimize(value);
    }
  }
}

void Tick_Whole(benchmark::State& state) {
  LoadedWindow loaded;
  loaded.window->show();
  loaded.window->findChild<QTimer*>(QStringLiteral("Timer1"))->stop();  // ticks only from here
  probix::MemInfoSnapshot& snapshot = meminfo_snapshot();
  for (auto _ : state) {
    snapshot.expire();
    loaded.window->timer1_timer();
    // The captions that changed are painted, as between two ticks of the running window.
    QCoreApplication::processEvents();
  }
}

// The window as it runs: shown offscreen, Timer1 ticking every 45 ms for 20 seconds.
void Viewer_CpuOver20Seconds(benchmark::State& state) {
  LoadedWindow loaded;
  loaded.window->show();
  for (auto _ : state) {
    QEventLoop loop;
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    const double cpu_before = cpu_seconds();
    const auto wall_before = std::chrono::steady_clock::now();
    loop.exec();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    state.counters["cpu_percent_of_core"] = 100.0 * (cpu_seconds() - cpu_before) / wall;
    state.counters["wall_seconds"] = wall;
  }
}

}  // namespace

BENCHMARK(Tick_NineGetsAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(Tick_Whole)->Unit(benchmark::kMicrosecond);
BENCHMARK(Viewer_CpuOver20Seconds)->Iterations(1)->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
