// The code page that line detection names, beside uchardet and enca on exactly the bytes the
// detector judged the page on: full receipts heard every 10 s and one-line receipts of 20 bytes
// heard every 2 s, in CP866, Windows-1251 and KOI8-R, at several speeds, through the UART model.
// uchardet and enca are asked through their command-line tools (Debian's uchardet and enca
// packages), which only this benchmark needs. A tool that is missing shows as "-".
// Run: build/release/bench/code_page_bench [--cases]
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "store/line_detect.h"
#include "tests/support/detect_sim.h"
#include "tests/support/receipts.h"
#include "tests/support/uart_model.h"

using namespace qor;
using namespace qor::testing;

namespace {

// The page a tool names for `file`, in the detector's names, or "" when the tool is missing.
std::string AskTool(const std::string& command, const std::string& file) {
  // The shell runs the command, so the path goes in single quotes, and the tool's complaints are
  // dropped to keep them off the benchmark's own output.
  FILE* pipe = popen((command + " '" + file + "' 2>/dev/null").c_str(), "r");
  if (!pipe) return "";
  char line[256] = {};
  const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
  // Closed before any return, since this also waits for the child and yields its wait status.
  const int status = pclose(pipe);
  // The exit code sits in the high byte of a wait status, and a shell exits with 127 when it can't
  // find the command. Other failures give "?", which matches no page and so counts as a miss
  // without marking the tool as missing.
  if (!got || status != 0) return status == 127 * 256 ? "" : "?";
  std::string name(line);
  while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // A name not listed here is returned in capitals as it stands, and counts as a miss.
  static const std::map<std::string, std::string> kSame = {
      {"WINDOWS-1251", "CP1251"}, {"IBM866", "CP866"}, {"CP866", "CP866"}, {"KOI8-R", "KOI8-R"}, {"CP1251", "CP1251"}};
  const auto same = kSame.find(name);
  return same == kSame.end() ? name : same->second;
}

// Tallies for one kind of traffic in one page. A right answer marked uncertain counts in both
// program and programUnsure, while programCertainWrong and programUnsure never share a case.
struct Row {
  int cases = 0, program = 0, programCertainWrong = 0, programUnsure = 0, uchardet = 0, enca = 0;
  bool tools = true;
};

}  // namespace

int main(int argc, char** argv) {
  const bool each = argc > 1 && std::strcmp(argv[1], "--cases") == 0;
  // A writable array, because mkdtemp fills in the X's in place and `dir` then points into it.
  char dir_template[] = "/tmp/code_page_bench.XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) return 1;
  const std::string file = std::string(dir) + "/judged.txt";
  const struct Kind {
    const char* name;
    Content content;
    double every;
    int count;
    double seconds;
  } kinds[] = {{"receipt", Content::kRussian, 10, 0, 40}, {"one-line", Content::kOneLine, 2, 5, 15}};
  const char* const pages[] = {"CP866", "CP1251", "KOI8-R"};
  std::map<std::string, Row> rows;
  // The map sorts by name, which would put "one-line" before "receipt"; this keeps the order of
  // the runs.
  std::vector<std::string> order;
  unsigned seed = 500;
  for (const Kind& kind : kinds) {
    for (const char* page : pages) {
      const std::string row_name = std::string(kind.name) + " " + page;
      order.push_back(row_name);
      Row& row = rows[row_name];
      for (const int baud : {2400, 9600, 19200}) {
        for (int k = 0; k < 10; ++k) {
          // Each case has its own seed, 501 to 680 over the 2 x 3 x 3 x 10 cases, so adding a case
          // in the middle shifts the seeds of those after it.
          ++seed;
          std::mt19937 random(seed);
          TrafficPlan plan;
          plan.seconds = kind.seconds + 1;
          // Drawn before the clock from the same generator; swapping the two draws would change
          // every case.
          plan.first = std::uniform_real_distribution<double>(0.1, 3.0)(random);
          plan.every = kind.every;
          plan.count = kind.count;
          plan.clock = std::uniform_real_distribution<double>(0.98, 1.02)(random);
          const UartLine line =
              ReceiptTraffic(ReceiptBytes(kind.content, Page(page), seed, 1000), baud, UartFraming{}, plan);
          // Even k gets one kind of receiver and odd k the other, five cases each per speed.
          ModelPort port(line, k % 2 ? AfterFrame::kLowStopStarts : AfterFrame::kWaitForEdge, true);
          const store::Detection found = store::DetectLine(port.Listener(), kind.seconds);
          ++row.cases;
          const bool answered = !found.ranked.empty() && found.ranked.front().line.baud == baud;
          // A right page at a wrong speed doesn't count, and `answered` keeps front() from being
          // called on an empty ranking.
          const bool right = answered && found.ranked.front().page->iconvName == page;
          row.program += right;
          row.programCertainWrong += found.certain && !right;
          row.programUnsure += !found.certain;
          const std::vector<std::uint8_t>& judged = found.judged;
          // The temporary stream closes at the end of this statement, so the bytes are on file
          // before a tool opens it, and each case replaces the last one's.
          std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(judged.data()),
                                                      static_cast<std::streamsize>(judged.size()));
          const std::string by_uchardet = judged.empty() ? "" : AskTool("uchardet", file);
          const std::string by_enca = judged.empty() ? "" : AskTool("enca -L russian -i", file);
          // With nothing judged the tools aren't asked, so their empty answers are misses here,
          // not signs of a missing tool.
          if (!judged.empty() && (by_uchardet.empty() || by_enca.empty())) row.tools = false;
          row.uchardet += by_uchardet == page;
          row.enca += by_enca == page;
          if (each) {
            std::printf("%s %d seed %u: %zu bytes; program %s%s, uchardet %s, enca %s\n", row_name.c_str(), baud, seed,
                        judged.size(), found.ranked.empty() ? "-" : std::string(found.ranked.front().page->iconvName).c_str(),
                        found.certain ? "" : " (unsure)", by_uchardet.c_str(), by_enca.c_str());
          }
        }
      }
    }
  }
  // The file goes first, as rmdir removes only an empty directory.
  std::remove(file.c_str());
  rmdir(dir);
  std::printf("\n%-18s %5s %9s %7s %7s %9s %9s\n", "", "cases", "program", "wrong!", "unsure", "uchardet", "enca");
  for (const std::string& name : order) {
    const Row& r = rows[name];
    // One missing tool puts "-" in both columns of the row.
    const auto tool = [&](int right) { return r.tools ? std::to_string(right) : std::string("-"); };
    std::printf("%-18s %5d %9d %7d %7d %9s %9s\n", name.c_str(), r.cases, r.program, r.programCertainWrong,
                r.programUnsure, tool(r.uchardet).c_str(), tool(r.enca).c_str());
  }
  std::printf("program: its first candidate has the right speed and page; wrong!: a wrong page or speed marked\n"
              "certain; uchardet, enca: right on the bytes the detector judged the page on (none when it judged\n"
              "nothing)\n");
  return 0;
}
