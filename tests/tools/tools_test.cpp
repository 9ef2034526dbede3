// regsvr and oleauto as separate processes, as users and scripts run them, against this test
// process's registry and a simulated machine.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "built_module.h"
#include "child_process.h"
#include "test_support.h"

namespace probix::testing {
namespace {

// Resolved once at static initialisation: the module from module_path(), the two tools under the
// build tree.
const std::string kModule = module_path();
const std::string kRegsvr = PROBIX_BINARY_DIR "/tools/regsvr";
const std::string kOleauto = PROBIX_BINARY_DIR "/tools/oleauto";

struct ProcessResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `program` with `args` to its end, with the machine file `machine` (none: the live machine).
ProcessResult run(const std::string& program, const std::vector<std::string>& args,
                  const std::string& machine = "") {
  // Only PROBIX_MACHINE is given here; the tests choose PROBIX_REGISTRY and
  // PROBIX_MACHINE_REGISTRY by calling setenv in this process before each run.
  ChildProcess child(program, args, {"PROBIX_MACHINE=" + machine});
  ProcessResult result;
  result.status = child.finish();
  result.out = child.out();
  result.err = child.err();
  return result;
}

// The paths of the keys of a registry file, read with SQLite itself.
std::vector<std::string> stored_keys(const std::string& path) {
  sqlite3* db = nullptr;
  std::vector<std::string> paths;
  // Opened read-only, so a file that does not exist fails to open instead of being created, and
  // the result is an empty list.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    // ORDER BY path makes the result comparable with a sorted expected vector such as {"CLSID",
    // "INTERFACE", "TYPELIB"}.
    sqlite3_prepare_v2(db, "SELECT path FROM keys ORDER BY path", -1, &stmt, nullptr);
    // When preparing fails, stmt stays null and the first step does not return SQLITE_ROW, so the
    // loop does not run.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      paths.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
  }
  // Called even when opening failed, since sqlite3_open_v2 can still hand back a handle; closing a
  // null handle does nothing.
  sqlite3_close(db);
  return paths;
}

// Points PROBIX_MACHINE_REGISTRY at a file of its own for one scope, and PROBIX_REGISTRY back to
// the test process's own file after.
class ScopedStores {
 public:
  // The machine store lives at temp_dir()/NAME/machine/registry.db, so "foreign" gives a path of
  // its own under temp_dir()/foreign.
  explicit ScopedStores(const std::string& name)
      : machine_((temp_dir() / name / "machine" / "registry.db").string()),
        user_previous_(std::getenv("PROBIX_REGISTRY")) {
    // PROBIX_REGISTRY is not set here; tests using this class point it at stores of their own, and
    // the destructor puts the saved value back.
    setenv("PROBIX_MACHINE_REGISTRY", machine_.c_str(), 1);
  }
  ~ScopedStores() {
    setenv("PROBIX_REGISTRY", user_previous_.c_str(), 1);
    // Not a saved value: set to temp_dir()/machine/registry.db, the same path
    // RegsvrRegistersForTheWholeMachine sets when it ends.
    setenv("PROBIX_MACHINE_REGISTRY", (temp_dir() / "machine" / "registry.db").c_str(), 1);
  }
  ScopedStores(const ScopedStores&) = delete;
  ScopedStores& operator=(const ScopedStores&) = delete;
  const std::string& machine() const { return machine_; }

 private:
  std::string machine_;
  std::string user_previous_;
};

class Tools : public ::testing::Test {
 protected:
  // Runs once before the suite's tests and registers the module in the test process's registry, so
  // QXPROBIX.Probix resolves in each test; no machine file is given.
  static void SetUpTestSuite() {
    ProcessResult registered = run(kRegsvr, {kModule});
    ASSERT_EQ(registered.status, 0) << registered.err;
  }

  const std::string machine_ = test_data("machines/office-pentium.json").string();
  // A fixed name in the process folder: written by the --save case and read back by the --load
  // cases after it.
  const std::string saved_ = (temp_dir() / "saved.bin").string();
};

TEST_F(Tools, OleautoAnswersGetsPutsAndStreams) {
  const std::string damaged = (temp_dir() / "damaged.bin").string();
  // The length-taking constructor keeps the bytes after the first zero; a plain literal would stop
  // there. The file is read only by the --load case, which must fail with status 1 and name it.
  std::ofstream(damaged, std::ios::binary) << std::string("\x01\x00\x01\x00\x00", 5);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;       // exact standard output
    std::string err_part;  // a part of standard error, when the run fails
  };
  // Cases run in order, so the --save case writes saved_ before the two --load cases read it.
  // PhysicalMemory under Unit=2 is 64: the fixture's 67108864 bytes divided by 1048576. Two
  // failing inputs appear twice to check two parts of the same message.
  const Case cases[] = {
      {{"get", "ComputerName"}, 0, "OFFICE7\n", ""},
      {{"--set", "Unit=2", "get", "PhysicalMemory"}, 0, "64\n", ""},
      {{"--set", "Unit=1", "get", "Unit"}, 0, "1\n", ""},
      {{"--set", "Disk=c", "get", "DiskType"}, 0, "Fixed\n", ""},
      {{"get", "ACOnLine"}, 0, "-1\n", ""},
      {{"--set", "Unit=2", "--set", "Disk=e", "--save", saved_}, 0, "", ""},
      {{"--load", saved_, "get", "Disk"}, 0, "E:\n", ""},
      {{"--load", saved_, "get", "Unit"}, 0, "2\n", ""},
      {{"get", "ComputerName", "--json"}, 0, "\"OFFICE7\"\n", ""},
      {{"--load", damaged, "get", "Disk"}, 1, "", damaged},
      {{"--set", "UserName=someone"}, 1, "", "UserName"},
      {{"--set", "UserName=someone"}, 1, "", "0x800A017F"},
      {{"get", "NoSuchMember"}, 1, "", "NoSuchMember"},
      {{"get", "NoSuchMember"}, 1, "", "0x80020006"},
      {{"frobnicate"}, 2, "", "Usage"},
  };
  for (const Case& c : cases) {
    // The ProgID always comes first; the case's words follow.
    std::vector<std::string> args{"QXPROBIX.Probix"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult result = run(kOleauto, args, machine_);
    std::string shown;
    // The case's words joined by spaces label the trace of each check.
    for (const std::string& arg : c.args) shown += arg + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_EQ(result.out, c.out);
    // Only failing cases name a part of stderr; stderr of successful runs is not checked.
    if (!c.err_part.empty()) {
      EXPECT_NE(result.err.find(c.err_part), std::string::npos) << result.err;
    }
    // The saved stream is the control's stream form: versions 1.1, Unit 2, Disk "E:".
    if (c.args.size() == 6) {
      // Reached only by the --save case, the one case with six arguments; the length is passed so
      // the zero bytes are kept.
      EXPECT_EQ(read_all(saved_), std::string("\x01\x00\x01\x00\x02\x00\x02\x45\x3A", 9));
    }
  }
}

TEST_F(Tools, ListShowsTheTypeLibraryInDeclarationOrder) {
  ProcessResult result = run(kOleauto, {"QXPROBIX.Probix", "list", "--json"}, machine_);
  ASSERT_EQ(result.status, 0) << result.err;
  auto members = nlohmann::json::parse(result.out);
  // 59 members; the last row below sits at position 58.
  ASSERT_EQ(members.size(), 59u);
  struct Row {
    size_t position;
    int dispid;
    const char* name;
    const char* type;
    const char* access;
  };
  // position is the index in declaration order and differs from dispid: Unit has dispid 1 but sits
  // at position 26.
  const Row rows[] = {
      {0, 2, "ComputerName", "BSTR", "read-write"}, {1, 3, "UserName", "BSTR", "read-only"},
      {26, 1, "Unit", "enumUnit", "read-write"},    {37, 38, "ProcessorType", "BSTR", "read-only"},
      {38, 43, "Keyboard", "BSTR", "read-only"},    {54, 39, "SuspendSystem", "boolean", "method"},
      {58, -552, "AboutBox", "void", "method"}};
  for (const Row& row : rows) {
    const auto& member = members[row.position];
    EXPECT_EQ(member["dispid"], row.dispid);
    EXPECT_EQ(member["name"], row.name);
    EXPECT_EQ(member["type"], row.type);
    EXPECT_EQ(member["access"], row.access);
  }
  // members[38] is Keyboard, whose one parameter Index is a short; the index cases of the
  // bad-input test rely on that type.
  EXPECT_EQ(members[38]["params"][0]["name"], "Index");
  EXPECT_EQ(members[38]["params"][0]["type"], "short");

  ProcessResult text = run(kOleauto, {"QXPROBIX.Probix", "list"}, machine_);
  // The text form prints one line per member, so 59 newlines.
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 59);
}

TEST_F(Tools, DumpGetsEveryReadableProperty) {
  ProcessResult result = run(kOleauto, {"QXPROBIX.Probix", "dump", "--json"}, machine_);
  ASSERT_EQ(result.status, 0) << result.err;
  auto facts = nlohmann::json::parse(result.out);
  EXPECT_EQ(facts["ComputerName"], "OFFICE7");
  EXPECT_EQ(facts["UserName"], "clerk");
  // Unit 0 reports bytes: PhysicalMemory is the raw 67108864 that reads 64 under Unit=2 in the
  // first test.
  EXPECT_EQ(facts["Unit"], 0);
  EXPECT_EQ(facts["Disk"], "C:");
  EXPECT_EQ(facts["PhysicalMemory"], 67108864);
  EXPECT_EQ(facts["ACOnLine"], true);
  // Methods are not called.
  EXPECT_FALSE(facts.contains("SuspendSystem"));
  EXPECT_FALSE(facts.contains("AboutBox"));
}

// Every bad input ends the tool with one line on stderr that names the input and the reason.
TEST_F(Tools, BadInputsEndWithOneLineNamingThem) {
  // The process folder itself stands in as a machine file and a saved stream that are folders.
  const std::string folder = temp_dir().string();
  const std::string overflow = (temp_dir() / "overflow.json").string();
  // 1e400 is beyond the range of a double; the case expects it reported as not valid JSON.
  std::ofstream(overflow) << R"({"memory": {"total_phys": 1e400}})";
  const std::string deep = (temp_dir() / "deep.json").string();
  {
    std::ofstream out(deep);
    out << "{\"enum\": ";
    // 10000 rounds of two opening braces put more than 20000 levels under "enum", far past the
    // 512-level limit the case expects reported.
    for (int i = 0; i < 10000; ++i) out << "{\"keys\": {\"k\": ";
    out << "{}";
    for (int i = 0; i < 10000; ++i) out << "}}";
    out << "}";
  }
  const std::string huge = (temp_dir() / "huge.bin").string();
  { std::ofstream create(huge); }
  // 1 << 30 is 1073741824 bytes, 1024 times the 1048576-byte limit the --load case expects.
  std::filesystem::resize_file(huge, std::uintmax_t{1} << 30);  // sparse: no disk space taken
  struct Case {
    std::vector<std::string> args;
    std::string machine;
    int status;
    std::string err_part;
  };
  // Machine-file faults end with status 2, --load and index faults with 1. 4294967296 (2^32) and
  // -2147483649 (-2^31-1) lie outside a 32-bit int; 32768 and -32769 fit in one but not in
  // Keyboard's short, so they get past the index check and fail with an HRESULT instead.
  const Case cases[] = {
      {{"get", "ComputerName"}, folder, 2, folder + ": field (top): is a folder, not a file"},
      {{"get", "ComputerName"}, "/dev/zero", 2, "/dev/zero: field (top): is not a regular file"},
      {{"get", "ComputerName"}, overflow, 2, overflow + ": field (top): not valid JSON"},
      {{"get", "ComputerName"}, deep, 2, deep + ": field (top): nested deeper than 512 levels"},
      {{"--load", folder, "get", "Disk"}, machine_, 1, folder + ": is a folder, not a file"},
      {{"--load", huge, "get", "Disk"}, machine_, 1, huge + ": larger than 1048576 bytes"},
      {{"get", "Keyboard", "4294967296"}, machine_, 1, "index 4294967296 is out of range"},
      {{"get", "Keyboard", "-2147483649"}, machine_, 1, "index -2147483649 is out of range"},
      {{"get", "Keyboard", "99999999999999999999"}, machine_, 1, "is out of range"},
      {{"get", "Keyboard", "two"}, machine_, 1, "index 'two' is not a whole number"},
      {{"get", "Keyboard", "1x"}, machine_, 1, "index '1x' is not a whole number"},
      {{"get", "Keyboard", ""}, machine_, 1, "index '' is not a whole number"},
      {{"get", "Keyboard", "32768"}, machine_, 1, "0x8002000A"},
      {{"get", "Keyboard", "-32769"}, machine_, 1, "0x8002000A"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"QXPROBIX.Probix"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult result = run(kOleauto, args, c.machine);
    // Every case has at least two words, so args[1] exists.
    SCOPED_TRACE(c.machine + " " + c.args[0] + " " + c.args[1]);
    EXPECT_EQ(result.status, c.status) << result.err;
    // A failed run prints nothing on standard output.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.err_part), std::string::npos) << result.err;
    // Exactly one newline: the whole message is one line.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
  // A device is read only as far as the control asks: zeros are a state of Unit 0 and no Disk.
  ProcessResult zeros =
      run(kOleauto, {"QXPROBIX.Probix", "--load", "/dev/zero", "get", "Unit"}, machine_);
  EXPECT_EQ(zeros.status, 0) << zeros.err;
  EXPECT_EQ(zeros.out, "0\n");
  // regsvr checks the machine file as oleauto does; its whole stderr is compared, with the program
  // name before the single line.
  ProcessResult regsvr = run(kRegsvr, {kModule}, "/dev/zero");
  EXPECT_EQ(regsvr.status, 2);
  EXPECT_EQ(regsvr.err, "regsvr: machine file /dev/zero: field (top): is not a regular file\n");
}

TEST_F(Tools, RegsvrRegistersAndUnregisters) {
  struct Step {
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string err_part;
  };
  const std::string missing = (temp_dir() / "missing.so").string();
  const std::string not_a_module = (temp_dir() / "not-a-module.so").string();
  std::ofstream(not_a_module) << "text";
  // Steps run in order against the suite's registration: unregistering twice succeeds both times,
  // the 300-character ProgID must be echoed whole, and the last step registers again for the tests
  // that follow.
  const Step steps[] = {
      {kRegsvr, {missing}, 1, missing},
      {kRegsvr, {missing}, 1, "0x8007007E"},
      {kRegsvr, {not_a_module}, 1, "0x800700C1"},
      {kRegsvr, {}, 2, "Usage"},
      {kRegsvr,
       {PROBIX_BINARY_DIR "/platform/libprobix-platform.so"},
       1,
       "does not export DllRegisterServer: 0x8007007F"},
      {kOleauto, {std::string(300, 'P'), "get", "ComputerName"}, 1, std::string(300, 'P')},
      {kRegsvr, {"-u", kModule}, 0, ""},
      {kOleauto, {"QXPROBIX.Probix", "get", "ComputerName"}, 1, "0x800401F3"},
      {kRegsvr, {"-u", kModule}, 0, ""},
      {kRegsvr, {kModule}, 0, ""},
      {kOleauto, {"QXPROBIX.Probix", "get", "ComputerName"}, 0, ""},
  };
  for (const Step& step : steps) {
    ProcessResult result = run(step.program, step.args, machine_);
    EXPECT_EQ(result.status, step.status) << step.program << " " << result.err;
    if (!step.err_part.empty()) {
      EXPECT_NE(result.err.find(step.err_part), std::string::npos) << result.err;
    }
  }
}

// Registered for the machine, the class serves a user whose own registry is empty; unregistered,
// it is gone for them, and the machine's file keeps no key of it.
TEST_F(Tools, RegsvrRegistersForTheWholeMachine) {
  // Fresh paths under temp_dir(): neither file exists until a tool writes it.
  const std::string machine_store = (temp_dir() / "whole-machine" / "registry.db").string();
  const std::string user_store = (temp_dir() / "new-user" / "registry.db").string();
  setenv("PROBIX_MACHINE_REGISTRY", machine_store.c_str(), 1);
  // Copied before the loop, which changes the variable at each step.
  const std::string previous_user = std::getenv("PROBIX_REGISTRY");
  struct Step {
    std::string program;
    std::vector<std::string> args;
    bool as_new_user;
    int status;
    std::string out;
  };
  const Step steps[] = {
      {kRegsvr, {"--machine", kModule}, false, 0, ""},
      {kOleauto, {"QXPROBIX.Probix", "get", "ComputerName"}, true, 0, "OFFICE7\n"},
      {kRegsvr, {"--machine", "-u", kModule}, false, 0, ""},
      {kOleauto, {"QXPROBIX.Probix", "get", "ComputerName"}, true, 1, ""},
  };
  for (const Step& step : steps) {
    // Only the user registry changes per step; machine_store stays the machine registry for all
    // four.
    setenv("PROBIX_REGISTRY", step.as_new_user ? user_store.c_str() : previous_user.c_str(), 1);
    ProcessResult result = run(step.program, step.args, machine_);
    EXPECT_EQ(result.status, step.status) << step.args[0] << " " << result.err;
    if (step.status == 0) {
      // find returning 0 means stdout starts with the expected text; the regsvr steps expect "",
      // which find reports at 0.
      EXPECT_EQ(result.out.find(step.out), 0u) << result.out;
    }
  }
  setenv("PROBIX_REGISTRY", previous_user.c_str(), 1);
  // The machine registry is set to temp_dir()/machine/registry.db, the same path ScopedStores'
  // destructor sets.
  setenv("PROBIX_MACHINE_REGISTRY", (temp_dir() / "machine" / "registry.db").c_str(), 1);

  // The user's own registry was not even created, and the machine's keeps only the empty
  // folders of classes, interfaces and type libraries.
  EXPECT_FALSE(std::filesystem::exists(user_store));
  EXPECT_EQ(stored_keys(machine_store),
            (std::vector<std::string>{"CLSID", "INTERFACE", "TYPELIB"}));
}

// The machine's class serves a user who has no registry and no home, and outlives the user's own
// registration of the same class: unregistering it removes the user's keys and nothing of the
// machine's.
TEST_F(Tools, TheMachinesClassServesUsersWithoutAStoreAndOutlivesTheirOwnRegistration) {
  // Gives this test a machine store of its own and restores PROBIX_REGISTRY when it ends, since
  // the body changes it below.
  ScopedStores stores("machine-and-user");
  ASSERT_EQ(run(kRegsvr, {"--machine", kModule}).status, 0);
  // Kept to show at the end that the user's own registration and unregistration left the machine's
  // keys as they were.
  const std::vector<std::string> machine_keys = stored_keys(stores.machine());

  // Switching to nobody needs root. mkdtemp makes the folder 0700; 0755 lets nobody reach the
  // machine registry inside it.
  if (geteuid() == 0) {
    ::chmod(temp_dir().c_str(), 0755);
    // setpriv drops to nobody with no groups; env removes PROBIX_REGISTRY and XDG_DATA_HOME and
    // points HOME at a missing folder, leaving only the machine's registry to serve the class.
    ChildProcess homeless("/usr/bin/setpriv",
                          {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "env", "-u",
                           "PROBIX_REGISTRY", "-u", "XDG_DATA_HOME", "HOME=/nonexistent", kOleauto,
                           "QXPROBIX.Probix", "get", "ComputerName"},
                          {"PROBIX_MACHINE=" + machine_});
    EXPECT_EQ(homeless.finish(), 0) << homeless.err();
    EXPECT_EQ(homeless.out(), "OFFICE7\n");
  }

  const std::string user_store = (temp_dir() / "machine-and-user" / "user.db").string();
  setenv("PROBIX_REGISTRY", user_store.c_str(), 1);
  ProcessResult registered = run(kRegsvr, {kModule});
  ASSERT_EQ(registered.status, 0) << registered.err;
  // More than ten keys show the user's registration filled its own file.
  EXPECT_GT(stored_keys(user_store).size(), 10u);
  ProcessResult unregistered = run(kRegsvr, {"-u", kModule});
  EXPECT_EQ(unregistered.status, 0) << unregistered.err;
  // Unregistering leaves only the three top folders in the user's file.
  EXPECT_EQ(stored_keys(user_store), (std::vector<std::string>{"CLSID", "INTERFACE", "TYPELIB"}));
  ProcessResult served = run(kOleauto, {"QXPROBIX.Probix", "get", "ComputerName"}, machine_);
  EXPECT_EQ(served.status, 0) << served.err;
  EXPECT_EQ(served.out, "OFFICE7\n");
  EXPECT_EQ(stored_keys(stores.machine()), machine_keys);
  // Skipped at the end, so the part that needs no root still runs and reports.
  if (geteuid() != 0) GTEST_SKIP() << "a user without a home is run as nobody, which needs root";
}

// A user's registry that another account owns, or that others may write, is ignored with one
// line saying why, as ssh ignores such a configuration: no module it names is loaded, and
// nothing is written to it.
TEST_F(Tools, AStoreThisAccountDoesNotOwnAloneIsIgnored) {
  struct Case {
    const char* label;
    bool other_owner;  // nobody's; needs root
    mode_t mode;
    std::string reason;
  };
  // 65534 in the first reason is the owner set by chown below; 0620 lets the group write, 0606
  // lets all others write.
  const Case cases[] = {
      {"another user's", true, 0600,
       "it belongs to uid 65534, not to uid 0 that runs this program"},
      {"writable by its group", false, 0620, "others than its owner may write it (mode 0620)"},
      {"writable by all", false, 0606, "others than its owner may write it (mode 0606)"},
  };
  ScopedStores stores("foreign");
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Only root can change the owner, so that case is skipped otherwise; the other cases still
    // run.
    if (c.other_owner && geteuid() != 0) continue;
    const std::string store =
        (temp_dir() / "foreign" / ("store-" + std::to_string(++index) + ".db")).string();
    setenv("PROBIX_REGISTRY", store.c_str(), 1);
    // Registered while the file is still private and owned by this account, so it holds the
    // class's keys before its mode or owner changes.
    ASSERT_EQ(run(kRegsvr, {kModule}).status, 0);
    ASSERT_EQ(::chmod(store.c_str(), c.mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(::chown(store.c_str(), 65534, 65534), 0);
    }
    const std::vector<std::string> keys = stored_keys(store);

    ProcessResult used = run(kOleauto, {"QXPROBIX.Probix", "get", "ComputerName"}, machine_);
    EXPECT_EQ(used.status, 1);
    EXPECT_NE(used.err.find("registry " + store + ": is ignored: " + c.reason + "\n"),
              std::string::npos)
        << used.err;
    EXPECT_NE(used.err.find("0x800401F3"), std::string::npos) << used.err;
    // Exactly two lines: the notice that the registry is ignored and the failure carrying the
    // HRESULT.
    EXPECT_EQ(std::count(used.err.begin(), used.err.end(), '\n'), 2) << used.err;
    ProcessResult written = run(kRegsvr, {kModule});
    EXPECT_EQ(written.status, 1);
    EXPECT_NE(written.err.find("is ignored: " + c.reason), std::string::npos) << written.err;
    // Unchanged keys show regsvr wrote nothing to the ignored file.
    EXPECT_EQ(stored_keys(store), keys);
  }
  if (geteuid() != 0) GTEST_SKIP() << "a store of another owner needs root to make";
}

// The next process to open the registry alone would read the whole write-ahead log to rebuild its
// index, so a program that wrote empties the log when it ends; while another process is reading,
// it leaves the log to that one instead of waiting for it.
TEST_F(Tools, AWriterLeavesNoLogBehindUnlessTheFileIsStillInUse) {
  const std::string previous_user = std::getenv("PROBIX_REGISTRY");
  const std::string store = (temp_dir() / "settled" / "registry.db").string();
  setenv("PROBIX_REGISTRY", store.c_str(), 1);
  // A missing -wal file counts as an empty log: file_size reports an error and the lambda returns
  // 0.
  auto log_size = [&store] {
    std::error_code missing;
    std::uintmax_t size = std::filesystem::file_size(store + "-wal", missing);
    return missing ? std::uintmax_t{0} : size;
  };
  auto registered = [this] {
    return run(kOleauto, {"QXPROBIX.Probix", "get", "ComputerName"}, machine_).status == 0;
  };

  ASSERT_EQ(run(kRegsvr, {kModule}).status, 0);
  EXPECT_EQ(log_size(), 0u) << "regsvr left its log to be replayed";

  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open_v2(store.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // BEGIN followed by a SELECT leaves a read transaction open on the file, so the regsvr run below
  // finds it still in use.
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM keys;", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(run(kRegsvr, {"-u", kModule}).status, 0);
  EXPECT_GT(log_size(), 0u) << "the log was emptied under a reader";
  // The reader ends before registered() runs, which must then find the class gone.
  sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(reader);
  EXPECT_FALSE(registered());

  // With no reader left, the next writer empties the log again.
  ASSERT_EQ(run(kRegsvr, {kModule}).status, 0);
  EXPECT_EQ(log_size(), 0u);
  EXPECT_TRUE(registered());
  // Restored by hand, as the test set PROBIX_REGISTRY to its own store above.
  setenv("PROBIX_REGISTRY", previous_user.c_str(), 1);
}

}  // namespace
}  // namespace probix::testing
