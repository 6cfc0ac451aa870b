// The file store misused and attacked: links and FIFOs planted in the prefix, a lock held by
// another process, keys nested deeper than the registry allows, text that is not UTF-8, and a
// hklm.reg that is an administrator's link.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>

#include "platform/file_registry.h"
#include "tests/support/store_files.h"
#include "tests/support/temp_dir.h"

namespace qor::testing {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00\n\n";
// The leading backslash lets this be appended straight after HKEY_LOCAL_MACHINE to form a key
// line.
const char* const kSettings = "\\Software\\XU\\QOR\\SerialCfg";

// Runs `step` in a child process and gives what it returned, or nothing when it did not end within
// `seconds` (the child is then killed): a store that hangs fails the test instead of freezing it.
std::optional<std::string> WithinSeconds(int seconds, const std::function<std::string()>& step) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  // The child works on a copy of the parent's memory: whatever step changes in captured variables
  // is lost, and its returned string is the one thing passed back in memory. Changes to files are
  // real for both.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // After this the child leaves through _exit, so neither exit handlers nor the destructors of
    // the test's objects run a second time in the copy.
    const std::string result = step();
    (void)!::write(fds[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The steady clock keeps the limit right when the system time is changed during the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  // The pipe is read after the child has ended, so the result has to fit into the pipe's buffer. A
  // longer one would block the child in write until the deadline. The messages passed here are
  // short.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ::close(fds[0]);
      // The killed child has been waited for by now, so it is not left behind as a zombie.
      return std::nullopt;
    }
    ::usleep(10000);
  }
  // Reading ends at end of file, which needs the parent's own write end to be closed already. A
  // child that crashed gives an empty string, not an empty optional; the callers search the result
  // for a message, so they fail on it too.
  std::string result;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) result.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  return result;
}

// Another process that takes the lock file `path` (making it when missing) and holds it while
// this lives.
class HeldLock {
 public:
  // Returns once the child reports that it has the lock. A separate process is used because the
  // store has to name the holder by its process number.
  explicit HeldLock(const std::filesystem::path& path) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    // The child writes its byte after flock returns, so that byte proves the lock is taken. It
    // then sleeps, which keeps the descriptor and the lock, and would end by itself after 60
    // seconds if nobody killed it.
    if (pid_ == 0) {
      // Locking needs no write access, so the file is opened for reading; O_CREAT covers a folder
      // where no writer has made a lock yet.
      const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT, 0600);
      ::flock(fd, LOCK_EX);
      (void)!::write(ready[1], "x", 1);
      ::sleep(60);
      ::_exit(0);
    }
    char byte;
    // Blocks until the child's byte arrives. After a failed fork the first test is false and
    // nothing is read.
    held_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    ::close(ready[1]);
  }
  // Not copyable: two objects would kill and wait for the same process.
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock() { Release(); }
  bool held() const { return held_; }
  pid_t pid() const { return pid_; }
  void Release() {
    // Makes a second call, such as the destructor's after an explicit Release(), do nothing. It
    // also keeps -1 away from kill, where it would address every process the caller may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // The process has been reaped by now, so its descriptor is closed and the lock is free when
    // Release() returns. Callers who want the number must ask for pid() before this.
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

class FileStoreMisuse : public ::testing::Test {
 protected:
  FileStoreMisuse() { std::filesystem::create_directories(prefix()); }
  std::filesystem::path prefix() const { return dir_ / "prefix"; }
  std::filesystem::path file() const { return prefix() / "hklm.reg"; }
  FileRegistryOptions Options() const {
    FileRegistryOptions options = FileStoreIn(prefix(), dir_.path());
    // Short enough that a save meeting a held lock gives up long before the 10 seconds that
    // WithinSeconds allows, so running into that limit means a real hang.
    options.lock_timeout = std::chrono::milliseconds(300);
    return options;
  }

  // Opens the settings key with create, writes TablesCount and closes it: "" or the error.
  std::string Save(std::int32_t count, FileRegistryOptions options) {
    // A new backend for each save, so a second save starts from the file and not from what the
    // first one remembered.
    FileRegistryBackend backend(std::move(options));
    Registry reg(backend);
    // A failed open is reported by its result and a failed write by an exception; both are turned
    // into one string so that tests can compare it or search it.
    if (!reg.OpenKey(kSettings, true)) return reg.LastError();
    try {
      reg.WriteInteger("TablesCount", count);
      // Has to be inside the try: a write can be accepted first and fail here, when the key is
      // closed and the file is written.
      reg.CloseKey();
    } catch (const ERegistryException& e) {
      return std::string(e.what()) + ": " + e.detail();
    }
    return "";
  }
  std::string Save(std::int32_t count) { return Save(count, Options()); }

  // Empty when the text does not parse, when the key or value is missing, or when the data is not
  // four bytes, so a comparison with a number fails in all these cases.
  std::optional<std::int32_t> StoredCount(const std::filesystem::path& file) const {
    RegHive hive;
    RegParseError error;
    if (!ParseRegFile(ReadFile(file), hive, error)) return std::nullopt;
    const RegKey* key = hive.Find({"Software", "XU", "QOR", "SerialCfg"});
    const RegValue* value = key ? key->values().Find("TablesCount") : nullptr;
    if (!value || value->data.size() != 4) return std::nullopt;
    // Gives the lowest byte, which comes first: 3 is stored as 03 00 00 00. It is therefore exact
    // for counts from 0 to 255, and the tests here stay below 10.
    return value->data[0];
  }

  // Names in the prefix that a writer left behind.
  std::vector<std::string> Leftovers(const std::filesystem::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // Matches the text anywhere in the name, so temporaries with a random ending are found as
      // well.
      if (name.find(".tmp") != std::string::npos) names.push_back(name);
    }
    return names;
  }

  TempDir dir_;
};

TEST_F(FileStoreMisuse, APlantedTemporaryFileLinkIsNeverFollowed) {
  // Another account plants the name the writer used to use for its temporary file.
  const auto victim = dir_ / "root-only";
  WriteFile(victim, "secret\n");
  ::chmod(victim.c_str(), 0600);
  // A writer that opened this name and wrote through it would overwrite the victim, and one that
  // set the mode or owner of its temporary would change the victim's. That is why content, mode
  // and owner are all compared.
  std::filesystem::create_symlink(victim, prefix() / "hklm.reg.tmp");
  struct stat before {};
  ASSERT_EQ(::stat(victim.c_str(), &before), 0);

  EXPECT_EQ(Save(3), "");

  struct stat after {};
  ASSERT_EQ(::stat(victim.c_str(), &after), 0);
  EXPECT_EQ(ReadFile(victim), "secret\n");
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(StoredCount(file()), 3);
  struct stat link {};
  // lstat looks at the name itself. With stat, a planted link that had been renamed onto the store
  // would pass for the regular file behind it.
  ASSERT_EQ(::lstat(file().c_str(), &link), 0);
  EXPECT_TRUE(S_ISREG(link.st_mode));
}

// A writer killed before its rename leaves its temporary file; the next writer removes it, and
// nothing else: a user's file of a like name stays.
TEST_F(FileStoreMisuse, TheCleanUpRemovesOnlyAWritersOwnTemporaries) {
  // Shares the beginning of a writer's temporary name but lacks the .qor. part and the six
  // characters after it, so a clean-up by the bare prefix hklm.reg.tmp would delete it.
  WriteFile(prefix() / "hklm.reg.tmp.backup", "keep\n");
  WriteFile(prefix() / "hklm.reg.tmp.qor.Ab12Cd", "left by a writer killed before its rename\n");
  EXPECT_EQ(Save(3), "");
  EXPECT_EQ(StoredCount(file()), 3);
  EXPECT_EQ(ReadFile(prefix() / "hklm.reg.tmp.backup"), "keep\n");
  EXPECT_FALSE(std::filesystem::exists(prefix() / "hklm.reg.tmp.qor.Ab12Cd"));
}

// In a folder that anybody may write with the sticky bit, another account may put the store, its
// lock or a writer's temporary file there for root: root then writes nothing, removes nothing,
// and names the owner.
TEST_F(FileStoreMisuse, RootLeavesTheStoreFilesOfAnotherAccountAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "the rule is root's, and only root can hand files to another account";
  constexpr uid_t kOther = 65534;  // nobody
  const struct {
    const char* what;
    const char* planted;
  } cases[] = {{"the store", "hklm.reg"}, {"the lock", "hklm.reg.lock"}, {"a temporary", "hklm.reg.tmp.qor.Zz9Yy8"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A folder of its own for each case, so that files handed to the other account do not carry
    // over into the next one.
    TempDir dir;
    const auto prefix = dir / "prefix";
    std::filesystem::create_directories(prefix);
    ::chmod(prefix.c_str(), 01777);
    // A valid store with the count 1 is there in all three cases, so a save that went through
    // would change its text.
    WriteFile(prefix / "hklm.reg", std::string(kHeader) + "[HKEY_LOCAL_MACHINE" + kSettings +
                                       "]\n\"TablesCount\"=dword:00000001\n");
    // In the first case the store itself is the planted file and keeps its valid text; in the
    // others an extra file is placed beside it.
    if (std::string_view(c.planted) != "hklm.reg") WriteFile(prefix / c.planted, "theirs\n");
    ASSERT_EQ(::chown((prefix / c.planted).c_str(), kOther, kOther), 0);
    ::chmod((prefix / c.planted).c_str(), 0666);
    const std::string stored = ReadFile(prefix / "hklm.reg");

    const std::string error = Save(3, FileStoreIn(prefix, dir.path()));
    EXPECT_NE(error.find((prefix / c.planted).string() + ": файл принадлежит учётной записи nobody"), std::string::npos)
        << error;
    EXPECT_EQ(ReadFile(prefix / "hklm.reg"), stored);
    struct stat st {};
    // Finding the name shows that it was not removed, and the unchanged owner shows that root did
    // not put a new file in its place.
    ASSERT_EQ(::lstat((prefix / c.planted).c_str(), &st), 0) << "removed";
    EXPECT_EQ(st.st_uid, kOther);
  }
}

TEST_F(FileStoreMisuse, ALockFileLinkIsRefusedAndCreatesNothing) {
  const auto target = dir_ / "made-by-the-writer";
  // Creating a file through a dangling link makes the link's target, so a lock opened without
  // regard to links would leave a file at a place chosen by whoever made the link.
  std::filesystem::create_symlink(target, prefix() / "hklm.reg.lock");  // dangling
  const std::string why = Save(3);
  EXPECT_NE(why.find("hklm.reg.lock"), std::string::npos) << why;
  EXPECT_NE(why.find("символическая ссылка"), std::string::npos) << why;
  EXPECT_FALSE(std::filesystem::exists(target));
  // The refusal over the lock has to come before anything is written to the store.
  EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_F(FileStoreMisuse, TheLockFileIsNoMoreReadableThanTheStoreIsWritable) {
  struct Case {
    mode_t store;
    mode_t lock;
  };
  // Group and others get access to the lock where they may write the store. For 0664 the group's 6
  // includes writing and stays, while the others' 4 does not and becomes 0, giving 0660. Whoever
  // can open the lock file, even just for reading, can hold the lock and keep writers out.
  const Case cases[] = {{0644, 0600}, {0664, 0660}, {0666, 0666}, {0600, 0600}};
  for (const auto& c : cases) {
    // Printed in decimal: 0644 appears as 420.
    SCOPED_TRACE(c.store);
    // Removed so that this save creates the lock with a mode derived from the store, instead of
    // finding the one from the previous case.
    std::filesystem::remove(prefix() / "hklm.reg.lock");
    WriteFile(file(), std::string(kHeader));
    ::chmod(file().c_str(), c.store);
    ASSERT_EQ(Save(1), "");
    struct stat st {};
    ASSERT_EQ(::stat((prefix() / "hklm.reg.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.lock);
  }
  // A lock file that an older writer left readable by everyone is narrowed by its owner.
  ::chmod((prefix() / "hklm.reg.lock").c_str(), 0644);
  ::chmod(file().c_str(), 0644);
  ASSERT_EQ(Save(1), "");
  struct stat st {};
  ASSERT_EQ(::stat((prefix() / "hklm.reg.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(FileStoreMisuse, FifosInPlaceOfStoreFilesAreRefusedWithoutWaiting) {
  struct Case {
    const char* name;
    const char* expected;  // in the error
  };
  const Case cases[] = {
      {"hklm.reg", "hklm.reg: это не обычный файл"},
      {"hklm.reg.lock", "hklm.reg.lock: файл блокировки - не обычный файл"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file());
    std::filesystem::remove(prefix() / "hklm.reg.lock");
    // When the lock is the FIFO, a proper store is put in place, so the error can come from the
    // lock alone.
    if (std::string_view(c.name) != "hklm.reg") WriteFile(file(), std::string(kHeader));
    ASSERT_EQ(::mkfifo((prefix() / c.name).c_str(), 0600), 0);
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so the save
    // runs in a child that can be killed.
    const auto result = WithinSeconds(10, [&] { return Save(3); });
    ASSERT_TRUE(result) << "the save waited on the FIFO";
    EXPECT_NE(result->find(c.expected), std::string::npos) << *result;
    std::filesystem::remove(prefix() / c.name);
  }
}

TEST_F(FileStoreMisuse, ALockHeldByAnotherProcessEndsTheSaveWithItsHolder) {
  WriteFile(file(), std::string(kHeader));
  const std::string before = ReadFile(file());
  // Another local account takes the lock and keeps it.
  const auto lock_path = prefix() / "hklm.reg.lock";
  WriteFile(lock_path, "");
  HeldLock holder(lock_path);
  ASSERT_TRUE(holder.held());
  const auto result = WithinSeconds(10, [&] { return Save(3); });
  // Taken before Release(), which resets the number to -1.
  const pid_t holder_pid = holder.pid();
  // Released before the assertions, because the save at the end of the test needs the lock to be
  // free.
  holder.Release();

  ASSERT_TRUE(result) << "the save waited for the lock without end";
  EXPECT_NE(result->find(lock_path.string() + ": файл настроек заблокирован другой программой"), std::string::npos)
      << *result;
  EXPECT_NE(result->find("процесс " + std::to_string(holder_pid)), std::string::npos) << *result;
  EXPECT_EQ(ReadFile(file()), before);
  // Once the holder is gone the next save goes through.
  EXPECT_EQ(Save(4), "");
  EXPECT_EQ(StoredCount(file()), 4);
}

// "[HKEY_LOCAL_MACHINE\k\k...]" nested `depth` levels, one key line per level.
std::string NestedKeys(std::size_t depth, std::string_view tail = {}) {
  std::string text(kHeader);
  std::string path = "HKEY_LOCAL_MACHINE";
  for (std::size_t i = 0; i < depth; ++i) {
    path += "\\k";
    // Up to 600 levels each level gets its own line; above that just the deepest path is written.
    // With a line per level the text grows with the square of the depth: 10,000 levels would come
    // to about 100 MB.
    if (i + 1 == depth || depth <= 600) text += "[" + path + "]\n";
  }
  text += tail;
  return text;
}

TEST_F(FileStoreMisuse, KeysDeeperOrLongerThanTheRegistryAllowsAreDamage) {
  struct Case {
    const char* what;
    std::string text;
    int line;
    const char* message;
  };
  const Case cases[] = {
      {"513 levels", NestedKeys(513), 515, "вложен глубже, чем допускает реестр"},
      {"10,000 levels on one line", NestedKeys(10000), 3, "вложен глубже, чем допускает реестр"},
      {"200,000 levels then a parse error", NestedKeys(200000, "garbage\n"), 3, "вложен глубже, чем допускает реестр"},
      {"a key name of 256 characters",
       std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\" + std::string(256, 'n') + "]\n", 3,
       "имя ключа длиннее, чем допускает реестр"},
      {"a path of more than 32767 characters",
       [] {
         std::string path = "HKEY_LOCAL_MACHINE";
         // 200 names of 200 characters with their backslashes make 40,200 characters, plus 18 for
         // the root. Depth and name length both stay within their limits, so the length of the
         // path is what fails.
         for (int i = 0; i < 200; ++i) path += "\\" + std::string(200, 'p');
         return std::string(kHeader) + "[" + path + "]\n";
       }(),
       3, "путь ключа длиннее, чем допускает реестр"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(file(), c.text);
    FileRegistryBackend backend(Options());
    Registry reg(backend);
    // Opened with create, the way a save would, so a store that started afresh on damage would be
    // caught by the comparison of the file below.
    EXPECT_FALSE(reg.OpenKey(kSettings, true));
    EXPECT_NE(reg.LastError().find(file().string() + ":" + std::to_string(c.line) + ": "), std::string::npos)
        << reg.LastError();
    EXPECT_NE(reg.LastError().find(c.message), std::string::npos) << reg.LastError();
    EXPECT_EQ(ReadFile(file()), c.text) << "a damaged file is never written";
  }
}

TEST_F(FileStoreMisuse, TheDeepestAllowedKeysAreWrittenBackReadably) {
  // Exactly at the limit. The save touches a shallow key, but the file is replaced as a whole, so
  // all 512 levels have to be written and read again.
  WriteFile(file(), NestedKeys(512));
  ASSERT_EQ(Save(2), "");
  RegHive hive;
  RegParseError error;
  ASSERT_TRUE(ParseRegFile(ReadFile(file()), hive, error)) << error.line << ": " << error.message;
  // KeyPath(512, "k") is a path of 512 components, each of them k.
  EXPECT_NE(hive.Find(KeyPath(512, "k")), nullptr);
  EXPECT_EQ(StoredCount(file()), 2);
}

TEST_F(FileStoreMisuse, AWriteThatTheReaderWouldRefuseIsNotMade) {
  FileRegistryOptions options = Options();
  options.max_file_size = 1024;
  // The text is 981 bytes long, so it loads under the limit of 1024. The table added below takes
  // about three characters for each of its 256 bytes, some 768 more, and pushes the result over.
  const std::string text = std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"A\"=\"" +
                           std::string(900, 'x') + "\"\n";
  WriteFile(file(), text);
  FileRegistryBackend backend(options);
  Registry reg(backend);
  ASSERT_TRUE(reg.OpenKey(kSettings, true)) << reg.LastError();
  const std::vector<std::uint8_t> table(256, 7);
  // Outside the try on purpose: the value is accepted here, and the size is checked when the key
  // is closed.
  reg.WriteBinaryData("Table-1", table.data(), 256);
  try {
    reg.CloseKey();
    ADD_FAILURE() << "a file larger than the store may hold was written";
  } catch (const ERegistryException& e) {
    // The exception's text names the value that failed, while detail() carries the reason from the
    // store.
    EXPECT_STREQ(e.what(), "Failed to set data for 'Table-1'");
    EXPECT_NE(e.detail().find("больше, чем может вместить файл настроек (1024 байт)"), std::string::npos) << e.detail();
  }
  EXPECT_EQ(ReadFile(file()), text);
  EXPECT_TRUE(Leftovers(prefix()).empty());
}

TEST_F(FileStoreMisuse, StringsThatAreNotUtf8ComeBackByteForByte) {
  // The literal is split because a hex escape takes in all the hex digits that follow, and b would
  // become part of \xfe. The final \xd0 begins a two-byte UTF-8 sequence that has no second byte.
  const std::string odd = "a\xff\xfe" "b\xd0";  // bytes that no UTF-8 text holds
  WriteFile(file(), std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"Odd\"=\"" + odd +
                        "\"\n\"Fine\"=\"Порт\"\n");
  ASSERT_EQ(Save(1), "");
  const std::string once = ReadFile(file());
  ASSERT_EQ(Save(1), "");
  // The second save reads what the first one wrote, so a form that changed with each pass would
  // show up here.
  EXPECT_EQ(ReadFile(file()), once) << "a second save changes nothing";

  FileRegistryBackend backend(Options());
  Registry reg(backend);
  ASSERT_TRUE(reg.OpenKey("\\Software\\Other", false)) << reg.LastError();
  EXPECT_EQ(reg.ReadString("Odd"), odd);
  EXPECT_EQ(reg.ReadString("Fine"), "Порт");
  // Valid text next to the odd string has to stay readable in the file and not be turned into some
  // byte notation along with it.
  EXPECT_NE(once.find("\"Fine\"=\"Порт\"\n"), std::string::npos) << once;
}

TEST_F(FileStoreMisuse, AStoreFileThatIsALinkStaysALink) {
  // The administrator keeps the store elsewhere and links it into the prefix, by a relative link.
  const auto elsewhere = dir_ / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  WriteFile(elsewhere / "store.reg", std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"A\"=dword:00000001\n");
  ::chmod((elsewhere / "store.reg").c_str(), 0640);
  // A relative link is resolved from the folder it is in, not from the working directory, so the
  // store has to join it to the prefix.
  std::filesystem::create_symlink("../elsewhere/store.reg", file());

  ASSERT_EQ(Save(5), "");
  // Saved twice: if the first save had replaced the link with a file, the second would go to that
  // file and the count elsewhere would stay at 5.
  ASSERT_EQ(Save(6), "");

  ASSERT_TRUE(std::filesystem::is_symlink(file()));
  EXPECT_EQ(std::filesystem::read_symlink(file()), "../elsewhere/store.reg");
  EXPECT_EQ(StoredCount(elsewhere / "store.reg"), 6);
  EXPECT_NE(ReadFile(elsewhere / "store.reg").find("\"A\"=dword:00000001"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((elsewhere / "store.reg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(Leftovers(prefix()).empty());
  // Both folders are looked at, since a temporary could be left beside the link or beside its
  // target.
  EXPECT_TRUE(Leftovers(elsewhere).empty());
}

TEST_F(FileStoreMisuse, TheLockBelongsToTheFileReplaced) {
  // Two prefixes share one store: B's hklm.reg is a link to A's. A writer of A holds A's lock.
  const auto a = dir_ / "a";
  std::filesystem::create_directories(a);
  WriteFile(a / "hklm.reg", std::string(kHeader));
  std::filesystem::create_symlink(a / "hklm.reg", file());
  const std::string before = ReadFile(a / "hklm.reg");
  // The lock file does not exist yet, so the holder creates it.
  HeldLock holder(a / "hklm.reg.lock");  // a writer of A
  ASSERT_TRUE(holder.held());
  const auto result = WithinSeconds(10, [&] { return Save(3); });
  holder.Release();
  ASSERT_TRUE(result);
  EXPECT_NE(result->find((a / "hklm.reg.lock").string() + ": файл настроек заблокирован другой программой"),
            std::string::npos)
      << *result;
  EXPECT_EQ(ReadFile(a / "hklm.reg"), before) << "written while A's writer held the lock";
  // A lock beside the link would not keep out the writers of A, who take the one beside the real
  // file.
  EXPECT_FALSE(std::filesystem::exists(prefix() / "hklm.reg.lock"));
  EXPECT_EQ(Save(4), "");
  EXPECT_EQ(StoredCount(a / "hklm.reg"), 4);
}

TEST_F(FileStoreMisuse, RootWritesNothingWhereAnotherAccountHasASay) {
  if (::geteuid() != 0) GTEST_SKIP() << "the rule is root's, and only root can hand files to another account";
  constexpr uid_t kOther = 65534;  // nobody
  struct Case {
    const char* what;
    // Prepares one layout and returns the path where a save would put the store, which is the
    // link's target where hklm.reg is a link. The checks below look at that path.
    std::function<std::filesystem::path(const std::filesystem::path& prefix, const std::filesystem::path& dir)> make;
    const char* named;  // the path the refusal names, relative to the test's folder; nullptr: allowed
  };
  const Case cases[] = {
      {"a prefix of another account", [](const auto& p, const auto&) {
         (void)!::chown(p.c_str(), kOther, 0);
         return p / "hklm.reg";
       }, "prefix"},
      {"a prefix anybody may write", [](const auto& p, const auto&) {
         ::chmod(p.c_str(), 0777);
         return p / "hklm.reg";
       }, "prefix"},
      {"a link of another account to a root-only folder",
       [](const auto& p, const auto& d) {
         std::filesystem::create_directories(d / "root-only");
         ::chmod((d / "root-only").c_str(), 0700);
         // made.reg does not exist, so a save that followed the link would create it in a folder
         // that just root may enter. The owner is then changed on the link itself, not on its
         // target.
         std::filesystem::create_symlink(d / "root-only" / "made.reg", p / "hklm.reg");
         (void)!::lchown((p / "hklm.reg").c_str(), kOther, 0);
         return d / "root-only" / "made.reg";
       },
       "prefix/hklm.reg"},
      {"root's link into a folder of another account",
       [](const auto& p, const auto& d) {
         std::filesystem::create_directories(d / "theirs");
         (void)!::chown((d / "theirs").c_str(), kOther, 0);
         // Here the link is root's own and its target's folder is not, so checking who owns the
         // link is not enough.
         std::filesystem::create_symlink(d / "theirs" / "made.reg", p / "hklm.reg");
         return d / "theirs" / "made.reg";
       },
       "theirs"},
      {"all root's", [](const auto& p, const auto&) { return p / "hklm.reg"; }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto prefix = dir / "prefix";
    // The mode is then set explicitly, so the umask cannot make the folder writable for others and
    // spoil the control case.
    std::filesystem::create_directories(prefix);
    ::chmod(prefix.c_str(), 0755);
    const auto written = c.make(prefix, dir.path());
    FileRegistryOptions options = FileStoreIn(prefix, dir.path());
    const std::string error = Save(3, options);
    if (!c.named) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(StoredCount(written), 3);
      continue;
    }
    EXPECT_NE(error.find((dir / c.named).string() + ": "), std::string::npos) << error;
    EXPECT_NE(error.find("от имени root"), std::string::npos) << error;
    // symlink_status does not follow links, so even a dangling link at this path would count as
    // something created.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(written))) << "created as root";
    EXPECT_TRUE(Leftovers(written.parent_path()).empty());
  }
}

// The prefix is looked at component by component too: behind a folder link of another account
// (to root's own folder), or inside a folder of another account, root stores nothing.
TEST_F(FileStoreMisuse, RootKeepsOutOfAPrefixThatAnotherAccountCanRedirect) {
  if (::geteuid() != 0) GTEST_SKIP() << "the rule is root's, and only root can hand files to another account";
  constexpr uid_t kOther = 65534;  // nobody
  TempDir dir;
  std::filesystem::create_directory(dir / "victim");
  ::chmod((dir / "victim").c_str(), 0700);
  // The link alone is handed to the other account; its target stays root's and closed to others.
  // Looking just at the folder the path leads to would find nothing wrong.
  std::filesystem::create_directory_symlink(dir / "victim", dir / "link");
  ASSERT_EQ(::lchown((dir / "link").c_str(), kOther, 0), 0);
  std::filesystem::create_directory(dir / "theirs");
  ASSERT_EQ(::chown((dir / "theirs").c_str(), kOther, 0), 0);
  // Made by root, so the direct parent of the prefix is root's and the fault lies one level
  // higher. The owner of theirs could rename this folder and put another in its place.
  std::filesystem::create_directory(dir / "theirs" / "roots");
  const struct {
    // named is the component at fault, which the error has to mention, and not the prefix that was
    // asked for.
    std::filesystem::path prefix, named;
  } cases[] = {
      {dir / "link" / "pref", dir / "link"},
      {dir / "theirs" / "roots" / "pref", dir / "theirs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix.string());
    const std::string error = Save(3, FileStoreIn(c.prefix, dir.path()));
    EXPECT_NE(error.find(c.named.string() + ": "), std::string::npos) << error;
    EXPECT_NE(error.find("от имени root"), std::string::npos) << error;
  }
  // The folder pref must not have been created on the way to the refusal either.
  EXPECT_TRUE(std::filesystem::is_empty(dir / "victim"));
  EXPECT_TRUE(std::filesystem::is_empty(dir / "theirs" / "roots"));
}

TEST_F(FileStoreMisuse, AReadOnlyFileSystemIsSaidAsSuch) {
  const auto mounted = dir_ / "ro";
  std::filesystem::create_directories(mounted);
  // Mounting needs privileges that the test may lack; it is then skipped and not failed.
  if (::mount("tmpfs", mounted.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) GTEST_SKIP() << "no mount here: " << errno;
  // Written while the mount still allows it; the next step makes the file system read-only.
  WriteFile(mounted / "hklm.reg", std::string(kHeader));
  const bool remounted = ::mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  FileRegistryOptions options = FileStoreIn(mounted, dir_.path());
  // The outcome is kept in variables and asserted after the unmount, because a failing ASSERT
  // returns at once and would leave the mount behind.
  const std::string error = remounted ? Save(3, options) : "";
  ::umount2(mounted.c_str(), MNT_DETACH);
  ASSERT_TRUE(remounted);
  // Compared as a whole, so the advice about QOR_PREFIX is checked along with the path and the
  // cause.
  EXPECT_EQ(error, (mounted / "hklm.reg").string() +
                       ": файловая система только для чтения; перемонтируйте её для записи или задайте в QOR_PREFIX "
                       "папку, в которую можно писать");
}

// A store folder that does not exist, under one this account may not write: the folder is said to
// be missing, not the nearest one to lack a right.
TEST_F(FileStoreMisuse, AMissingStoreFolderThatCannotBeMadeIsSaidAsSuch) {
  const auto locked = dir_ / "locked";
  std::filesystem::create_directories(locked);
  FileRegistryOptions options = FileStoreIn(locked / "missing", dir_.path());
  options.may_write = [&](const std::filesystem::path& path) { return path != locked; };
  const std::string error = Save(3, options);
  EXPECT_EQ(error.rfind((locked / "missing").string() + ": папки файла настроек нет, а создать её учётная запись ", 0), 0u)
      << error;
  EXPECT_NE(error.find(" не может: нет права записи в папку " + locked.string() + " (её владелец - "), std::string::npos)
      << error;
  EXPECT_FALSE(std::filesystem::exists(locked / "missing"));
}

// A relative store folder that is not there yet is made in the working folder, as a program run
// there would make it: its absence is no missing right.
TEST_F(FileStoreMisuse, ARelativeStoreFolderThatIsNotThereIsMadeInTheWorkingFolder) {
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  const std::string error = Save(3, FileStoreIn("relrec", dir_.path()));
  std::filesystem::current_path(before);
  EXPECT_EQ(error, "");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_ / "relrec" / "hklm.reg"));
}

TEST_F(FileStoreMisuse, ASizeLimitFailsTheSaveAndKeepsTheFile) {
  std::string big(kHeader);
  big += "[HKEY_LOCAL_MACHINE\\Software\\Other]\n";
  // Each line has at least 20 characters, so the file is over 40,000 bytes long and writing it
  // again has to run into the 4096-byte limit.
  for (int i = 0; i < 2000; ++i) big += "\"v" + std::to_string(i) + "\"=dword:00000001\n";
  WriteFile(file(), big);
  // In a child: the limit and the ignored SIGXFSZ (as the programs set it) stay there.
  const auto result = WithinSeconds(10, [&] {
    // By default the signal ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that the store can report.
    std::signal(SIGXFSZ, SIG_IGN);
    // The soft limit alone is lowered, and it is the one that applies to writes.
    rlimit limit{4096, RLIM_INFINITY};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    return "saved: " + Save(3);
  });
  ASSERT_TRUE(result) << "the save hung";
  EXPECT_NE(result->find("файл больше допустимого размера"), std::string::npos) << *result;
  EXPECT_EQ(ReadFile(file()), big);
  EXPECT_TRUE(Leftovers(prefix()).empty());
}

TEST_F(FileStoreMisuse, AFileRewrittenInPlaceIsNeverWrittenBackHalfDone) {
  WriteFile(file(), std::string(kHeader) + "[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n\"TablesCount\"=dword:00000001\n");
  std::string edit(kHeader);
  edit += "[HKEY_LOCAL_MACHINE\\Software\\Other]\n";
  for (int i = 0; i < 2000; ++i) edit += "\"v" + std::to_string(i) + "\"=dword:00000001\n";
  FileRegistryBackend backend(Options());
  Registry reg(backend);
  ASSERT_TRUE(reg.OpenKey(kSettings, true));
  // The new value is held by reg and not yet in the file; CloseKey() below would write it,
  // together with what was read at the open.
  reg.WriteInteger("TablesCount", 3);
  // Meanwhile an editor truncates the file and writes its own text into it, the same file.
  struct stat before {};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  std::string half = edit.substr(0, edit.size() / 3);
  // Cut back to the end of a line, so the half-written text is itself a valid store file. The save
  // therefore has to notice the change as such and cannot rely on a parse error.
  half = half.substr(0, half.rfind('\n') + 1);
  WriteFile(file(), half);
  struct stat after {};
  ASSERT_EQ(::stat(file().c_str(), &after), 0);
  // The same inode means that the file was rewritten and not replaced by another, which is the
  // situation this test is about.
  ASSERT_EQ(after.st_ino, before.st_ino) << "not rewritten in place";
  // Stays empty when CloseKey() succeeds, and the search for the message then fails the test.
  std::string error;
  try {
    reg.CloseKey();
  } catch (const ERegistryException& e) {
    error = e.detail();
  }
  EXPECT_NE(error.find("файл настроек изменён на месте другой программой"), std::string::npos) << error;
  EXPECT_EQ(ReadFile(file()), half) << "the half-written file was written back";
  // The editor finishes; the next save reads the whole edit and keeps every value of it.
  WriteFile(file(), edit);
  EXPECT_EQ(Save(4), "");
  EXPECT_EQ(StoredCount(file()), 4);
  RegHive hive;
  RegParseError parse_error;
  ASSERT_TRUE(ParseRegFile(ReadFile(file()), hive, parse_error));
  ASSERT_TRUE(hive.Find({"Software", "Other"}));
  // All 2000 values, where the half-written text held about a third, so the save worked from the
  // finished edit.
  EXPECT_EQ(hive.Find({"Software", "Other"})->values().entries().size(), 2000u);
}

}  // namespace
}  // namespace qor::testing
