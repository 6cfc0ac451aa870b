// Files written whole or not at all: what is in the folder after a write that worked, and after
// one that could not (a size limit stands in for a full disk), and what is refused unopened.
#include "platform/whole_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>

#include "tests/support/temp_dir.h"

namespace qor::testing {
namespace {

// The range runs to the view's end, so no terminating zero is added; from a literal, the view
// stops at the first zero byte.
std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Counts direct entries whatever their names, so a leftover temporary file shows without the test
// knowing what it would be called; subfolders count as one and are not entered.
std::size_t Entries(const std::filesystem::path& folder) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(WholeFile, WrittenWholeOrNotAtAll) {
  struct Case {
    const char* what;
    std::function<std::filesystem::path(const TempDir&)> make;  // the name written to
    std::string before;                                        // what the file held, if any
    bool ok;
    std::string why;
  };
  const Case cases[] = {
      {"a new file", [](const TempDir& d) { return d / "record.bin"; }, "", true, ""},
      {"an old file replaced",
       [](const TempDir& d) {
         // The mode set next is 0640 so that a replacement created with a usual default, such as
         // 0644 or 0600, would fail the permission check below.
         WriteFile(d / "record.bin", "old record");
         ::chmod((d / "record.bin").c_str(), 0640);
         return d / "record.bin";
       },
       "old record", true, ""},
      {"through a link: the file it leads to",
       [](const TempDir& d) {
         WriteFile(d / "target.bin", "old record");
         std::filesystem::create_symlink(d / "target.bin", d / "record.bin");
         return d / "record.bin";
       },
       "old record", true, ""},
      {"a FIFO is refused, unopened",
       [](const TempDir& d) {
         ::mkfifo((d / "record.bin").c_str(), 0600);
         return d / "record.bin";
       },
       "", false, "это не обычный файл"},
      {"a folder is refused",
       [](const TempDir& d) {
         std::filesystem::create_directory(d / "record.bin");
         return d / "record.bin";
       },
       "", false, "это папка, а не файл"},
      {"a missing folder", [](const TempDir& d) { return d / "no" / "record.bin"; }, "", false, "файл или папка не найдены"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto file = c.make(dir);
    // Counted after make(), so the case's own files are in the baseline: the link case starts at 2
    // and must stay at 2, a new file goes from 0 to 1.
    const std::size_t entries = Entries(dir.path());
    // stat() follows links, so for the link case this is the mode of target.bin, the file whose
    // permissions must survive.
    struct stat before {};
    const bool existed = ::stat(file.c_str(), &before) == 0;
    std::string why;
    // Opening a FIFO for writing normally blocks until a reader comes, and none does here; hence
    // the time limit.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WriteWholeFile(file, Bytes("new record"), why), c.ok);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "nothing waited on";
    EXPECT_EQ(why, c.why);
    EXPECT_EQ(Entries(dir.path()), entries + (c.ok && !existed ? 1 : 0)) << "no temporary file is left behind";
    if (c.ok) {
      EXPECT_EQ(ReadFile(file), "new record");
      // canonical() resolves the links first; symlink_status() then judges the final name itself,
      // without following anything further.
      EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(std::filesystem::canonical(file))));
      struct stat after {};
      ASSERT_EQ(::stat(file.c_str(), &after), 0);
      if (existed) {
        // The mask drops the file type bits: 0100640 & 07777 is 0640.
        EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << "the old file's permissions stay";
      }
    }
  }
  // The link stays a link.
  TempDir dir;
  WriteFile(dir / "target.bin", "old");
  std::filesystem::create_symlink(dir / "target.bin", dir / "record.bin");
  std::string why;
  ASSERT_TRUE(WriteWholeFile(dir / "record.bin", Bytes("new"), why)) << why;
  // Renaming a new file over the link's own name would fail here, and target.bin would still hold
  // "old".
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "record.bin"));
  EXPECT_EQ(ReadFile(dir / "target.bin"), "new");
}

// A link is followed, also one that leads nowhere yet (the link stays a link); as root, nothing
// goes through a link another account owns or into a folder another account controls.
TEST(WholeFile, ALinkIsFollowedButRootKeepsOutOfWhatOtherAccountsControl) {
  TempDir dir;
  std::string why;
  std::filesystem::create_directory(dir / "real");
  // Only the last component is missing: "real" exists, so the write can create new.reg there.
  std::filesystem::create_symlink(dir / "real" / "new.reg", dir / "dangling.reg");
  ASSERT_TRUE(WriteWholeFile(dir / "dangling.reg", Bytes("made"), why)) << why;
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.reg"));
  EXPECT_EQ(ReadFile(dir / "real" / "new.reg"), "made");

  // Giving files to another account takes root. The skip leaves the test here, after the checks
  // that hold for every user.
  if (::geteuid() != 0) GTEST_SKIP() << "the rest holds for root";
  constexpr uid_t kOther = 4242;
  WriteFile(dir / "secret", "root's own");
  std::filesystem::permissions(dir / "secret", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::create_symlink(dir / "secret", dir / "theirs.reg");
  // lchown() changes the link itself; chown() would follow it and give away "secret", leaving
  // root's link in place.
  ASSERT_EQ(::lchown((dir / "theirs.reg").c_str(), kOther, kOther), 0);
  std::filesystem::create_directory(dir / "open");
  // Mode 0777 without the sticky bit lets every account rename or delete entries, whoever owns
  // them.
  std::filesystem::permissions(dir / "open", std::filesystem::perms::all);
  std::filesystem::create_directory(dir / "owned");
  ASSERT_EQ(::chown((dir / "owned").c_str(), kOther, kOther), 0);
  // Every component counts: a folder link of another account, even to root's own folder, and
  // root's folder inside a folder of another account.
  std::filesystem::create_directory(dir / "victim");
  // The folder is root's with mode 0700, so the link's owner is the only ground for refusal.
  std::filesystem::permissions(dir / "victim", std::filesystem::perms::owner_all);
  std::filesystem::create_directory_symlink(dir / "victim", dir / "their-folder-link");
  ASSERT_EQ(::lchown((dir / "their-folder-link").c_str(), kOther, kOther), 0);
  // Made after the chown, so "roots" belongs to root; the expected reason therefore names "owned",
  // its parent.
  std::filesystem::create_directory(dir / "owned" / "roots");
  std::filesystem::create_directory(dir / "sticky");
  // Mode 01777: others may add entries but not rename or delete root's, which is why this row is
  // written.
  std::filesystem::permissions(dir / "sticky", std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
  const struct {
    std::filesystem::path file;
    bool written;
    std::string why;  // how the reason starts
  } cases[] = {
      {dir / "theirs.reg", false, (dir / "theirs.reg").string() + ": ссылка принадлежит другой учётной записи"},
      {dir / "open" / "x.reg", false, (dir / "open").string() + ": папкой распоряжается другая учётная запись"},
      {dir / "owned" / "x.reg", false, (dir / "owned").string() + ": папкой распоряжается другая учётная запись"},
      {dir / "their-folder-link" / "x.reg", false, (dir / "their-folder-link").string() + ": ссылка принадлежит другой учётной записи"},
      {dir / "owned" / "roots" / "x.reg", false, (dir / "owned").string() + ": папкой распоряжается другая учётная запись"},
      {dir / "sticky" / "x.reg", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    why.clear();
    EXPECT_EQ(WriteWholeFile(c.file, Bytes("export"), why), c.written) << why;
    // rfind() from position 0 can match only at the start, so this is a prefix test; text after
    // the prefix is free.
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
  }
  EXPECT_EQ(ReadFile(dir / "secret"), "root's own");
  EXPECT_EQ(Entries(dir / "open"), 0u);
  EXPECT_EQ(Entries(dir / "victim"), 0u);
  EXPECT_EQ(Entries(dir / "owned" / "roots"), 0u);
}

TEST(WholeFile, AWriteThatCannotFinishLeavesTheOldFile) {
  TempDir dir;
  const auto file = dir / "record.bin";
  WriteFile(file, "the old record, whole");
  // A file size limit stands in for a full disk; the programs ignore SIGXFSZ, so the write fails.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Copying keeps the hard limit; lowering only the soft one lets any user raise it again
  // afterwards.
  rlimit limit = old_limit;
  limit.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string why;
  // The result is kept and judged later, since the limit covers the whole process, including test
  // output sent to a file. The 65536 bytes cross the 4096 limit, so the write may begin well and
  // fail midway.
  const bool ok = WriteWholeFile(file, std::vector<std::uint8_t>(64 * 1024, 'x'), why);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(ok);
  EXPECT_EQ(why, "файл больше допустимого размера");
  // Truncating the file in place would have lost the old text; the single entry below shows that
  // no partial copy stayed beside it.
  EXPECT_EQ(ReadFile(file), "the old record, whole");
  EXPECT_EQ(Entries(dir.path()), 1u);
}

}  // namespace
}  // namespace qor::testing
