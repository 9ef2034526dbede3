// The exporter's parts in-process: format negotiation, the exposition's rules, the scrape
// queue's sharing and deadlines, the web configuration, the command line, and the control reader
// on a simulated machine with counts past what 32 bits hold.
#include <gtest/gtest.h>
#include <crypt.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "built_module.h"
#include "control_reader.h"
#include "exposition.h"
#include "objbase.h"
#include "options.h"
#include "password_check.h"
#include "scrape_queue.h"
#include "test_support.h"
#include "web_config.h"

namespace probix::testing {
namespace {

using exporter::Clock;
using exporter::Facts;
using exporter::Format;
using exporter::Part;
using exporter::ScrapeQueue;
using exporter::ScrapeStatus;
using namespace std::chrono_literals;

TEST(ExporterFormat, NegotiatesFromAccept) {
  struct Case {
    const char* accept;
    Format format;
  };
  const Case cases[] = {
      {"", Format::kText},
      {"*/*", Format::kText},
      {"text/plain;version=0.0.4", Format::kText},
      {"application/openmetrics-text", Format::kOpenMetrics},
      {"APPLICATION/OpenMetrics-Text; version=1.0.0", Format::kOpenMetrics},
      // What Prometheus 2 sends.
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
       "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       Format::kOpenMetrics},
      {"text/plain;q=0.9, application/openmetrics-text;q=0.5", Format::kText},
      {"application/openmetrics-text;q=0", Format::kText},
      {"application/openmetrics-text;q=banana, text/plain", Format::kText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept);
    EXPECT_EQ(exporter::negotiate(c.accept), c.format);
  }
}

Facts sample_facts() {
  Facts facts;
  facts.computer_name = "HOST";
  facts.user_name = "a\"b\\c\nd";
  facts.platform = "Linux";
  facts.os_version = "6.1.0";
  facts.processor_type = "Pentium";
  facts.battery_status = "High";
  facts.scalars[0] = 6442456064;  // probix_memory_total_bytes
  exporter::DriveFacts c;
  c.letter = 'C';
  c.size_bytes = 1000;
  c.type = "Fixed";
  c.serial = 0x12345678;
  c.max_filename = 255;
  facts.drives.push_back(c);
  exporter::DriveFacts a;
  a.letter = 'A';
  a.type = "Removable";
  a.medium_present = false;
  facts.drives.push_back(a);
  exporter::DriveFacts d;
  d.letter = 'D';
  d.type = "Remote";
  d.device_error = true;
  facts.drives.push_back(d);
  return facts;
}

TEST(ExporterExposition, WritesOnlyWhatIsKnownAndEscapesLabels) {
  std::string text;
  exporter::write_exposition(sample_facts(), ScrapeStatus{}, Format::kText, text);
  struct Expectation {
    const char* part;
    bool present;
  };
  const Expectation expectations[] = {
      {"\nprobix_memory_total_bytes 6442456064\n", true},
      // A fact without a sample has no family at all.
      {"probix_memory_available_bytes", false},
      {"probix_battery_charge_ratio", false},
      {"user_name=\"a\\\"b\\\\c\\nd\"", true},
      {"# TYPE probix_system_info gauge\n", true},
      {"probix_drive_size_bytes{drive=\"C:\"} 1000\n", true},
      {"probix_drive_size_bytes{drive=\"A:\"}", false},
      {"probix_drive_free_bytes", false},
      {"probix_drive_max_filename_length{drive=\"C:\"} 255\n", true},
      {"probix_drive_max_filename_length{drive=\"A:\"}", false},
      {"probix_drive_info{drive=\"A:\",type=\"Removable\"", true},
      {"probix_drive_device_error{drive=\"C:\"} 0\nprobix_drive_device_error{drive=\"A:\"} 0\n"
       "probix_drive_device_error{drive=\"D:\"} 1\n",
       true},
      {"probix_drive_medium_present{drive=\"C:\"} 1\nprobix_drive_medium_present{drive=\"A:\"} 0\n"
       "probix_drive_medium_present{drive=\"D:\"} 1\n",
       true},
      {"serial=\"1234-5678\"", true},
      {"probix_device_info", false},
      {"# EOF", false},
      {"# UNIT", false},
  };
  for (const Expectation& e : expectations) {
    SCOPED_TRACE(e.part);
    EXPECT_EQ(text.find(e.part) != std::string::npos, e.present) << text;
  }

  std::string open_metrics;
  exporter::write_exposition(sample_facts(), ScrapeStatus{}, Format::kOpenMetrics, open_metrics);
  EXPECT_TRUE(open_metrics.ends_with("\n# EOF\n"));
  EXPECT_NE(open_metrics.find("# TYPE probix_system info\nprobix_system_info{"), std::string::npos);
  EXPECT_NE(open_metrics.find("# UNIT probix_memory_total_bytes bytes\n"), std::string::npos);
}

TEST(ExporterExposition, APartialScrapeSaysWhichPartTimedOut) {
  ScrapeStatus status;
  status.parts_done = exporter::part_bit(Part::kSystem) | exporter::part_bit(Part::kMemory);
  status.timed_out = Part::kStatistics;
  status.duration_seconds = 9.5;
  status.failed_reads = 2;
  status.part_failed_reads[static_cast<std::size_t>(Part::kSystem)] = 2;
  status.part_seconds[static_cast<std::size_t>(Part::kMemory)] = 0.25;
  std::string text;
  exporter::write_exposition(sample_facts(), status, Format::kText, text);
  const std::pair<const char*, bool> expectations[] = {
      {"\nprobix_memory_total_bytes 6442456064\n", true},
      {"probix_drive_", false},
      {"probix_battery_info", false},
      {"\nprobix_scrape_duration_seconds 9.5\n", true},
      {"\nprobix_scrape_failed_reads 2\n", true},
      {"\nprobix_scrape_timed_out{part=\"system\"} 0\n", true},
      {"\nprobix_scrape_timed_out{part=\"statistics\"} 1\n", true},
      {"\nprobix_scrape_timed_out{part=\"printers\"} 0\n", true},
      // A collector with a failed read, one done, one timed out, one never reached.
      {"\nprobix_scrape_collector_success{collector=\"system\"} 0\n", true},
      {"\nprobix_scrape_collector_success{collector=\"memory\"} 1\n", true},
      {"\nprobix_scrape_collector_success{collector=\"statistics\"} 0\n", true},
      {"\nprobix_scrape_collector_success{collector=\"drives\"} 0\n", true},
      {"\nprobix_scrape_collector_duration_seconds{collector=\"memory\"} 0.25\n", true},
      {"probix_scrape_collector_duration_seconds{collector=\"drives\"}", false},
  };
  for (const auto& [part, present] : expectations) {
    SCOPED_TRACE(part);
    EXPECT_EQ(text.find(part) != std::string::npos, present) << text;
  }
}

// A serve function whose parts are released one at a time by the test, counting its rounds.
class SteppedScrape {
 public:
  void serve(Facts& facts, const ScrapeQueue::PartDone& done) {
    ++rounds_;
    for (std::size_t i = 0; i < exporter::kPartCount; ++i) {
      std::unique_lock lock(mutex_);
      released_.wait(lock, [&] { return allowed_ > i; });
      if (i == 0) facts.computer_name = "HOST" + std::to_string(rounds_.load());
      done(static_cast<Part>(i), 0);
      ++parts_done_;
    }
  }
  void release(std::size_t parts) {
    std::lock_guard lock(mutex_);
    allowed_ = parts;
    released_.notify_all();
  }
  int rounds() const { return rounds_; }
  int parts_done() const { return parts_done_; }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  std::size_t allowed_ = 0;
  std::atomic<int> rounds_{0};
  std::atomic<int> parts_done_{0};
};

struct QueueFixture {
  explicit QueueFixture(std::size_t max_waiting = 8)
      : queue(max_waiting, exporter::kAllParts), owner([this] {
          queue.run([this](Facts& facts, const ScrapeQueue::PartDone& done) {
            scrape.serve(facts, done);
          });
        }) {}
  ~QueueFixture() {
    scrape.release(exporter::kPartCount);
    queue.stop();
    owner.join();
  }

  // A request that counts its wake-ups; deadline far ahead unless given.
  struct Waiter {
    ScrapeQueue::Request request;
    std::atomic<int> woken{0};
    explicit Waiter(Clock::duration in = 1h) {
      request.deadline = Clock::now() + in;
      request.wake = [this] { ++woken; };
    }
  };

  static bool eventually(const std::function<bool()>& condition) {
    for (auto deadline = Clock::now() + 10s; Clock::now() < deadline;) {
      if (condition()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return condition();
  }

  ScrapeQueue queue;
  SteppedScrape scrape;
  std::thread owner;
};

TEST(ExporterScrapeQueue, RequestsDuringAScrapeShareItAndDeadlinesAnswerWithWhatIsDone) {
  QueueFixture fixture;
  ScrapeQueue& queue = fixture.queue;
  QueueFixture::Waiter first;
  ASSERT_TRUE(queue.submit(first.request));
  ASSERT_TRUE(QueueFixture::eventually([&] { return fixture.scrape.rounds() == 1; }));
  // Joins the round in flight; the third has a deadline that passes with only the system read.
  QueueFixture::Waiter second;
  QueueFixture::Waiter hurried(1min);
  // Asks for the system part alone (collect[]=system): answered once that is read.
  QueueFixture::Waiter picky;
  picky.request.parts = exporter::part_bit(Part::kSystem);
  ASSERT_TRUE(queue.submit(second.request));
  ASSERT_TRUE(queue.submit(hurried.request));
  ASSERT_TRUE(queue.submit(picky.request));
  fixture.scrape.release(1);
  ASSERT_TRUE(QueueFixture::eventually([&] { return fixture.scrape.parts_done() == 1; }));
  ASSERT_TRUE(QueueFixture::eventually([&] { return picky.woken == 1; }));
  EXPECT_EQ(picky.request.state, ScrapeQueue::State::kAnswered);
  std::string picked;
  ScrapeQueue::write_answer(picky.request, picked);
  EXPECT_NE(picked.find("probix_scrape_collector_success{collector=\"system\"} 1"),
            std::string::npos)
      << picked;
  EXPECT_EQ(picked.find("collector=\"memory\""), std::string::npos) << picked;
  EXPECT_EQ(second.woken, 0);
  queue.expire(Clock::now() + 2min);
  EXPECT_EQ(hurried.woken, 1);
  EXPECT_EQ(hurried.request.state, ScrapeQueue::State::kTimedOut);
  EXPECT_EQ(hurried.request.status.parts_done, exporter::part_bit(Part::kSystem));
  EXPECT_EQ(hurried.request.status.timed_out, Part::kMemory);
  std::string answer;
  ScrapeQueue::write_answer(hurried.request, answer);
  EXPECT_NE(answer.find("computer_name=\"HOST1\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("probix_scrape_timed_out{part=\"memory\"} 1"), std::string::npos);

  fixture.scrape.release(exporter::kPartCount);
  ASSERT_TRUE(QueueFixture::eventually([&] { return first.woken == 1 && second.woken == 1; }));
  EXPECT_EQ(fixture.scrape.rounds(), 1);
  for (QueueFixture::Waiter* waiter : {&first, &second}) {
    EXPECT_EQ(waiter->request.state, ScrapeQueue::State::kAnswered);
    EXPECT_EQ(waiter->request.status.parts_done, exporter::kAllParts);
    EXPECT_FALSE(waiter->request.status.timed_out);
  }
  EXPECT_EQ(hurried.woken, 1);
}

TEST(ExporterScrapeQueue, DropsGoneClientsRefusesPastItsLimitAndStops) {
  QueueFixture fixture(2);
  ScrapeQueue& queue = fixture.queue;
  QueueFixture::Waiter held, gone, refused;
  ASSERT_TRUE(queue.submit(held.request));
  ASSERT_TRUE(QueueFixture::eventually([&] { return fixture.scrape.rounds() == 1; }));
  ASSERT_TRUE(queue.submit(gone.request));
  EXPECT_FALSE(queue.submit(refused.request));
  // A client that went away frees its place and is never woken.
  EXPECT_TRUE(queue.drop(gone.request));
  EXPECT_FALSE(queue.drop(gone.request));
  EXPECT_TRUE(queue.submit(refused.request));

  queue.stop();
  EXPECT_EQ(held.woken, 1);
  EXPECT_EQ(held.request.state, ScrapeQueue::State::kStopped);
  EXPECT_EQ(refused.request.state, ScrapeQueue::State::kStopped);
  EXPECT_EQ(gone.woken, 0);
  QueueFixture::Waiter late;
  EXPECT_FALSE(queue.submit(late.request));
}

// A bcrypt hash of `password`, made with the same crypt(3).
std::string bcrypt(const std::string& password) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_TRUE(crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt));
  crypt_data data{};
  return crypt_rn(password.c_str(), salt, &data, sizeof data);
}

TEST(ExporterWebConfig, ReadsTheToolkitFormAndNamesWhatIsWrong) {
  const auto folder = temp_dir() / "web";
  std::filesystem::create_directories(folder);
  const std::string hash = bcrypt("s3cret");
  struct Case {
    const char* name;
    std::string yaml;
    const char* error;  // null: loads
  };
  const Case cases[] = {
      {"empty", "", nullptr},
      {"users", "basic_auth_users:\n  prometheus: " + hash + "\n", nullptr},
      {"not yaml", "basic_auth_users: [\n", "line "},
      {"unknown key", "tls_server_config:\n  cert_file: a\n  key_file: b\n  colour: red\n",
       "colour is not a setting"},
      {"missing key file", "tls_server_config:\n  cert_file: cert.pem\n", "key_file"},
      {"unreadable", "tls_server_config:\n  cert_file: none.pem\n  key_file: none.key\n",
       "cannot read"},
      {"plain hash", "basic_auth_users:\n  prometheus: s3cret\n",
       "the hash of prometheus is not a bcrypt hash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder / "web.yml";
    std::ofstream(path) << c.yaml;
    std::string error;
    std::optional<exporter::WebConfig> config = exporter::load_web_config(path.string(), error);
    EXPECT_EQ(config.has_value(), c.error == nullptr) << error;
    if (c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      EXPECT_NE(error.find(path.string()), std::string::npos) << error;
      EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
    }
  }

  exporter::WebConfig config;
  config.users["prometheus"] = hash;
  EXPECT_TRUE(exporter::check_password(config, "prometheus", "s3cret"));
  EXPECT_FALSE(exporter::check_password(config, "prometheus", "s3cret "));
  EXPECT_FALSE(exporter::check_password(config, "prometheus", ""));
  EXPECT_FALSE(exporter::check_password(config, "nobody", "s3cret"));
}

// A check's verdict and whether it ran on another thread; "cache" or "busy" when it was not
// queued.
std::string checked(exporter::PasswordChecker& checker,
                    const std::shared_ptr<const exporter::WebConfig>& config,
                    const std::string& user, const std::string& password) {
  using Verdict = exporter::PasswordChecker::Verdict;
  auto answer = std::make_shared<std::promise<std::string>>();
  const std::thread::id caller = std::this_thread::get_id();
  bool queuing = false;
  Verdict verdict = checker.check(
      config, user, password, [&] { queuing = true; },
      [answer, caller](bool accepted) {
        answer->set_value(std::string(accepted ? "accepted" : "refused") +
                          (std::this_thread::get_id() == caller ? " on the caller" : ""));
      });
  EXPECT_EQ(queuing, verdict == Verdict::kQueued);
  switch (verdict) {
    case Verdict::kAccepted:
      return "accepted from the cache";
    case Verdict::kRefused:
      return "refused from the cache";
    case Verdict::kBusy:
      return "busy";
    case Verdict::kQueued:
      break;
  }
  return answer->get_future().get();
}

TEST(ExporterPasswords, ChecksOffTheCallersThreadAndKeepsEveryVerdict) {
  exporter::ServerCounters counters;
  auto config = std::make_shared<exporter::WebConfig>();
  config->users["prometheus"] = bcrypt("s3cret");
  exporter::PasswordChecker checker(counters, 2);
  struct Step {
    std::string user;
    std::string password;
    const char* verdict;
  };
  const Step steps[] = {
      {"prometheus", "s3cret", "accepted"}, {"prometheus", "s3cret", "accepted from the cache"},
      {"prometheus", "guess", "refused"},   {"prometheus", "guess", "refused from the cache"},
      {"nobody", "s3cret", "refused"},      {"nobody", "s3cret", "refused from the cache"},
      {"prometheus", "s3cret ", "refused"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.user + ":" + step.password);
    EXPECT_EQ(checked(checker, config, step.user, step.password), step.verdict);
  }
  EXPECT_EQ(counters.passwords_accepted_computed, 1u);
  EXPECT_EQ(counters.passwords_accepted_cached, 1u);
  EXPECT_EQ(counters.passwords_refused_computed, 3u);
  EXPECT_EQ(counters.passwords_refused_cached, 2u);

  // A new hash for the user: the old verdicts do not apply.
  auto changed = std::make_shared<exporter::WebConfig>();
  changed->users["prometheus"] = bcrypt("guess");
  EXPECT_EQ(checked(checker, changed, "prometheus", "s3cret"), "refused");
  EXPECT_EQ(checked(checker, changed, "prometheus", "guess"), "accepted");

  // Past two waiting, a check is refused unchecked; stop() refuses those still waiting.
  auto slow = std::make_shared<exporter::WebConfig>();
  slow->users["prometheus"] = "$2b$12$a0rrKISbK4Y8hcDFH7z6B.6Kwkr7NZCTtctP10Vkcyb4eHW/zVpgu";
  std::atomic<int> refused{0};
  int busy = 0;
  for (int i = 0; i < 4; ++i) {
    auto verdict = checker.check(
        slow, "prometheus", "flood " + std::to_string(i), [] {},
        [&](bool accepted) { refused += accepted ? 0 : 1; });
    busy += verdict == exporter::PasswordChecker::Verdict::kBusy ? 1 : 0;
  }
  EXPECT_GE(busy, 1);
  checker.stop();
  EXPECT_EQ(refused + busy, 4);
  EXPECT_EQ(counters.passwords_busy, static_cast<std::uint64_t>(busy));
}

TEST(ExporterExposition, SpellsTheSpecialValuesAsBothFormatsDo) {
  Facts facts = sample_facts();
  facts.scalars[1] = std::nan("");  // probix_memory_available_bytes
  facts.scalars[2] = HUGE_VAL;      // probix_commit_limit_bytes
  facts.scalars[3] = -HUGE_VAL;     // probix_commit_available_bytes
  for (Format format : {Format::kText, Format::kOpenMetrics}) {
    std::string text;
    exporter::write_exposition(facts, ScrapeStatus{}, format, text);
    for (const char* line :
         {"\nprobix_memory_available_bytes NaN\n", "\nprobix_commit_limit_bytes +Inf\n",
          "\nprobix_commit_available_bytes -Inf\n"}) {
      EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
  }
}

TEST(ExporterOptions, ParsesTheCommandLine) {
  using exporter::part_bit;
  struct Case {
    std::vector<const char*> args;
    const char* error;   // null: accepted
    std::string listen;  // the addresses, "host:port" joined by spaces
    unsigned collectors = exporter::kAllParts;
  };
  const unsigned all = exporter::kAllParts;
  const unsigned inventory = part_bit(Part::kDevices) | part_bit(Part::kPrinters);
  const Case cases[] = {
      {{}, nullptr, "127.0.0.1:10117"},
      {{"--listen", "0.0.0.0:9999"}, nullptr, "0.0.0.0:9999"},
      {{"--listen=[::1]:80"}, nullptr, "::1:80"},
      {{"--listen", ":8080", "--no-inventory"}, nullptr, ":8080", all & ~inventory},
      {{"--web.listen-address=127.0.0.1:0", "--web.listen-address", "[::1]:9"},
       nullptr,
       "127.0.0.1:0 ::1:9"},
      {{"--listen"}, "needs a value", ""},
      {{"--listen", "127.0.0.1"}, "ADDR:PORT", ""},
      {{"--web.listen-address", "127.0.0.1:65536"}, "ADDR:PORT", ""},
      {{"--listen", "127.0.0.1:80x"}, "ADDR:PORT", ""},
      {{"--listen", "::1:80"}, "ADDR:PORT", ""},
      {{"--frobnicate"}, "unknown flag --frobnicate", ""},
      {{"--web.config.file=/etc/web.yml", "--web.max-requests", "3"}, nullptr, "127.0.0.1:10117"},
      {{"--web.max-connections", "0"}, "1 to 100000", ""},
      {{"--web.max-requests"}, "needs a value", ""},
      {{"--web.telemetry-path", "metrics"}, "a path from /", ""},
      {{"--no-collector.printers"}, nullptr, "127.0.0.1:10117", all & ~part_bit(Part::kPrinters)},
      // disable-defaults applies first, wherever it stands.
      {{"--collector.memory", "--collector.disable-defaults", "--collector.drives"},
       nullptr,
       "127.0.0.1:10117",
       part_bit(Part::kMemory) | part_bit(Part::kDrives)},
      {{"--collector.cpu"}, "unknown collector cpu", ""},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"probix-exporter"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string error;
    auto options = exporter::parse_options(static_cast<int>(argv.size()), argv.data(), error);
    SCOPED_TRACE(argv.size() > 1 ? argv[1] : "(none)");
    ASSERT_EQ(options.has_value(), c.error == nullptr) << error;
    if (!options) {
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
      continue;
    }
    std::string listen;
    for (const auto& address : options->listen) {
      listen += (listen.empty() ? "" : " ") + address.host + ":" + std::to_string(address.port);
    }
    EXPECT_EQ(listen, c.listen);
    EXPECT_EQ(options->collectors, c.collectors);
  }
  const char* flags[] = {"probix-exporter", "--web.systemd-socket", "--web.telemetry-path=/m",
                         "--web.disable-exporter-metrics"};
  std::string error;
  auto options = exporter::parse_options(4, flags, error);
  ASSERT_TRUE(options) << error;
  EXPECT_TRUE(options->systemd_socket);
  EXPECT_EQ(options->telemetry_path, "/m");
  EXPECT_FALSE(options->exporter_metrics);
}

class ExporterReader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string err;
    ASSERT_EQ(register_module(module_path(), {}, &err), 0) << err;
  }
  void SetUp() override { CoInitialize(nullptr); }
  void TearDown() override { CoUninitialize(); }
};

std::map<std::string, double> scalars_by_name(const Facts& facts) {
  std::map<std::string, double> values;
  for (std::size_t i = 0; i < exporter::kScalarCount; ++i) {
    if (facts.scalars[i]) values[exporter::kScalarMetrics[i].name] = *facts.scalars[i];
  }
  return values;
}

TEST_F(ExporterReader, ReadsExactCountsAndLeavesOutWhatDoesNotFit) {
  std::ifstream in(test_data("machines/fleet-server.json"));
  std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ScopedMachine machine(json);
  std::string error;
  auto reader = exporter::ControlReader::create("QXPROBIX.Probix", error);
  ASSERT_TRUE(reader) << error;

  // Read twice: the second read must find the control as the first left it (Unit in bytes).
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    int failed_reads = -1;
    Facts facts = reader->read(exporter::kAllParts, &failed_reads);
    EXPECT_EQ(failed_reads, 0);
    const std::map<std::string, double> expected = {
        {"probix_memory_total_bytes", 6442456064},  // 6 GiB + 5 KiB + 3, to the kilobyte
        {"probix_memory_available_bytes", 3000000000},
        {"probix_memory_load_ratio", 0.53},
        {"probix_page_size_bytes", 4096},
        {"probix_cpu_usage_ratio", 0.37},
        {"probix_threads", 212},
        {"probix_virtual_machines", 3},
        {"probix_disk_cache_bytes", 123456789},
        {"probix_locked_memory_bytes", 0},
        {"probix_swap_used_bytes", 4294967294},
        {"probix_swappable_memory_bytes", 65536},
        {"probix_ac_online", 0},
        {"probix_battery_charge_ratio", 0.64},
        {"probix_battery_remaining_seconds", 1260},
        // Absent: the page file's 5 TiB and its 4 GiB - 1 (which reads as saturated), and the
        // swap file whose 32-bit source saturated before the control saw it.
    };
    EXPECT_EQ(scalars_by_name(facts), expected);
    EXPECT_EQ(facts.computer_name, "FLEET01");
    EXPECT_EQ(facts.os_version, "4.0.1381");
    EXPECT_EQ(facts.battery_status, "High");

    struct DriveCase {
      char letter;
      std::optional<std::uint64_t> size, free;
      const char* type;
      const char* label;
      bool device_error;
      bool medium_present;
    };
    // The empty floppy drive has no medium: no device error, and no failed read.
    const DriveCase drives[] = {
        {'A', std::nullopt, std::nullopt, "Removable", "", false, false},
        {'C', 8192000, 4096000, "Fixed", "SYSTEM", false, true},
        // 3 TiB; exactly 4 GiB free
        {'D', 3298534883328, 4294967296, "Fixed", "DATA", false, true},
        // 6 TiB; 4 TiB - 32 KiB free
        {'E', std::nullopt, 4398046478336, "Remote", "ARCHIVE", false, true},
    };
    ASSERT_EQ(facts.drives.size(), std::size(drives));
    for (std::size_t i = 0; i < std::size(drives); ++i) {
      SCOPED_TRACE(drives[i].letter);
      EXPECT_EQ(facts.drives[i].letter, drives[i].letter);
      EXPECT_EQ(facts.drives[i].size_bytes, drives[i].size);
      EXPECT_EQ(facts.drives[i].free_bytes, drives[i].free);
      EXPECT_EQ(facts.drives[i].type, drives[i].type);
      EXPECT_EQ(facts.drives[i].label, drives[i].label);
      EXPECT_EQ(facts.drives[i].device_error, drives[i].device_error);
      EXPECT_EQ(facts.drives[i].medium_present, drives[i].medium_present);
    }
    EXPECT_EQ(facts.drives[2].serial, 2882400001u);

    ASSERT_EQ(facts.devices.size(), 3u);
    EXPECT_STREQ(exporter::kDeviceMembers[facts.devices[0].member], "Keyboard");
    EXPECT_STREQ(exporter::kDeviceMembers[facts.devices[1].member], "CDROM");
    EXPECT_EQ(facts.devices[1].description, "Slimline \"DVD\" drive");
    EXPECT_EQ(facts.printers, (std::vector<std::string>{"Lab \"Color\" printer", "Plotter"}));
  }
  // A scrape of some collectors reads nothing of the others.
  Facts some =
      reader->read(exporter::part_bit(Part::kMemory) | exporter::part_bit(Part::kPrinters));
  EXPECT_TRUE(some.devices.empty());
  EXPECT_TRUE(some.drives.empty());
  EXPECT_TRUE(some.computer_name.empty());
  EXPECT_EQ(some.printers.size(), 2u);
  EXPECT_EQ(scalars_by_name(some).count("probix_memory_total_bytes"), 1u);
  EXPECT_EQ(scalars_by_name(some).count("probix_threads"), 0u);
}

}  // namespace
}  // namespace probix::testing
