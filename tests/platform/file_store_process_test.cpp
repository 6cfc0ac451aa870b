// The file store's promises between processes: a writer killed at any moment, two writers at
// once, and a process that may not write the file.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "platform/file_registry.h"
#include "tests/support/temp_dir.h"

// The POSIX headers leave this declaration to the program; Spawn passes it on so that a child runs
// with the environment of the test.
extern char** environ;

namespace qor::testing {
namespace {

// Starts args[0] with `args` as its argument list and gives the pid, or -1 when nothing was
// started. posix_spawn does not search PATH, so args[0] must be a path. The pointers in `argv`
// borrow the strings of `args`, which outlive the call. A pid that is returned must go to Wait, or
// the ended child stays a zombie.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Gives the raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS. A signal that
// interrupts waitpid only restarts the wait.
int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A child that never started and one ended by a signal both give -1, which no exit code (0 to 255)
// can be mistaken for.
int RunToEnd(const std::vector<std::string>& args) {
  const pid_t pid = Spawn(args);
  if (pid < 0) return -1;
  const int status = Wait(pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The generation a whole save left in the file, or -1 when the file is not one whole save.
int StoredGeneration(const std::filesystem::path& file) {
  RegHive hive;
  RegParseError error;
  if (!ParseRegFile(ReadFile(file), hive, error)) {
    ADD_FAILURE() << "the file does not parse: line " << error.line << ": " << error.message;
    return -1;
  }
  const RegKey* key = hive.Find({"Software", "XU", "QOR", "SerialCfg"});
  if (!key) return -1;
  const RegValue* count = key->values().Find("TablesCount");
  if (!count || count->data.size() != 4) return -1;
  // A dword is stored low byte first, so the first byte is the whole number up to 255: generation
  // 200 is stored as 200, 0, 0, 0.
  const int generation = count->data[0];
  // The writer fills every table and record with the generation byte, so a file mixed from two
  // saves shows up as a value whose bytes differ from TablesCount.
  for (int k = 1; k <= 255; ++k) {
    const RegValue* t = key->values().Find("Table-" + std::to_string(k));
    if (!t || t->data != std::vector<std::uint8_t>(256, static_cast<std::uint8_t>(generation))) return -1;
  }
  for (int p = 1; p <= 256; ++p) {
    const RegValue* r = key->values().Find("COM" + std::to_string(p));
    if (!r || r->data != std::vector<std::uint8_t>(28, static_cast<std::uint8_t>(generation))) return -1;
  }
  return generation;
}

TEST(FileStoreProcesses, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  TempDir dir;
  const std::string prefix = dir.path().string();
  const auto file = dir / "hklm.reg";
  // Generation 0 puts a whole file in place, which makes `state` true before the first kill.
  ASSERT_EQ(RunToEnd({QOR_REG_WRITER, "save", prefix, "0"}), 0);

  // How long one whole save takes, so that the kills spread over all of it.
  const auto start = std::chrono::steady_clock::now();
  // The timed save replaces an existing file, as the saves in the rounds do.
  ASSERT_EQ(RunToEnd({QOR_REG_WRITER, "save", prefix, "0"}), 0);
  const auto full = std::chrono::steady_clock::now() - start;
  const auto full_us = std::chrono::duration_cast<std::chrono::microseconds>(full).count();

  std::mt19937 random(12345);
  // The range runs a fifth past the measured time, so that some saves finish: with 50000 us the
  // delays go from 0 to 60000 us.
  std::uniform_int_distribution<long> delay(0, full_us * 6 / 5);
  int state = 0, kept_old = 0, got_new = 0;
  // QOR_KILL_ROUNDS runs it longer by hand.
  const int rounds = std::getenv("QOR_KILL_ROUNDS") ? std::atoi(std::getenv("QOR_KILL_ROUNDS")) : 200;
  for (int round = 1; round <= rounds; ++round) {
    // Runs from 1 to 250 and starts again (round 249 gives 250, round 250 gives 1), so it fits the
    // byte that marks the values and differs from the round before.
    const int generation = round % 250 + 1;
    const pid_t pid = Spawn({QOR_REG_WRITER, "save", prefix, std::to_string(generation)});
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    // The child may have ended already. It has not been waited for yet, so its pid still belongs
    // to it and the signal does no harm.
    kill(pid, SIGKILL);
    const int status = Wait(pid);
    const bool completed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const int stored = StoredGeneration(file);
    ASSERT_TRUE(stored == state || stored == generation)
        << "round " << round << ": the file holds " << stored << ", neither " << state << " nor " << generation;
    // Only a finished save must be the new one; a killed writer may have got as far as replacing
    // the file or not.
    if (completed) {
      ASSERT_EQ(stored, generation);
    }
    (stored == generation ? got_new : kept_old)++;
    // Whatever the file holds now is the old content for the next round.
    state = stored;
    // A killed writer may leave its temporary file; the next writer removes it.
    int temporaries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      temporaries += entry.path().filename().string().find(".tmp.") != std::string::npos;
    }
    ASSERT_LE(temporaries, 1) << "round " << round << ": temporary files pile up";
  }
  std::printf("one save took %ld us; after %d kills: %d old files, %d new files\n", static_cast<long>(full_us),
              rounds, kept_old, got_new);
  EXPECT_GT(kept_old, 0) << "no kill landed before the rename: the test did not test";
}

// Each writer opens the key, stores one value and closes it, 100 times over. A save that wrote
// back a copy read before the other process's last save would lose that value, and the loop at the
// end would miss it by name.
TEST(FileStoreProcesses, TwoWritersAtOnceBothKeepAllTheirValues) {
  TempDir dir;
  const std::string prefix = dir.path().string();
  const int count = 100;
  const pid_t a = Spawn({QOR_REG_WRITER, "own", prefix, "A", std::to_string(count)});
  const pid_t b = Spawn({QOR_REG_WRITER, "own", prefix, "B", std::to_string(count)});
  // Both children are started before either is waited for, since otherwise they would run one
  // after the other.
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  const int sa = Wait(a), sb = Wait(b);
  ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
  ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);

  FileRegistryOptions options;
  options.prefix = dir.path();
  FileRegistryBackend backend(options);
  Registry reg(backend);
  ASSERT_TRUE(reg.OpenKey("\\Software\\XU\\QOR\\SerialCfg", false)) << reg.LastError();
  for (const char* tag : {"A", "B"}) {
    for (int i = 0; i < count; ++i) {
      const std::string name = std::string(tag) + "-" + std::to_string(i);
      // ReadInteger raises an exception for a missing value; catching it here reports that name
      // and lets the loop check the rest.
      EXPECT_NO_THROW(EXPECT_EQ(reg.ReadInteger(name), i)) << name;
    }
  }
}

TEST(FileStoreProcesses, AnAccountThatMayNotWriteTheFileCannotOpenItsKeys) {
  TempDir dir;
  const auto prefix = dir / "prefix";
  std::filesystem::create_directories(prefix);
  WriteFile(prefix / "hklm.reg",
            "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n");
  const std::string key = "\\Software\\XU\\QOR\\SerialCfg";
  std::vector<std::string> as_other;
  if (geteuid() == 0) {
    // Root may write anything: run the check as "nobody", through files it may only read.
    ::chmod(dir.path().c_str(), 0755);
    as_other = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  // Without root `as_other` is empty and the writer is started directly. With it, setpriv drops
  // the rights and then becomes the writer, so the exit code is the writer's in both cases.
  const auto run = [&] {
    auto args = as_other;
    for (const auto& a : {std::string(QOR_REG_WRITER), std::string("open"), prefix.string(), key}) args.push_back(a);
    return RunToEnd(args);
  };

  ::chmod(prefix.c_str(), 0777);
  ::chmod((prefix / "hklm.reg").c_str(), 0444);
  EXPECT_EQ(run(), 1) << "read-only file";

  ::chmod((prefix / "hklm.reg").c_str(), 0666);
  ::chmod(prefix.c_str(), 0777);
  // This run also shows that the refusals around it come from the permissions, since a writer that
  // could not start would not give 0.
  EXPECT_EQ(run(), 0) << "the same account opens the key once it may write the file";

  ::chmod(prefix.c_str(), 0555);
  EXPECT_EQ(run(), 1) << "a writable file in a folder the account may not write cannot be replaced";
  ::chmod(prefix.c_str(), 0755);
}

}  // namespace
}  // namespace qor::testing
