// A drive whose file system never answers: a FUSE file system mounted as fuse.sshfs (as a network
// mount whose server has gone behaves) whose statfs sleeps while a switch file exists. It is D:
// (PROBIX_DRIVES), and every read of it, the exporter's scrape and the viewer's drive pick end
// within the volume's deadline, and the processes that read it end at once when asked to; once it
// answers again it reads again.
//
// A process in statfs on that mount cannot be killed, even by SIGKILL, until the statfs returns:
// no case waits on a process it started before the file system answers again, and the suite
// kills the FUSE daemons at its end.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QPushButton>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "built_module.h"
#include "child_process.h"
#include "form_design.h"
#include "form_label.h"
#include "machine/live/live_machine.h"
#include "objidl.h"
#include "probix/seam/stream.h"
#include "probix_window.h"
#include "qxprobix_ctrl.h"
#include "drive_services.h"
#include "test_application.h"
#include "test_support.h"

namespace probix::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The volume's deadline is one second; a loaded machine running sanitized code may be late to
// wake the caller.
constexpr auto kWithinDeadline = 3s;
constexpr auto kAtOnce = 500ms;

const std::string kBin = PROBIX_BINARY_DIR;

// The mounts of this test process are its own: unshared before any test runs, while the process
// has one thread, and private, so that nothing is seen outside and all ends with the process.
std::string private_mounts_refused;

class PrivateMounts : public ::testing::Environment {
 public:
  void SetUp() override {
    if (unshare(CLONE_NEWNS) != 0) {
      private_mounts_refused = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      private_mounts_refused = std::string("making / private: ") + std::strerror(errno);
    }
  }
};

[[maybe_unused]] ::testing::Environment* const private_mounts =
    ::testing::AddGlobalTestEnvironment(new PrivateMounts);

bool mounted_at(const std::string& folder) {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.find(" " + folder + " ") != std::string::npos &&
        line.find(" fuse.sshfs ") != std::string::npos) {
      return true;
    }
  }
  return false;
}

// While it lives, the file system's statfs does not answer.
class Held {
 public:
  explicit Held(std::filesystem::path file) : file_(std::move(file)) { std::ofstream{file_}; }
  ~Held() { std::filesystem::remove(file_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  std::filesystem::path file_;
};

template <class Read>
Clock::duration timed(Read&& read) {
  const auto start = Clock::now();
  read();
  return Clock::now() - start;
}

class StuckVolume : public ::testing::Test {
 protected:
#ifdef PROBIX_NEVER_ANSWERING_FS
  // A never-answering file system at `folder`, served by the process returned; null and `error`
  // when it did not mount.
  static std::unique_ptr<ChildProcess> mount_never_answering(const std::string& folder,
                                                             std::string& error) {
    std::filesystem::create_directories(folder);
    auto daemon = std::make_unique<ChildProcess>(
        PROBIX_NEVER_ANSWERING_FS,
        std::vector<std::string>{switch_file().string(), folder, "-f", "-o",
                                 "subtype=sshfs,fsname=server:/export"});
    for (auto end = Clock::now() + 10s; Clock::now() < end && !mounted_at(folder);) {
      std::this_thread::sleep_for(20ms);
    }
    if (mounted_at(folder)) return daemon;
    error = "the FUSE file system did not mount: " + daemon->err();
    return nullptr;
  }
#endif

  static void SetUpTestSuite() {
#ifdef PROBIX_NEVER_ANSWERING_FS
    if (!private_mounts_refused.empty() || access("/dev/fuse", R_OK | W_OK) != 0) return;
    mount_point_ = (temp_dir() / "server-gone").string();
    daemon_ = mount_never_answering(mount_point_, mount_refused_);
    if (!daemon_) return;
    setenv("PROBIX_DRIVES", ("C:=/;D:=" + mount_point_).c_str(), 1);
    std::string err;
    ASSERT_EQ(register_module(module_path(), {}, &err), 0) << err;
#endif
  }

  // The daemon is killed first: nothing may wait on a blocked process before that.
  static void TearDownTestSuite() {
    std::filesystem::remove(switch_file());
    if (daemon_) daemon_->finish(SIGKILL);
    daemon_.reset();
    if (!mount_point_.empty()) umount2(mount_point_.c_str(), MNT_DETACH);
  }

  void SetUp() override {
#ifndef PROBIX_NEVER_ANSWERING_FS
    GTEST_SKIP() << "libfuse3 is missing: install fuse3 and libfuse3-dev (scripts/install-deps)";
#else
    if (!private_mounts_refused.empty()) {
      GTEST_SKIP() << "needs a mount namespace of its own (root, or CAP_SYS_ADMIN): "
                   << private_mounts_refused;
    }
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse cannot be opened";
    ASSERT_TRUE(mount_refused_.empty()) << mount_refused_;
    // A live machine of the test's own, which reads PROBIX_DRIVES.
    machine_ = std::make_unique<ScopedMachine>(std::make_shared<LiveMachine>());
#endif
  }

  static std::filesystem::path switch_file() {
    return temp_dir() / "server-gone.hold";
  }

  static inline std::string mount_point_;
  static inline std::string mount_refused_;
  static inline std::unique_ptr<ChildProcess> daemon_;
  std::unique_ptr<ScopedMachine> machine_;
};

bool disk_space(const char* root, DWORD& total_clusters) {
  DWORD sectors = 0, bytes = 0, free = 0;
  return GetDiskFreeSpaceA(root, &sectors, &bytes, &free, &total_clusters) != FALSE;
}

bool volume_information(const char* root) {
  char name[64];
  DWORD length = 0;
  return GetVolumeInformationA(root, nullptr, 0, nullptr, &length, nullptr, name, sizeof name) !=
         FALSE;
}

TEST_F(StuckVolume, ReadsFailWithinTheDeadlineThenAtOnceAndAgainWhenItAnswers) {
  auto held = std::make_unique<Held>(switch_file());
  DWORD total = 0;
  EXPECT_LT(timed([&] { EXPECT_FALSE(disk_space("D:\\", total)); }), kWithinDeadline);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));

  // Remembered as stuck: every read of it fails at once, saying why.
  struct Read {
    const char* what;
    std::function<bool()> read;
  };
  const Read reads[] = {
      {"space", [&] { return disk_space("D:\\", total); }},
      {"volume", [] { return volume_information("D:\\"); }},
      {"current drive", [] { return current_machine().set_current_drive('D'); }},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.what);
    SetLastError(0);
    EXPECT_LT(timed([&] { EXPECT_FALSE(r.read()); }), kAtOnce);
    if (std::string_view(r.what) != "current drive") {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    }
  }
  EXPECT_EQ(GetDriveTypeA("D:\\"), static_cast<UINT>(DRIVE_REMOTE));

  // The default drive answers meanwhile, with what statvfs says of it.
  struct statvfs root {};
  ASSERT_EQ(statvfs("/", &root), 0);
  DWORD sectors = 0, bytes = 0, free = 0;
  ASSERT_TRUE(GetDiskFreeSpaceA("C:\\", &sectors, &bytes, &free, &total));
  EXPECT_EQ(std::uint64_t{sectors} * bytes, root.f_frsize);

  // The blocked read returns once the file system answers, and the drive reads again.
  held.reset();
  bool answered = false;
  for (auto end = Clock::now() + 10s; Clock::now() < end && !answered;) {
    answered = disk_space("D:\\", total);
    if (!answered) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(answered);
  EXPECT_EQ(total, 1000u);
  EXPECT_TRUE(volume_information("D:\\"));
}

// Polls until the process has ended (and reaps it), for at most `bound`.
bool ends_within(ChildProcess& process, Clock::duration bound) {
  for (auto end = Clock::now() + bound; Clock::now() < end;) {
    if (!process.running()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return !process.running();
}

// The read as a user types it, through a pipe as a shell script reads it: the command line ends
// within the deadline (1.5 s) beyond what the same command for C: takes, started with it so that
// both meet the same load.
TEST_F(StuckVolume, OleautoEndsWithinTheDeadline) {
  auto command = [](char letter) {
    return std::vector<std::string>{"-c", kBin + "/tools/oleauto QXPROBIX.Probix --set Disk=" +
                                              letter + ": get DiskSpace | cat"};
  };
  std::unique_ptr<ChildProcess> stuck;
  Held held(switch_file());  // answers again before the process is ended
  ChildProcess healthy("/bin/sh", command('C'));
  stuck = std::make_unique<ChildProcess>("/bin/sh", command('D'));
  const auto start = Clock::now();
  ASSERT_TRUE(ends_within(healthy, 60s));
  const auto healthy_took = Clock::now() - start;
  EXPECT_TRUE(ends_within(*stuck, healthy_took + 1500ms - (Clock::now() - start)))
      << "still running 1.5 s after the same command for C: ended, which took "
      << std::chrono::duration_cast<std::chrono::milliseconds>(healthy_took).count() << " ms";
  EXPECT_EQ(stuck->out(), "0\n") << stuck->err();
}

struct Response {
  bool answered = false;
  std::string body;
};

Response scrape(int port) {
  Response response;
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request =
      "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    std::string all;
    char buffer[16384];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, n);
    response.answered = all.starts_with("HTTP/1.1 200");
    response.body = all.substr(std::min(all.size(), all.find("\r\n\r\n") + 4));
  }
  close(fd);
  return response;
}

TEST_F(StuckVolume, ExporterReportsTheDriveAsADeviceErrorWithinTheDeadline) {
  std::unique_ptr<ChildProcess> process;
  Held held(switch_file());  // answers again before the process is ended
  process = std::make_unique<ChildProcess>(
      kBin + "/exporter/probix-exporter",
      std::vector<std::string>{"--listen", "127.0.0.1:0", "--no-inventory"});
  ChildProcess& exporter = *process;
  const std::string marker = "listening on http://127.0.0.1:";
  int port = 0;
  for (auto end = Clock::now() + 30s; Clock::now() < end && !port && exporter.running();) {
    std::this_thread::sleep_for(20ms);
    const std::string err = exporter.err();
    if (const auto at = err.find(marker);
        at != std::string::npos && err.find('\n', at) != err.npos) {
      port = std::atoi(err.c_str() + at + marker.size());
    }
  }
  ASSERT_GT(port, 0) << exporter.err();

  // The first scrape waits out the deadline once; the next finds the volume stuck.
  for (Clock::duration bound : {Clock::duration(kWithinDeadline), Clock::duration(900ms)}) {
    Response response;
    EXPECT_LT(timed([&] { response = scrape(port); }), bound);
    ASSERT_TRUE(response.answered);
    EXPECT_NE(response.body.find("probix_drive_device_error{drive=\"D:\"} 1\n"), std::string::npos)
        << response.body;
    EXPECT_NE(response.body.find("probix_drive_device_error{drive=\"C:\"} 0\n"), std::string::npos);
    EXPECT_NE(response.body.find("probix_drive_medium_present{drive=\"D:\"} 1\n"),
              std::string::npos);
    EXPECT_NE(response.body.find("probix_drive_size_bytes{drive=\"C:\"}"), std::string::npos);
    EXPECT_EQ(response.body.find("probix_drive_size_bytes{drive=\"D:\"}"), std::string::npos);
    EXPECT_NE(response.body.find("probix_scrape_failed_reads 1\n"), std::string::npos);
  }
  // Its helper still waits on the volume; the exporter itself ends as asked.
  kill(exporter.pid(), SIGTERM);
  EXPECT_TRUE(ends_within(exporter, 5s)) << "still running 5 s after SIGTERM";
}

// The window around a control created in-process, with the stored settings of the program.
IDispatch* create_probix1() {
  auto* ctrl = new CQXProbixCtrl;
  IPersistStreamInit* persist = nullptr;
  HRESULT hr = ctrl->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist));
  if (SUCCEEDED(hr)) {
    IStream* stream =
        create_memory_stream(viewer::kProbix1Settings, sizeof viewer::kProbix1Settings);
    hr = persist->Load(stream);
    stream->Release();
    persist->Release();
  }
  if (FAILED(hr)) {
    ctrl->Release();
    return nullptr;
  }
  return ctrl;
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Picking the drive shows its failure within the deadline; picking it again costs nothing; the
// window paints and closes meanwhile. ctest also runs this under Xvfb.
TEST_F(StuckVolume, ViewerPickShowsTheFailureAndTheWindowStaysResponsive) {
  TestApplication app("test_stuck");
  IDispatch* control = create_probix1();
  ASSERT_NE(control, nullptr);
  const auto start_folder = std::filesystem::current_path();
  {
    std::unique_ptr<viewer::DriveServices> drives = viewer::platform_drive_services();
    viewer::ProbixWindow window(control, *drives);
    window.show();
    QApplication::processEvents();
    auto* list = window.findChild<QComboBox*>(QStringLiteral("Drive1"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    auto caption = [&](const char* label) {
      return window.findChild<viewer::FormLabel*>(QString::fromLatin1(label))->text();
    };

    Held held(switch_file());
    EXPECT_LT(timed([&] { list->setCurrentIndex(1); }), kWithinDeadline);
    EXPECT_EQ(caption("Disk").toUpper(), QStringLiteral("D:"));
    EXPECT_EQ(caption("DiskSpace"), QStringLiteral("0"));
    EXPECT_LT(timed([&] {
                list->setCurrentIndex(0);
                list->setCurrentIndex(1);
              }),
              kAtOnce);

    PaintCounter counter;
    window.installEventFilter(&counter);
    window.update();
    for (auto end = Clock::now() + 2s; Clock::now() < end && counter.paints == 0;) {
      QApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    EXPECT_GT(counter.paints, 0);
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
  }
  control->Release();
  std::filesystem::current_path(start_folder);
}

#ifdef PROBIX_NEVER_ANSWERING_FS
// The processes of this program other than itself in its mount namespace: the helpers it left
// behind (other test processes have namespaces of their own).
int helper_processes() {
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  const auto mounts = std::filesystem::read_symlink("/proc/self/ns/mnt");
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (std::stoi(name) == getpid()) continue;
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path() / "exe", error) == self &&
        std::filesystem::read_symlink(entry.path() / "ns" / "mnt", error) == mounts) {
      ++count;
    }
  }
  return count;
}

// Five volumes stuck at once, then a mount change: the healthy drive is read without waiting for
// them, the change is seen, and each stuck volume keeps the one helper it left behind however
// often it is read. A letter on the changed folder shows that the read did rebuild the map.
TEST_F(StuckVolume, FiveStuckVolumesDelayNoReadOfAHealthyDriveAtAMountChange) {
  const std::string changed = (temp_dir() / "changed").string();
  std::filesystem::create_directories(changed);
  std::vector<std::unique_ptr<ChildProcess>> daemons;
  std::vector<std::string> folders;
  struct Cleanup {
    std::vector<std::unique_ptr<ChildProcess>>& daemons;
    std::vector<std::string>& folders;
    std::string changed;
    std::string drives = std::getenv("PROBIX_DRIVES");
    // The daemons are killed before anything could wait on a helper blocked on them.
    ~Cleanup() {
      std::filesystem::remove(switch_file());
      for (auto& daemon : daemons) daemon->finish(SIGKILL);
      for (const std::string& folder : folders) umount2(folder.c_str(), MNT_DETACH);
      umount2(changed.c_str(), MNT_DETACH);
      setenv("PROBIX_DRIVES", drives.c_str(), 1);
    }
  } cleanup{daemons, folders, changed};
  std::string map = "C:=/;D:=" + mount_point_ + ";J:=" + changed;
  for (char letter : {'E', 'F', 'G', 'H'}) {
    folders.push_back((temp_dir() / ("server-gone-" + std::string(1, letter))).string());
    std::string error;
    daemons.push_back(mount_never_answering(folders.back(), error));
    ASSERT_TRUE(daemons.back()) << error;
    map += ";" + std::string(1, letter) + ":=" + folders.back();
  }
  setenv("PROBIX_DRIVES", map.c_str(), 1);
  ScopedMachine machine(std::make_shared<LiveMachine>());
  const std::string stuck[] = {"D:\\", "E:\\", "F:\\", "G:\\", "H:\\"};
  EXPECT_EQ(GetDriveTypeA("J:\\"), static_cast<UINT>(DRIVE_FIXED));

  std::ofstream{switch_file()};
  const int helpers_before = helper_processes();
  // All at once: each waits out its own deadline.
  EXPECT_LT(timed([&] {
              std::vector<std::thread> readers;
              for (const std::string& root : stuck) {
                readers.emplace_back([&root] {
                  DWORD total = 0;
                  EXPECT_FALSE(disk_space(root.c_str(), total));
                  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT)) << root;
                });
              }
              for (std::thread& reader : readers) reader.join();
            }),
            kWithinDeadline);
  const int helpers_stuck = helper_processes();
  EXPECT_LE(helpers_stuck, helpers_before + 5);

  ASSERT_EQ(mount("probix-test", changed.c_str(), "tmpfs", 0, "size=64k"), 0)
      << std::strerror(errno);
  struct statvfs root {};
  ASSERT_EQ(statvfs("/", &root), 0);
  DWORD total = 0;
  const auto read = timed([&] {
    EXPECT_TRUE(disk_space("C:\\", total));
    for (auto end = Clock::now() + 2s;
         Clock::now() < end && GetDriveTypeA("J:\\") != static_cast<UINT>(DRIVE_RAMDISK);) {
      std::this_thread::yield();
    }
  });
  EXPECT_EQ(GetDriveTypeA("J:\\"), static_cast<UINT>(DRIVE_RAMDISK));
  EXPECT_EQ(total, std::min<std::uint64_t>(root.f_blocks, 0xFFFFFFFFu));
  // Benchmarks measure it (bench_mounts); a stuck volume asked here would cost its deadline.
  EXPECT_LT(read, 500ms);

  for (int round = 0; round < 3; ++round) {
    for (const std::string& root_path : stuck) {
      SetLastError(0);
      EXPECT_LT(timed([&] { EXPECT_FALSE(disk_space(root_path.c_str(), total)); }), kAtOnce);
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT)) << root_path;
    }
  }
  EXPECT_LE(helper_processes(), helpers_stuck);
}
#endif

// The viewer in a process of its own, run by the case after it: D: picked, then Exit.
TEST(StuckVolumeViewerProcess, PickThenExit) {
  if (!std::getenv("PROBIX_STUCK_VIEWER_PROCESS")) {
    GTEST_SKIP() << "run in a process of its own by StuckVolume.ViewerProcessEndsAtExit";
  }
  ScopedMachine machine(std::make_shared<LiveMachine>());
  TestApplication app("test_stuck");
  IDispatch* control = create_probix1();
  ASSERT_NE(control, nullptr);
  {
    std::unique_ptr<viewer::DriveServices> drives = viewer::platform_drive_services();
    viewer::ProbixWindow window(control, *drives);
    window.show();
    QApplication::processEvents();
    auto* list = window.findChild<QComboBox*>(QStringLiteral("Drive1"));
    ASSERT_NE(list, nullptr);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(list, &down);
    EXPECT_EQ(list->currentIndex(), 1);
    EXPECT_EQ(window.findChild<viewer::FormLabel*>(QStringLiteral("DiskSpace"))->text(),
              QStringLiteral("0"));
    std::fputs("exit\n", stdout);
    std::fflush(stdout);
    window.findChild<QPushButton*>(QStringLiteral("Command1"))->click();
    EXPECT_FALSE(window.isVisible());
  }
  control->Release();
}

TEST_F(StuckVolume, ViewerProcessEndsAtExit) {
  std::unique_ptr<ChildProcess> viewer;
  Held held(switch_file());  // answers again before the process is ended
  viewer = std::make_unique<ChildProcess>(
      std::filesystem::read_symlink("/proc/self/exe").string(),
      std::vector<std::string>{"--gtest_filter=StuckVolumeViewerProcess.PickThenExit"},
      std::vector<std::string>{"PROBIX_STUCK_VIEWER_PROCESS=1"});
  for (auto end = Clock::now() + 60s; Clock::now() < end && viewer->running() &&
                                      viewer->out().find("exit\n") == std::string::npos;) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(viewer->out().find("exit\n"), std::string::npos) << viewer->out() << viewer->err();
  EXPECT_TRUE(ends_within(*viewer, 2s)) << "still running 2 s after Exit";
  EXPECT_NE(viewer->out().find("[  PASSED  ] 1 test"), std::string::npos)
      << viewer->out() << viewer->err();
}

// Run by the case after it, in a process of its own that may start no process.
TEST(StuckVolumeNoProcess, ReadsOfTheServedDriveFailAtOnceSayingWhy) {
  if (!std::getenv("PROBIX_STUCK_NO_PROCESS")) {
    GTEST_SKIP() << "run in a process of its own by StuckVolume.WithoutAProcessToStart...";
  }
  // Root may start processes past any limit: the limit holds for the account nobody.
  const rlimit none{0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_NPROC, &none), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(setuid(65534), 0);
  }
  const pid_t refused = fork();
  if (refused == 0) _exit(0);
  ASSERT_LT(refused, 0) << "the limit does not hold here";
  ScopedMachine machine(std::make_shared<LiveMachine>());
  DWORD total = 0;
  EXPECT_LT(timed([&] { EXPECT_FALSE(disk_space("D:\\", total)); }), kAtOnce);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_PROC_SLOTS));
  // A local volume needs no process.
  EXPECT_TRUE(disk_space("C:\\", total));
}

TEST_F(StuckVolume, WithoutAProcessToStartAReadOfTheServedDriveFailsAtOnce) {
  ChildProcess child(
      std::filesystem::read_symlink("/proc/self/exe").string(),
      {"--gtest_filter=StuckVolumeNoProcess.*"},
      // LeakSanitizer needs a thread of its own to stop the others at exit.
      {"PROBIX_STUCK_NO_PROCESS=1", "ASAN_OPTIONS=detect_odr_violation=0:detect_leaks=0"});
  EXPECT_EQ(child.finish(), 0) << child.out() << child.err();
  EXPECT_NE(child.out().find("[  PASSED  ] 1 test"), std::string::npos) << child.out();
}

}  // namespace
}  // namespace probix::testing
